// Owning pointers for GLib memory and GObject references, so that every early return
// releases what it took. The one set of them for the app's GTK side and the web extension:
// a GObject reference is a GObjectPtr<T>, any other kind a G<Kind>Ptr that names the
// function releasing it.
#pragma once

#include <glib-object.h>

#include <memory>

namespace corvale {

// Calls `Release` on a pointer that is not null.
template <auto Release>
struct GRelease {
  template <typename T>
  void operator()(T* value) const noexcept {
    if (value != nullptr) Release(value);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GRelease<g_object_unref>>;

using GCharPtr = std::unique_ptr<char, GRelease<g_free>>;
using GStrvPtr = std::unique_ptr<char*, GRelease<g_strfreev>>;
using GBytesPtr = std::unique_ptr<GBytes, GRelease<g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, GRelease<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, GRelease<g_variant_unref>>;
using GVariantIterPtr = std::unique_ptr<GVariantIter, GRelease<g_variant_iter_free>>;

}  // namespace corvale
