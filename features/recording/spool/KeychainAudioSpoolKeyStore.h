#pragma once

#include <memory>
#include <string>

#include "features/recording/spool/AudioSpoolKeyStore.h"

namespace norvale {

class GenericPasswordStore;

// Session keys as generic-password items of the user's secret store: one item
// per session under {service, lower-case session id}, holding the 32 key
// bytes. A key is only ever added, never replaced: writing where an item
// exists fails (the store's add is add-only). Every failure, the store being
// unreachable included, is AudioCaptureFailure(spoolFailure).
class KeychainAudioSpoolKeyStore final : public AudioSpoolKeyStore {
 public:
  static constexpr const char* applicationService = "jp.norvale-jp.audio-spool";

  KeychainAudioSpoolKeyStore(std::shared_ptr<GenericPasswordStore> store, std::string service);

  std::optional<std::vector<std::uint8_t>> read(const crypto::UUID& sessionID) override;
  void write(std::span<const std::uint8_t> key, const crypto::UUID& sessionID) override;
  void remove(const crypto::UUID& sessionID) override;
  std::vector<crypto::UUID> sessionsWithKeys() override;

 private:
  std::shared_ptr<GenericPasswordStore> store_;
  std::string service_;
};

}  // namespace norvale
