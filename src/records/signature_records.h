/*
 * Describes a signature as a struct plus the Record table that ties its members to JSON keys. Only
 * the two ids and the name must be present on reading; the look and layout members may be left
 * out.
 */
#pragma once

// One HTML signature. Sizes and offsets are decimal texts, as the interface edits them.

#include <string>

#include "records/defaults.h"
#include "records/record.h"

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
  // The width and the four offsets start from the shared values in defaults.h, while `logoHeight`
  // starts empty, so a newly built signature has no height text.
  std::string logoWidth = default_logo_width();
  std::string logoHeight;
  std::string logoOffsetX = default_signature_offset();
  std::string logoOffsetY = default_signature_offset();
  std::string bodyOffsetX = default_signature_offset();
  std::string bodyOffsetY = default_signature_offset();
  friend bool operator==(const SignatureConfig&, const SignatureConfig&) = default;
};

template <> struct Record<SignatureConfig> {
  static constexpr std::string_view name = "SignatureConfig";
  // The required three stand first, so an array form may stop after the third element. A required
  // field placed further down would force arrays to carry every optional one before it.
  static constexpr auto fields = Fields{
      required("id", &SignatureConfig::id),
      required("accountId", &SignatureConfig::accountId),
      required("name", &SignatureConfig::name),
      defaulted("html", &SignatureConfig::html),
      defaulted("fontFamily", &SignatureConfig::fontFamily),
      defaulted("color", &SignatureConfig::color),
      defaulted("size", &SignatureConfig::size),
      defaulted("logoPath", &SignatureConfig::logoPath),
      defaulted("logoWidth", &SignatureConfig::logoWidth),
      defaulted("logoHeight", &SignatureConfig::logoHeight),
      defaulted("logoOffsetX", &SignatureConfig::logoOffsetX),
      defaulted("logoOffsetY", &SignatureConfig::logoOffsetY),
      defaulted("bodyOffsetX", &SignatureConfig::bodyOffsetX),
      defaulted("bodyOffsetY", &SignatureConfig::bodyOffsetY),
  };
};

// read_signature_config, read_signature_config_object, read_signature_config_array,
// read_signature_config_value, read_list_of_signature_config, read_list_of_signature_config_value,
// match_signature_config_field, write_signature_config, write_signature_config_pretty
KALVO_RECORD_FUNCTIONS(signature_config, SignatureConfig);

} // namespace kalvo::records
