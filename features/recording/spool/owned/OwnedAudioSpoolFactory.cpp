/*
 * Binds a signed-in client to a sweeper over the application's spool folder. The factory derives
 * the scope from the client and hands the sweeper a getter that sends its requests through that
 * client. The wrapper then presents the result as the plain AudioSweeper interface.
 */
#include "features/recording/spool/owned/OwnedAudioSpoolFactory.h"

#include <nlohmann/json.hpp>

#include "features/recording/spool/AudioSpoolKeyStore.h"
#include "features/recording/spool/NativeAudioSpoolSweeper.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "features/session/client/APIClient.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

class OwnedAudioSweeper final : public AudioSweeper {
 public:
  explicit OwnedAudioSweeper(std::unique_ptr<NativeAudioSpoolSweeper> sweeper)
      : sweeper_(std::move(sweeper)) {}

  void tick() override { sweeper_->tick(); }
  void close() override { sweeper_->close(); }

 private:
  std::unique_ptr<NativeAudioSpoolSweeper> sweeper_;
};

// The client's GET; a client that is gone answers nothing the sweeper acts on.
Task<nlohmann::json> clientGet(std::weak_ptr<APIClient> client, std::string path) {
  // The strong reference lives in the coroutine's frame, so the client cannot be destroyed while
  // the reply is awaited.
  const std::shared_ptr<APIClient> api = client.lock();
  if (!api) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  auto call = api->call(std::move(path), "GET");
  co_return co_await std::move(call);
}

}  // namespace

OwnedAudioSpoolFactory::OwnedAudioSpoolFactory(
    Executor& executor, std::optional<std::filesystem::path> root,
    std::function<std::unique_ptr<AudioSpoolKeyStore>()> keyStore, std::function<double()> now)
    : executor_(executor),
      root_(std::move(root)),
      keyStore_(std::move(keyStore)),
      now_(std::move(now)) {}

std::unique_ptr<AudioSweeper> OwnedAudioSpoolFactory::owned(
    std::shared_ptr<APIClient> api, std::function<bool()> current,
    std::function<std::set<std::string>()> protectedSessions) {
  // Without a client or a resolved root there is nothing to sweep, and `*root_` below needs the
  // value.
  if (!api || !root_) return nullptr;
  try {
    const RetainedSpoolScope scope(api->deviceScopeKey());
    // The getter holds the client weakly, so a sweeper that outlives the session does not keep it
    // alive through this getter.
    std::weak_ptr<APIClient> client = api;
    return std::make_unique<OwnedAudioSweeper>(NativeAudioSpoolSweeper::owned(
        executor_, *root_, scope, keyStore_,
        [client](std::string path) { return clientGet(client, std::move(path)); },
        std::move(current), std::move(protectedSessions), now_));
  } catch (const AudioCaptureFailure&) {
    // Dropped: the next sweep asks again.
    return nullptr;
  }
}

}  // namespace norvale
