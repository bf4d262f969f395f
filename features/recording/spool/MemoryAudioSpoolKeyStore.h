#pragma once

#include <map>
#include <string>

#include "features/recording/spool/AudioSpoolKeyStore.h"

namespace norvale {

// Keys held in memory only, for tests: never fails and checks nothing
// (write replaces). Tests read and change `keys` directly.
class MemoryAudioSpoolKeyStore final : public AudioSpoolKeyStore {
 public:
  std::optional<std::vector<std::uint8_t>> read(const crypto::UUID& sessionID) override;
  void write(std::span<const std::uint8_t> key, const crypto::UUID& sessionID) override;
  void remove(const crypto::UUID& sessionID) override;
  std::vector<crypto::UUID> sessionsWithKeys() override;

  // By lower-case session id.
  std::map<std::string, std::vector<std::uint8_t>> keys;
};

}  // namespace norvale
