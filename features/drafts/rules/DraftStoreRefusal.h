#pragma once

#include <optional>
#include <string_view>

#include "features/drafts/rules/DraftFailure.h"

namespace norvale {

// Why a feature's local draft (a recipe's, a summary template's) could not
// be written, in the terms a person can act on: the disk is full, the
// keyring is locked or its key unusable, the store's own limits are
// reached, or the drafts folder refused the write. Any other draft failure
// (its rules, an editor that moved on) is none of these.
//
// A plain value; any thread.
class DraftStoreRefusal {
 public:
  enum class Cause { diskFull, keyringUnavailable, draftLimit, folderRefused };

  explicit DraftStoreRefusal(Cause cause) : cause_(cause) {}

  // The refusal `failure` stands for, or none when it is not the store's.
  template <class Tag>
  static std::optional<DraftStoreRefusal> of(const DraftFailure<Tag>& failure) {
    using Kind = typename DraftFailure<Tag>::Kind;
    switch (failure.kind()) {
      case Kind::storage:
        return DraftStoreRefusal(failure.outOfSpace() ? Cause::diskFull : Cause::folderRefused);
      case Kind::keyUnavailable:
        return DraftStoreRefusal(Cause::keyringUnavailable);
      case Kind::quota:
        return DraftStoreRefusal(Cause::draftLimit);
      default:
        return std::nullopt;
    }
  }

  Cause cause() const { return cause_; }
  // One sentence saying why, e.g. "ディスクの空き容量が足りません。".
  std::string_view reason() const;
  bool operator==(const DraftStoreRefusal&) const = default;

  // What an editing service says once the person closed an editor whose
  // draft could not be stored.
  static constexpr const char* kClosedWithoutChanges =
      "編集画面を閉じました。保存できなかった変更は破棄し、最後にこのPCに保存した下書きを残して"
      "います。";

 private:
  Cause cause_;
};

}  // namespace norvale
