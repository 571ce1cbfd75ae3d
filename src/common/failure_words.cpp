/*
 * Maps errno values to a small set of common failures and puts a Portuguese meaning before the
 * system's own text. describe_errno joins the steps: failure_of_errno classifies the number, and
 * with_failure_meaning adds the words, or the system text stands alone when the number has no
 * class.
 */
#include "common/failure_words.h"

#include <cerrno>
#include <system_error>

namespace kalvo::common {

std::string_view failure_meaning(CommonFailure failure) {
  switch (failure) {
  case CommonFailure::disk_full:
    return "Não há espaço livre no disco";
  case CommonFailure::read_only:
    return "O armazenamento está somente para leitura";
  case CommonFailure::connection_refused:
    return "Conexão recusada pelo servidor";
  case CommonFailure::connection_reset:
    return "A conexão foi interrompida pelo servidor";
  case CommonFailure::host_not_found:
    return "Servidor não encontrado";
  case CommonFailure::timed_out:
    return "Tempo esgotado";
  case CommonFailure::certificate_refused:
    return "Certificado do servidor recusado";
  case CommonFailure::server_refusal:
    return "O servidor recusou o pedido";
  case CommonFailure::link_refused:
    return "Link simbólico recusado";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "Falha";
}

std::string with_failure_meaning(CommonFailure failure, std::string_view detail) {
  const std::string_view meaning = failure_meaning(failure);
  // An empty detail cannot pass this test, so it falls through to the branch that ends in a
  // period: timed_out with no detail gives "Tempo esgotado.".
  if (detail.starts_with(meaning))
    return std::string(detail);
  std::string text(meaning);
  if (detail.empty())
    return text + ".";
  text += ": ";
  text += detail;
  return text;
}

std::optional<CommonFailure> failure_of_errno(int error) {
  // Host lookup, certificate and server refusals have no errno here, so callers must name those
  // failures themselves.
  switch (error) {
  case ENOSPC:
  case EDQUOT:
    return CommonFailure::disk_full;
  case EROFS:
    return CommonFailure::read_only;
  case ECONNREFUSED:
    return CommonFailure::connection_refused;
  case ECONNRESET:
  // EPIPE is a write to a connection whose other end is already closed, so it reads as a reset.
  case EPIPE:
    return CommonFailure::connection_reset;
  case ETIMEDOUT:
    return CommonFailure::timed_out;
  // What opening a path without following links meets at a planted link.
  case ELOOP:
    return CommonFailure::link_refused;
  default:
    return std::nullopt;
  }
}

std::string describe_errno(int error) {
  const std::string text = std::generic_category().message(error);
  if (const auto failure = failure_of_errno(error))
    return with_failure_meaning(*failure, text);
  return text;
}

} // namespace kalvo::common
