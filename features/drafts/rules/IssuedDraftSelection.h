#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/crypto/UUID.h"

namespace norvale {

// The one saved item an editing service last offered to its catalogue, the
// draft it came from and that draft's sequence at the time. It holds only
// while the draft is still where it was when offered: an edit since, a
// retirement or a close that dropped the changes withdraws it.
//
// `Selection` is what the catalogue is handed (comparable). Main thread only.
template <class Selection>
class IssuedDraftSelection {
 public:
  void issue(Selection selection, const crypto::UUID& draft, std::int64_t sequence) {
    issued_ = Issued{std::move(selection), draft, sequence};
  }
  bool issued() const { return issued_.has_value(); }
  const Selection& selection() const { return issued_->selection; }
  const crypto::UUID& draft() const { return issued_->draft; }
  bool from(const crypto::UUID& draft) const { return issued_ && issued_->draft == draft; }
  void withdraw() { issued_.reset(); }
  void withdrawFrom(const crypto::UUID& draft) {
    if (from(draft)) issued_.reset();
  }

  // The editor `selection` was offered from while it is the one offered and
  // that editor (`find` of its draft) still offers it (`offers`) at the
  // sequence it was offered at; null otherwise.
  template <class Find, class Offers>
  auto stillOffered(const Selection& selection, Find&& find, Offers&& offers) const
      -> decltype(find(std::declval<const crypto::UUID&>())) {
    if (!issued_ || !(issued_->selection == selection)) return nullptr;
    auto* editor = find(issued_->draft);
    if (editor == nullptr || !offers(*editor) || editor->record().draftSeq != issued_->sequence)
      return nullptr;
    return editor;
  }

 private:
  struct Issued {
    Selection selection;
    crypto::UUID draft;
    std::int64_t sequence = 0;
  };
  std::optional<Issued> issued_;
};

}  // namespace norvale
