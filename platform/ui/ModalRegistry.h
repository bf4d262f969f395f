#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/check/WeakPtr.h"
#include "platform/ui/ObserverList.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

// Which modal surfaces of this application are up: application-modal
// windows (alerts) and sheets attached to a window. Whoever presents one
// holds a Token for as long as it is up; dropping the token takes it off the
// registry. Each token has its own identity (a serial, never reused), so a
// caller can tell one alert or sheet from the next.
//
// Main thread only. Observers run inside the call that changed the registry
// (begin, attach, a token's reset or destruction) and may drop their own
// subscription; they must not destroy the registry. A token may outlive the
// registry (its reset then does nothing).
class ModalRegistry {
 public:
  class Token {
   public:
    Token() = default;
    Token(Token&& other) noexcept;
    Token& operator=(Token&& other) noexcept;
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Takes the surface off the registry; further calls do nothing.
    void reset();
    // 0 for an empty token.
    std::uint64_t identity() const { return identity_; }
    explicit operator bool() const { return identity_ != 0; }

   private:
    friend class ModalRegistry;
    Token(WeakPtr<ModalRegistry> registry, std::uint64_t identity)
        : registry_(std::move(registry)), identity_(identity) {}

    WeakPtr<ModalRegistry> registry_;
    std::uint64_t identity_ = 0;
  };

  ModalRegistry() = default;
  ModalRegistry(const ModalRegistry&) = delete;
  ModalRegistry& operator=(const ModalRegistry&) = delete;

  Token beginApplicationModal();
  // A sheet on the window with identity `parentWindow`.
  Token attachSheet(std::uint64_t parentWindow);

  bool hasApplicationModal() const { return !applicationModals_.empty(); }
  // The topmost (latest) application-modal surface.
  std::optional<std::uint64_t> applicationModal() const;
  // The latest sheet on that window.
  std::optional<std::uint64_t> sheetOn(std::uint64_t parentWindow) const;

  UISubscription observe(std::function<void()> changed);

 private:
  struct Sheet {
    std::uint64_t identity;
    std::uint64_t parent;
  };
  void remove(std::uint64_t identity);

  std::vector<std::uint64_t> applicationModals_;
  std::vector<Sheet> sheets_;
  ObserverList<> observers_;
  WeakPtrFactory<ModalRegistry> weak_{this};
};

}  // namespace norvale
