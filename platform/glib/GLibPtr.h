#pragma once

// Include only from .cpp files: it pulls in GLib and GObject.
#include <glib-object.h>

#include <utility>

namespace norvale {

// Owns one GLib value that is freed with `Free` (a GError, a string, a list,
// a reference to a GVariant, hash table, byte buffer or URI) and frees it
// when destroyed. Move-only, like GObjectPtr for GObjects. out() hands a GLib
// call the address to write a new value to (a GError** argument, say),
// freeing what was held first.
template <typename T, void (*Free)(T*)>
class GLibPtr {
 public:
  GLibPtr() = default;
  ~GLibPtr() { reset(); }

  static GLibPtr adopt(T* value) {
    GLibPtr owner;
    owner.value_ = value;
    return owner;
  }

  GLibPtr(GLibPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GLibPtr& operator=(GLibPtr&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  GLibPtr(const GLibPtr&) = delete;
  GLibPtr& operator=(const GLibPtr&) = delete;

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

  T** out() {
    reset();
    return &value_;
  }
  // Gives up ownership to a GLib call that takes it over ("transfer full").
  T* release() { return std::exchange(value_, nullptr); }

  void reset() {
    if (value_) Free(std::exchange(value_, nullptr));
  }

 private:
  T* value_ = nullptr;
};

namespace detail {
inline void freeGLibString(gchar* text) {
  g_free(text);
}
// An array GLib allocated whose elements someone else owns.
template <typename T>
void freeGLibContainer(T* array) {
  g_free(const_cast<void*>(static_cast<const void*>(array)));
}
inline void freeListOfGObjects(GList* list) {
  g_list_free_full(list, g_object_unref);
}
}  // namespace detail

using GErrorPtr = GLibPtr<GError, g_error_free>;
using GVariantPtr = GLibPtr<GVariant, g_variant_unref>;
// A string GLib allocated (g_strdup, g_uri_escape_string, a "transfer full"
// gchar* return).
using GCharPtr = GLibPtr<gchar, detail::freeGLibString>;
// A null-terminated array of such strings.
using GStrvPtr = GLibPtr<gchar*, g_strfreev>;
// A list whose elements someone else owns ("transfer container").
using GListPtr = GLibPtr<GList, g_list_free>;
// A list that owns a reference to each of its GObjects ("transfer full").
using GObjectListPtr = GLibPtr<GList, detail::freeListOfGObjects>;
using GHashTablePtr = GLibPtr<GHashTable, g_hash_table_unref>;
using GBytesPtr = GLibPtr<GBytes, g_bytes_unref>;
using GUriPtr = GLibPtr<GUri, g_uri_unref>;

}  // namespace norvale
