#pragma once

#include <string_view>

namespace kalvo::common {

// The answer of every command, or branch of one, whose work is not part of this build yet.
inline constexpr std::string_view kNotAvailableText =
    "Este comando ainda não está disponível nesta versão do Kalvo.";

} // namespace kalvo::common
