#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/bridge/SlotReuseCheck.h"
#include "base/bridge/SlotRevision.h"
#include "base/check/Verify.h"
#include "base/json/SameJSON.h"

namespace norvale {

// Exact sameness of two slots, down to their numbers' types.
struct SameSlot {
  bool operator()(const nlohmann::json& a, const nlohmann::json& b) const { return sameJSON(a, b); }
  bool operator()(const std::optional<nlohmann::json>& a,
                  const std::optional<nlohmann::json>& b) const {
    return a.has_value() == b.has_value() && (!a || sameJSON(*a, *b));
  }
};

// A slot kept with the sources it was built from: it is built again only
// when they move. `Sources` holds what the slot is made of, or the revisions
// that stand for it, and compares with `==`. `generation` is the kept slot's
// own revision: it moves with each slot that differs from the one kept, is
// never repeated by another kept slot, and is what a holder of the slot
// compares. Main thread only.
template <typename Sources, typename Value = nlohmann::json>
class KeptSlot {
 public:
  // The slot for `current`, built by `build(current)` when the sources
  // moved. A built slot that `same` finds equal to the one kept keeps the
  // kept one and its generation: whoever holds it is handed nothing new.
  template <typename Build, typename Same = SameSlot>
  const Value& get(Sources current, Build&& build, Same&& same = Same()) {
    if (sources_ && *sources_ == current) {
      if (checkDue()) VERIFY(same(slot_, build(current)));
      ++reuses_;
      return slot_;
    }
    Value built = build(current);
    if (!built_ || !same(slot_, built)) {
      slot_ = std::move(built);
      generation_.bump();
    }
    sources_ = std::move(current);
    built_ = true;
    reuses_ = 0;
    ++builds_;
    return slot_;
  }

  // Forgets the sources, not the slot: the next `get` builds, and keeps the
  // slot and its generation if it comes out the same.
  void forgetSources() { sources_.reset(); }

  const Value& slot() const { return slot_; }
  std::uint64_t generation() const { return generation_.value(); }
  // How many times the sources moved and the slot was built for them; the
  // reuse check's builds are not counted.
  std::uint64_t builds() const { return builds_; }

 private:
  bool checkDue() const {
    switch (slotReuseCheck()) {
      case SlotReuseCheck::never:
        return false;
      case SlotReuseCheck::sampled:
        return reuses_ % 32 == 0;
      case SlotReuseCheck::every:
        return true;
    }
    return false;
  }

  std::optional<Sources> sources_;
  Value slot_{};
  bool built_ = false;
  SlotRevision generation_;
  std::uint64_t builds_ = 0;
  std::uint64_t reuses_ = 0;
};

}  // namespace norvale
