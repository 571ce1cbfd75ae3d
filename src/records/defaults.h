#pragma once

// Default values that the readers give missing keys. Each call returns a fresh value.

#include <string>

namespace kalvo::records {

std::string default_density();
std::string default_version();
std::string default_custom_app_name();
std::string default_provider();
std::string default_security();
std::string default_primary_color();
std::string default_redirect_uri();
std::string default_match_mode();
std::string default_signature_offset();
std::string default_operator();
std::string default_logo_width();
std::string default_manifest_url();

} // namespace kalvo::records
