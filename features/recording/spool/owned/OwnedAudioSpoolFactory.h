#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "features/recording/spool/owned/AudioSpoolFactory.h"

namespace norvale {

class AudioSpoolKeyStore;
class Executor;

// Makes the sweeper of the application's own spool for a signed-in client:
// its spools are those of the client's service origin and user under `root`
// (the application's spool folder, resolved once by the caller), their keys
// in the store `keyStore` makes, the service asked through the client.
// No sweeper is made (and the next sweep tries again) while the client's
// scope is not accepted or the spool folder does not exist yet. Main thread.
class OwnedAudioSpoolFactory final : public AudioSpoolFactory {
 public:
  OwnedAudioSpoolFactory(Executor& executor, std::optional<std::filesystem::path> root,
                         std::function<std::unique_ptr<AudioSpoolKeyStore>()> keyStore,
                         std::function<double()> now = {});

  std::unique_ptr<AudioSweeper> owned(
      std::shared_ptr<APIClient> api, std::function<bool()> current,
      std::function<std::set<std::string>()> protectedSessions) override;

 private:
  Executor& executor_;
  std::optional<std::filesystem::path> root_;
  std::function<std::unique_ptr<AudioSpoolKeyStore>()> keyStore_;
  std::function<double()> now_;
};

}  // namespace norvale
