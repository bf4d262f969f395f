// The controller with a real environment: the shipped-descriptor loader
// reading a file, the registration adapter over the user manager's D-Bus
// interface (a stand-in owns it on the test session's bus), and a client
// over the socket to the test agent (real listener, dispatcher and
// supervisor).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/async/SerialQueue.h"
#include "features/local-backend/flows/LocalBackendAgentController.h"
#include "features/local-backend/link/LocalBackendClient.h"
#include "features/local-backend/link/LocalBackendDescriptorFileLoader.h"
#include "features/local-backend/link/LocalBackendExecutableTrust.h"
#include "features/local-backend/link/LocalBackendServiceAdapter.h"
#include "features/local-backend/link/LocalBackendSocketTransport.h"
#include "features/local-backend/records/LocalBackendInstallationVerifier.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/local-backend/testagent/LocalBackendTestAgentForTesting.h"
#include "platform/glib/Systemd1LaunchAgentRegistry.h"
#include "platform/glib/Systemd1StandIn.h"
#include "platform/ipc/SeqPacketSocket.h"

namespace norvale {
namespace controller_link_test {

using namespace std::chrono_literals;

// Its verify finishes without throwing for whatever descriptor it gets, so the loader under test
// does its reading and parsing while the verifying step has no say in the result.
class AcceptingVerifier final : public LocalBackendInstallationVerifier {
 public:
  Task<void> verify(const LocalBackendDescriptor&) override { co_return; }
};

// Plays the application's main thread. The controller, its callbacks and the client share this one
// queue, and the test body reaches them through run().
class MainLoop {
 public:
  // Posts the job and blocks the calling thread until it has run, then hands back its result. The
  // posted lambda can capture by reference because this frame waits for it. Calling run() from a
  // job already on this queue would wait forever.
  template <class F>
  auto run(F job) {
    std::promise<decltype(job())> result;
    queue.post([&] {
      // A promise of void takes no value, so a job that returns nothing must run first and then
      // signal separately.
      if constexpr (std::is_void_v<decltype(job())>) {
        job();
        result.set_value();
      } else {
        result.set_value(job());
      }
    });
    return result.get_future().get();
  }
  SerialQueue queue{"main"};
};

TEST(LocalBackendControllerLink, FromNotRegisteredToReadyOwned) {
  TestAgentForTesting agent({{"progress", {"IMAGE"}}, {"run_delay", 0.2}});
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path resources =
      std::filesystem::temp_directory_path() / ("norvale-resources-" + std::to_string(::getpid()));
  std::filesystem::create_directories(resources / "LocalBackend");
  const std::string descriptorPath =
      (resources / "LocalBackend" / "LocalBackendInstallation.json").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loader opens it.
  std::ofstream(descriptorPath) << descriptorTextForTesting();

  MainLoop main;
  Systemd1StandIn manager;
  ASSERT_TRUE(manager.owned());
  const std::string unit(LocalBackendServiceAdapter::unit);
  // A disabled unit is the starting state from which the first check must arrive at
  // NOT_REGISTERED.
  manager.setState(unit, "disabled");
  SerialQueue managerStrand("service-manager");
  auto registration = std::make_shared<LocalBackendServiceAdapter>(
      std::shared_ptr<LaunchAgentRegistry>(makeSystemd1LaunchAgentRegistry(unit)), managerStrand);
  const auto clock = LocalBackendSupervisorClock::continuous();
  const std::string helper = testAgentPathForTesting();
  const std::string helperDigest = fileDigestForTesting(helper);
  LocalBackendControllerEnvironment environment{
      std::make_shared<LocalBackendDescriptorFileLoader>(descriptorPath,
                                                         std::make_shared<AcceptingVerifier>()),
      registration, [&](const LocalBackendVerifiedInstallation& installation) {
        // The session lookup answers with the same fixed session for each process id, and the peer
        // identity below expects that session together with this process's effective user.
        auto connector = std::shared_ptr<PacketConnector>(makeSeqPacketConnector(
            {agent.socket(), 8192,
             [](pid_t) { return std::optional<std::uint32_t>(kTestAgentSessionForTesting); }}));
        auto transport = LocalBackendSocketTransport::make(
            connector, *LocalBackendPeerIdentity::make(::geteuid(), kTestAgentSessionForTesting),
            std::make_shared<LocalBackendExecutableTrust>(
                helper, helperDigest, std::filesystem::read_symlink("/proc/self/exe").string(),
                [] { return true; }),
            installation);
        return std::make_shared<LocalBackendClient>(main.queue, installation, transport, clock);
      }};
  std::unique_ptr<LocalBackendAgentController> controller;
  // Both are written by callbacks on the main queue and read from the test thread, hence atomic.
  std::atomic<int> ready{0};
  std::atomic<bool> projectionsValid{true};
  // Construction, callbacks and prepare() share one job, so the callbacks are in place before the
  // controller can publish its first change.
  main.run([&] {
    controller = std::make_unique<LocalBackendAgentController>(
        main.queue, environment, kWorkspaceIDForTesting, clock,
        LocalBackendErrorCode::descriptorRequired, std::nullopt, [] { return true; });
    controller->onChange = [&] {
      if (!LocalBackendWire::projection(controller->projection())) projectionsValid = false;
    };
    controller->onOwnedReady = [&] { ++ready; };
    controller->prepare();
  });
  auto phase = [&] {
    return main.run([&] { return controller->projection()["phase"].get<std::string>(); });
  };
  // Polls up to 100 times with 30 ms between, about 3 s, and returns the last phase read, so a
  // failed expectation shows where the controller stopped.
  auto waitFor = [&](const std::string& wanted) {
    for (int i = 0; i < 100 && phase() != wanted; ++i) std::this_thread::sleep_for(30ms);
    return phase();
  };
  // The epoch is read in the same job that uses it, so no change can slip in between and make the
  // command stale.
  auto command = [&](const char* action) {
    main.run([&] { controller->handle(action, controller->epoch()); });
  };

  EXPECT_EQ(waitFor("NOT_REGISTERED"), "NOT_REGISTERED");
  command("REGISTER_LOCAL_BACKEND_SERVICE");
  EXPECT_EQ(waitFor("UNAVAILABLE"), "UNAVAILABLE");
  // Registering enabled, reloaded and started the agent's socket unit.
  const std::vector<std::string> calls = manager.calls();
  for (const char* call : {"EnableUnitFiles", "Reload", "StartUnit"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  command("CHECK_LOCAL_BACKEND_STATUS");
  EXPECT_EQ(waitFor("IDLE"), "IDLE");
  command("START_LOCAL_BACKEND");
  EXPECT_EQ(waitFor("STARTING"), "STARTING");
  std::string seen;
  // Each round asks again and allows 50 ms for the answer; 40 rounds of 150 ms give the backend
  // about 6 s to become ready.
  for (int i = 0; i < 40 && seen != "READY_OWNED"; ++i) {
    std::this_thread::sleep_for(100ms);
    command("CHECK_LOCAL_BACKEND_STATUS");
    std::this_thread::sleep_for(50ms);
    seen = phase();
  }
  EXPECT_EQ(seen, "READY_OWNED");
  // One more check after readiness must neither repeat onOwnedReady nor send another START, which
  // the two counts of 1 below confirm.
  command("CHECK_LOCAL_BACKEND_STATUS");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ready.load(), 1);
  EXPECT_TRUE(projectionsValid.load());
  EXPECT_EQ(agent.framesWithAction("START"), 1);

  // The controller is closed and destroyed on its own queue, while the queue and the variables its
  // callbacks capture still exist.
  main.run([&] {
    controller->close();
    controller.reset();
  });
  std::filesystem::remove_all(resources);
}

}  // namespace controller_link_test
}  // namespace norvale
