#pragma once

// How every answer of Google's token endpoint and of the sign-in's Gmail calls is read: an error
// status becomes the text of describe_google_api_error, a blank or unreadable success body a
// text of its own, anything else the record.

#include <string_view>

#include <fmt/format.h>

#include "common/result.h"
#include "common/text.h"
#include "modules/google/context.h"
#include "modules/net/http.h"
#include "records/google_api_error_records.h"

namespace kalvo::google::detail {

// `context` names the step in describe_google_api_error ("OAuth Google", "perfil Gmail");
// `body_context` begins the texts of a success body that cannot be used ("OAuth Google",
// "Resposta perfil Gmail").
template <class Reader>
auto read_google_answer(const net::HttpResponse& response, std::string_view context,
                        std::string_view body_context, Reader read)
    -> decltype(read(response.body)) {
  if (!response.is_success())
    return fail(ErrorKind::protocol,
                records::describe_google_api_error(
                    response.status, response.body_unreadable ? "" : response.body, context));
  if (common::is_blank(response.body))
    return fail(ErrorKind::protocol, fmt::format("{}: o Google retornou uma resposta vazia. "
                                                 "Verifique a conexão e tente novamente.",
                                                 body_context));
  auto record = read(response.body);
  if (!record)
    return fail(ErrorKind::protocol, fmt::format("{}: o Google retornou uma resposta inválida: {}",
                                                 body_context, record.error()));
  return record;
}

// A request to one of Google's endpoints: its own time limit and size cap, and plain http
// allowed only as the endpoints allow it (to a loopback host, for a local stand-in of Google).
inline net::HttpRequest google_request(net::HttpRequest request, GoogleRequestLimits limits) {
  request.time_limit = limits.time_limit;
  request.max_response_bytes = limits.max_response_bytes;
  request.allow_loopback_http = true;
  return request;
}

} // namespace kalvo::google::detail
