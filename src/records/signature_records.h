#pragma once

// One HTML signature. Sizes and offsets are decimal texts, as the interface edits them.

#include <string>

#include "records/defaults.h"

namespace kalvo::records {

struct SignatureConfig {
  std::string id;
  std::string accountId;
  std::string name;
  std::string html;
  std::string fontFamily;
  std::string color;
  std::string size;
  std::string logoPath;
  std::string logoWidth = default_logo_width();
  std::string logoHeight;
  std::string logoOffsetX = default_signature_offset();
  std::string logoOffsetY = default_signature_offset();
  std::string bodyOffsetX = default_signature_offset();
  std::string bodyOffsetY = default_signature_offset();
  friend bool operator==(const SignatureConfig&, const SignatureConfig&) = default;
};

} // namespace kalvo::records
