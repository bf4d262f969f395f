/*
 * Decides from its arguments alone whether the opener's binding stays, moves to the new context
 * epoch or is cleared.
 */
#include "features/recording/flows/AudioOpenerBinding.h"

namespace norvale {

AudioOpenerSettle settleAudioOpener(std::optional<AudioOpenerBindingValue> binding,
                                    std::int64_t contextEpoch, bool audioOwnedTransition,
                                    bool mayRebind, bool shellExists,
                                    std::optional<std::int64_t> projectedEpoch) {
  AudioOpenerSettle settle;
  if (!binding || binding->accepted == contextEpoch) {
    settle.binding = binding;
    return settle;
  }
  // The page may move the opener to the new epoch only while it still holds
  // it under the accepted one.
  const bool carry = audioOwnedTransition && mayRebind && shellExists &&
                     projectedEpoch == binding->accepted && binding->accepted < contextEpoch;
  // A projected epoch that is absent or differs from the accepted one also ends here, as does a
  // context epoch that went backwards.
  if (!carry) {
    settle.clear = true;
    return settle;
  }
  // With captured 3, accepted 5 and context epoch 6, the record says epoch 5 and nextEpoch 6, and
  // the new binding holds captured 3, accepted 6.
  settle.record = std::map<std::string, std::int64_t>{{"capturedEpoch", binding->captured},
                                                      {"epoch", binding->accepted},
                                                      {"opening", binding->opening},
                                                      {"nextEpoch", contextEpoch}};
  settle.binding = AudioOpenerBindingValue{binding->captured, contextEpoch, binding->opening};
  return settle;
}

}  // namespace norvale
