#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace norvale {

// The control that opened the recording panel: the context epoch it was
// captured in, the epoch under which the page holds it, and the opening's
// serial number.
struct AudioOpenerBindingValue {
  std::int64_t captured = 0;
  std::int64_t accepted = 0;
  std::int64_t opening = 0;
  bool operator==(const AudioOpenerBindingValue&) const = default;
};

// What a publication does with the binding: keep it as it is (nothing to
// settle), carry it over to the new epoch with a rebind record for the page,
// or clear it together with its restore and rebind callbacks.
struct AudioOpenerSettle {
  bool clear = false;
  std::optional<AudioOpenerBindingValue> binding;  // the binding after settling
  // {"capturedEpoch", "epoch", "opening", "nextEpoch"} when carried over.
  std::optional<std::map<std::string, std::int64_t>> record;
};

// `mayRebind` is the answer of the binding's rebind callback (false when
// there is none); `projectedEpoch` is the integer "contextEpoch" of the
// shell's last accepted state, if it has one. Pure.
AudioOpenerSettle settleAudioOpener(std::optional<AudioOpenerBindingValue> binding,
                                    std::int64_t contextEpoch, bool audioOwnedTransition,
                                    bool mayRebind, bool shellExists,
                                    std::optional<std::int64_t> projectedEpoch);

}  // namespace norvale
