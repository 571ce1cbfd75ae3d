#pragma once

// Inside the module only: GMime's start-up, the parser options every parse shares, and the
// owners of its objects and strings.

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <string_view>

namespace kalvo::mime::detail {

// Calls g_mime_init once per process and returns the shared parser options: header text that is
// not UTF-8 falls back to windows-1252, whatever the locale.
GMimeParserOptions* parser_options();

// Whether `to_utf8` has a converter for `charset` (any name or alias, letter case ignored); an
// empty name is not a charset.
bool charset_is_known(std::string_view charset);

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFree>;

inline std::string take_string(char* text) {
  GString owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

} // namespace kalvo::mime::detail
