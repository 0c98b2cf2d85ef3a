// Owning pointers for GLib memory and GObject references, so every early return releases.
#pragma once

#include <glib-object.h>

#include <memory>

namespace corvale::webext {

// Drops exactly one reference when the pointer goes, so it must hold a reference the caller owns,
// such as one returned by g_weak_ref_get.
struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
// T can be any GObject type, since its pointer converts to gpointer for the deleter.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Frees each string and then the array, so the array must end with a null entry.
struct GStrvFree {
  void operator()(char** strings) const noexcept { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const noexcept {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* error) const noexcept {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace corvale::webext
