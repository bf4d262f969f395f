#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>

#include "platform/audio/AudioSource.h"

namespace norvale {

// Per source, the sample position below which the relay skips replayed
// audio. Floors only ever rise. Main thread only, a plain value.
class RelayReplayFloors {
 public:
  // Raises the floors from a list of floor objects, in order: an element
  // with "relay_skip_before" needs "source" "MIC" or "SYSTEM" and a
  // non-empty lenient decimal string; elements without the key are skipped.
  // A list that is not an array of objects, or a bad element, throws
  // AudioCaptureFailure(invalidReceipt); floors of earlier elements stay.
  void adopt(const nlohmann::json& floors);

  std::uint64_t floor(AudioSource source) const;
  bool has(AudioSource source) const { return floors_.count(source) > 0; }
  bool empty() const { return floors_.empty(); }
  void clear() { floors_.clear(); }

 private:
  std::map<AudioSource, std::uint64_t> floors_;
};

}  // namespace norvale
