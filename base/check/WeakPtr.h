#pragma once

#include <memory>

namespace norvale {

template <typename T>
class WeakPtrFactory;

// A reference to a main-thread object that turns null when the object goes
// away. Callbacks that may outlive their owner (timers, page replies, GLib
// signals, task completions) capture one and check it before touching the
// owner.
//
// Contract: single-threaded. Create, copy, check and dereference a WeakPtr
// only on the thread that owns the object; objects shared across threads use
// std::shared_ptr / std::weak_ptr instead.
template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;

  T* get() const { return cell_ ? *cell_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

 private:
  friend class WeakPtrFactory<T>;
  explicit WeakPtr(std::shared_ptr<T*> cell) : cell_(std::move(cell)) {}

  std::shared_ptr<T*> cell_;
};

// Hands out WeakPtrs to its owner. Declare it as the owner's LAST member, so
// the pointers turn null before any other member is destroyed.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner) : cell_(std::make_shared<T*>(owner)) {}
  ~WeakPtrFactory() { invalidateWeakPtrs(); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> weakPtr() const { return WeakPtr<T>(cell_); }

  // Nulls every pointer handed out so far; later ones are live again.
  void invalidateWeakPtrs() {
    T* owner = *cell_;
    *cell_ = nullptr;
    cell_ = std::make_shared<T*>(owner);
  }

 private:
  std::shared_ptr<T*> cell_;
};

}  // namespace norvale
