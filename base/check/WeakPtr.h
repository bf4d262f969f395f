#pragma once

#include <memory>

namespace norvale {

template <typename T>
class WeakPtrFactory;

namespace detail {
// Whether the cell of a WeakPtr<U>, held without its type, still names its
// object.
template <typename U>
bool weakCellLive(const void* cell) {
  return *static_cast<U* const*>(cell) != nullptr;
}
}  // namespace detail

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

  T* get() const { return cell_ && anchorAlive() ? *cell_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

 private:
  template <typename U>
  friend class WeakPtrFactory;
  WeakPtr(std::shared_ptr<T*> cell, std::shared_ptr<const void> anchor,
          bool (*anchorCellLive)(const void*))
      : cell_(std::move(cell)), anchor_(std::move(anchor)), anchorCellLive_(anchorCellLive) {}

  bool anchorAlive() const { return anchorCellLive_ == nullptr || anchorCellLive_(anchor_.get()); }

  std::shared_ptr<T*> cell_;
  // The cell of another object's WeakPtr this one follows (see
  // WeakPtrFactory's second constructor), and how to read it; none for most.
  std::shared_ptr<const void> anchor_;
  bool (*anchorCellLive_)(const void*) = nullptr;
};

// Hands out WeakPtrs to its owner. Declare it as the owner's LAST member, so
// the pointers turn null before any other member is destroyed.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner) : cell_(std::make_shared<T*>(owner)) {}
  // Its pointers also turn null, for good, once `anchor`'s do: for an
  // object that serves another and whose callbacks must stop as soon as that
  // one starts going away, even while it is itself still there (an adapter
  // over the application delegate, destroyed after the delegate has begun
  // its own destruction). `anchor` must be live when the factory is made.
  template <typename U>
  WeakPtrFactory(T* owner, const WeakPtr<U>& anchor)
      : cell_(std::make_shared<T*>(owner)),
        anchor_(anchor.cell_),
        anchorCellLive_(&detail::weakCellLive<U>) {}
  ~WeakPtrFactory() { invalidateWeakPtrs(); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> weakPtr() const { return WeakPtr<T>(cell_, anchor_, anchorCellLive_); }

  // Nulls every pointer handed out so far; later ones are live again.
  void invalidateWeakPtrs() {
    T* owner = *cell_;
    *cell_ = nullptr;
    cell_ = std::make_shared<T*>(owner);
  }

 private:
  std::shared_ptr<T*> cell_;
  std::shared_ptr<const void> anchor_;
  bool (*anchorCellLive_)(const void*) = nullptr;
};

}  // namespace norvale
