/*
 * Tracks open modal surfaces in two lists, oldest first, and notifies observers when either
 * changes. Opening a surface appends a fresh identity and returns a token; resetting or destroying
 * that token removes the identity again. Surfaces may end in any order.
 */
#include "platform/ui/ModalRegistry.h"

#include <algorithm>
#include <utility>

#include "platform/ui/UIIdentity.h"

namespace norvale {

// The source is left with identity 0, so its destructor does not remove the surface that now
// belongs to this token.
ModalRegistry::Token::Token(Token&& other) noexcept
    : registry_(std::move(other.registry_)), identity_(std::exchange(other.identity_, 0)) {}

ModalRegistry::Token& ModalRegistry::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    // The surface held so far leaves the registry before the other one is taken over.
    reset();
    registry_ = std::move(other.registry_);
    identity_ = std::exchange(other.identity_, 0);
  }
  return *this;
}

ModalRegistry::Token::~Token() {
  reset();
}

void ModalRegistry::Token::reset() {
  // Both fields are emptied before remove(), whose observers may reach this token again; a nested
  // reset then finds 0 and stops.
  const std::uint64_t identity = std::exchange(identity_, 0);
  ModalRegistry* registry = std::exchange(registry_, {}).get();
  if (identity != 0 && registry != nullptr) registry->remove(identity);
}

ModalRegistry::Token ModalRegistry::beginApplicationModal() {
  const std::uint64_t identity = nextUIIdentity();
  applicationModals_.push_back(identity);
  observers_.notify();
  return Token(weak_.weakPtr(), identity);
}

ModalRegistry::Token ModalRegistry::attachSheet(std::uint64_t parentWindow) {
  const std::uint64_t identity = nextUIIdentity();
  sheets_.push_back({identity, parentWindow});
  observers_.notify();
  return Token(weak_.weakPtr(), identity);
}

std::optional<std::uint64_t> ModalRegistry::applicationModal() const {
  if (applicationModals_.empty()) return std::nullopt;
  return applicationModals_.back();
}

std::optional<std::uint64_t> ModalRegistry::sheetOn(std::uint64_t parentWindow) const {
  // Newest first: with sheets 5 and 8 on one window the answer is 8, and 5 again once 8 is
  // removed.
  for (auto it = sheets_.rbegin(); it != sheets_.rend(); ++it)
    if (it->parent == parentWindow) return it->identity;
  return std::nullopt;
}

UISubscription ModalRegistry::observe(std::function<void()> changed) {
  return observers_.add(std::move(changed));
}

void ModalRegistry::remove(std::uint64_t identity) {
  const auto modals = std::erase(applicationModals_, identity);
  const auto sheets =
      std::erase_if(sheets_, [identity](const Sheet& sheet) { return sheet.identity == identity; });
  // An identity found in neither list causes no notification.
  if (modals + sheets > 0) observers_.notify();
}

}  // namespace norvale
