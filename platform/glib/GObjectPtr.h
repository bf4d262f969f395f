#pragma once

// Include only from .cpp files: it pulls in GObject.
#include <glib-object.h>

#include <utility>

namespace norvale {

// Owns one reference to a GObject and drops it when destroyed. Move-only.
// adopt() takes over a reference the caller already holds (a constructor's
// or a "transfer full" return); retain() adds a reference of its own.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  ~GObjectPtr() { reset(); }

  static GObjectPtr adopt(T* object) {
    GObjectPtr owner;
    owner.object_ = object;
    return owner;
  }
  static GObjectPtr retain(T* object) {
    GObjectPtr owner;
    owner.object_ = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
    return owner;
  }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

}  // namespace norvale
