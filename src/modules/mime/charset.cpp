/*
 * Converts bytes in a named charset to UTF-8, putting U+FFFD where something cannot be read. The
 * name is trimmed and lower-cased first, then picks a path: repair for UTF-8 and ASCII, arithmetic
 * for Latin-1, iconv for the rest, and repair again when no converter opens. charset_is_known
 * makes the same name tests without converting, so a name added to one path must hold for both
 * functions.
 */
#include "modules/mime/charset.h"

#include "common/text.h"
#include "modules/mime/gmime_support.h"

#include <cerrno>
#include <iconv.h>

namespace kalvo::mime {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Expects a trimmed, lower-case name. ASCII is a subset of UTF-8, so text labelled ASCII that
// carries UTF-8 anyway is still read.
bool reads_as_utf8(std::string_view name) {
  return name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii";
}

bool is_latin1(std::string_view name) {
  return name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "iso_8859-1" ||
         name == "l1";
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A Latin-1 byte is its own code point, so two output bytes are enough: 0xE9 gives 0xC0 | 3
      // = 0xC3 and 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

struct IconvClose {
  void operator()(iconv_t cd) const { g_mime_iconv_close(cd); }
};

// Converts with the converter, writing U+FFFD for each byte it cannot read and for an
// incomplete sequence at the end.
std::string convert(iconv_t cd, std::string_view bytes) {
  // The string's size is the room available and `used` the part written; the excess is cut off at
  // the end.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t used = 0;
  auto room = [&](std::size_t needed) {
    if (out.size() - used < needed)
      out.resize(out.size() * 2 + needed);
  };
  auto replace = [&] {
    room(kReplacement.size());
    out.replace(used, kReplacement.size(), kReplacement);
    used += kReplacement.size();
  };
  while (true) {
    char* o = out.data() + used;
    std::size_t o_left = out.size() - used;
    std::size_t r = in_left == 0 ? iconv(cd, nullptr, nullptr, &o, &o_left)
                                 : iconv(cd, &in, &in_left, &o, &o_left);
    int error = errno;
    // iconv moves the output pointer even when it fails, so what it wrote before the error is
    // counted before the error is handled.
    used = static_cast<std::size_t>(o - out.data());
    if (r != static_cast<std::size_t>(-1)) {
      if (in_left == 0)
        break;
      continue;
    }
    if (error == E2BIG) {
      // Asking for the whole size forces growth once anything is written: 24 bytes become 24 * 2 +
      // 24 = 72. The input pointer has already moved past what was converted, so the next round
      // resumes there.
      room(out.size());
    } else if (error == EILSEQ) {
      replace();
      // The input pointer stands at the unreadable byte; without this step the loop would meet it
      // forever.
      ++in;
      --in_left;
    } else {
      // EINVAL: the input ends inside a sequence.
      replace();
      in_left = 0;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      break;
    }
  }
  out.resize(used);
  return out;
}

} // namespace

std::string repair_utf8(std::string_view bytes) {
  if (common::is_valid_utf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    char32_t c = common::decode_utf8(bytes, pos);
    // A genuine U+FFFD in the input takes three bytes, so an advance of one marks an invalid byte.
    if (c == 0xFFFD && pos - start == 1)
      out.append(kReplacement);
    else
      out.append(bytes.substr(start, pos - start));
  }
  return out;
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
  std::string name = common::ascii_lowercase(common::trim(charset));
  if (reads_as_utf8(name))
    return repair_utf8(bytes);
  if (is_latin1(name))
    return latin1_to_utf8(bytes);
  if (name == "utf-16" || name == "utf16") {
    // Without a byte order mark UTF-16 is big-endian (RFC 2781), whatever the machine's order.
    if (bytes.starts_with("\xFF\xFE")) {
      // Naming the order means the mark must go too, or it would be converted as a character of
      // its own, U+FEFF.
      name = "utf-16le";
      bytes.remove_prefix(2);
    } else {
      if (bytes.starts_with("\xFE\xFF"))
        bytes.remove_prefix(2);
      name = "utf-16be";
    }
  }
  detail::parser_options();
  std::unique_ptr<void, IconvClose> cd(g_mime_iconv_open("UTF-8", name.c_str()));
  if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
    // The failure value is not null, so the deleter would otherwise be run on it.
    cd.release();
    return repair_utf8(bytes);
  }
  // A converter's output is UTF-8 by construction; the check costs little beside the conversion.
  return repair_utf8(convert(cd.get(), bytes));
}

namespace detail {

bool charset_is_known(std::string_view charset) {
  std::string name = common::ascii_lowercase(common::trim(charset));
  // Has to come before reads_as_utf8, which accepts an empty name.
  if (name.empty())
    return false;
  if (reads_as_utf8(name) || is_latin1(name))
    return true;
  parser_options();
  iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  g_mime_iconv_close(cd);
  return true;
}

} // namespace detail

} // namespace kalvo::mime
