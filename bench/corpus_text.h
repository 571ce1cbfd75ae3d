#pragma once

// Filler text for the benchmarks' generated mail: Portuguese office words, with a line break now
// and then, as mail bodies are.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace kalvo::bench {

inline std::string words(std::mt19937& random, std::size_t size) {
  static const std::vector<std::string> vocabulary = {
      "relatório", "reunião", "proposta", "cliente", "pedido",   "entrega", "prazo",   "valor",
      "contrato",  "amanhã",  "segue",    "anexo",   "obrigado", "equipe",  "projeto", "semana"};
  std::string out;
  while (out.size() < size) {
    out += vocabulary[random() % vocabulary.size()];
    out += random() % 12 == 0 ? "\r\n" : " ";
  }
  return out;
}

} // namespace kalvo::bench
