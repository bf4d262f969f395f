/*
 * Builds the bracketed Japanese detail for a forward gap in three parts: source, clock and rounded
 * delta.
 */
#include "features/recording/rules/ForwardGapDetails.h"

#include <cmath>
#include <cstdint>

namespace norvale {

std::string ForwardGapDetails::text(const std::optional<AudioForwardGapWitness>& witness) {
  if (!witness) return {};
  std::string out = "（";
  out += witness->source == AudioSource::microphone ? "マイク" : "アプリ音声";
  out += "・";
  switch (witness->clock) {
    case AudioForwardGapWitness::Clock::hostPTS:
      out += "音声タイムスタンプ";
      break;
    case AudioForwardGapWitness::Clock::halSamplePosition:
      out += "サンプル位置";
      break;
    case AudioForwardGapWitness::Clock::callbackFallback:
      out += "受信時刻から推定したタイムスタンプ";
      break;
  }
  out += "・";
  // For example, 12.5 gives 13 and -12.5 gives -13.
  const double rounded = std::round(witness->deltaMilliseconds);  // halves away from zero
  // Converting a double outside the 64-bit range is undefined behaviour, so the bounds stay just
  // inside the limit of about 9.22e18 and are tested before the cast.
  if (std::isfinite(rounded) && rounded >= -9.2e18 && rounded <= 9.2e18) {
    out += std::to_string(static_cast<std::int64_t>(rounded));
  } else {
    out += "不明";
  }
  out += " ms";
  if (witness->isLowerBound) out += "以上";
  out += "）";
  return out;
}

}  // namespace norvale
