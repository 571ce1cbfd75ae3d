#pragma once

// The owners of the GLib handles the desktop layer holds: a reference to a GObject (released with
// g_object_unref), a GBytes, and a block GLib allocated for us (released with g_free). Each takes
// over exactly one reference or allocation and is null-safe.

#include <glib-object.h>

#include <memory>

namespace kalvo::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object)
      g_object_unref(object);
  }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A new reference to `object`, for a handle that belongs to someone else (null stays null).
template <class T> GObjectPtr<T> hold_reference(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

} // namespace kalvo::platform
