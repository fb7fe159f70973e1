#pragma once
// Owning pointers for GLib, GObject and GTK handles: one line per kind of cleanup.

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace hub::gtk {

template <auto Free> struct Deleter {
    template <class T> void operator()(T* p) const {
        if (p != nullptr) {
            Free(p);
        }
    }
};

template <class T> using GObjectPtr = std::unique_ptr<T, Deleter<g_object_unref>>;
using GErrorPtr = std::unique_ptr<GError, Deleter<g_error_free>>;
using GCharPtr = std::unique_ptr<gchar, Deleter<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, Deleter<g_bytes_unref>>;
// Holds a GVariant by a full reference: sink a floating one first (g_variant_ref_sink).
using GVariantPtr = std::unique_ptr<GVariant, Deleter<g_variant_unref>>;

} // namespace hub::gtk
