/*
 * Checks the mapping table directly, then runs the adapter over a real SerialQueue with a fake
 * registry. The fake records which thread called it, while the test thread pumps a ManualExecutor
 * by hand to receive the results.
 */
#include <gtest/gtest.h>

#include "base/async/SerialQueue.h"
#include "base/async/TaskTesting.h"
#include "features/local-backend/link/LocalBackendServiceAdapter.h"
#include "platform/session/LaunchAgentRegistry.h"

namespace norvale {
namespace service_adapter_test {

using State = LocalBackendRegistrationState;

// Starts out disabled and becomes enabled on enableAndStart, so the state read after registering
// shows that both calls ran in order. With refuse set it throws before changing the state.
class FakeRegistry final : public LaunchAgentRegistry {
 public:
  std::string state = "disabled";
  bool refuse = false;
  std::thread::id caller;
  std::string unitFileState() override {
    caller = std::this_thread::get_id();
    return state;
  }
  void enableAndStart() override {
    if (refuse) throw std::runtime_error("Unit file is masked");
    state = "enabled";
  }
};

TEST(LocalBackendServiceAdapter, MapsUnitFileStates) {
  struct Case {
    const char* state;
    State mapped;
  };
  for (const Case& c : {Case{"enabled", State::enabled}, Case{"enabled-runtime", State::enabled},
                        Case{"linked", State::enabled}, Case{"disabled", State::notRegistered},
                        Case{"masked", State::notFound}, Case{"", State::notFound},
                        Case{"static", State::notFound}})
    EXPECT_EQ(LocalBackendServiceAdapter::stateOf(c.state), c.mapped) << c.state;
}

TEST(LocalBackendServiceAdapter, RunsTheManagersCallsOffTheCallersThread) {
  ManualExecutor main;
  SerialQueue strand("service-manager");
  auto registry = std::make_shared<FakeRegistry>();
  LocalBackendServiceAdapter adapter(registry, strand);
  // Drives one task to its end from the test thread and hands back its value or rethrows its
  // exception, so EXPECT_THROW can see a failure raised on the strand.
  auto run = [&](Task<State> task) {
    std::optional<State> result;
    std::exception_ptr error;
    TaskScope scope(main);
    // The lambda captures nothing and takes all it needs as parameters, which live in the
    // coroutine frame after the lambda object itself is gone.
    scope.spawn([](Task<State> task, std::optional<State>& result,
                   std::exception_ptr& error) -> Task<void> {
      try {
        result = co_await std::move(task);
      } catch (...) {
        error = std::current_exception();
      }
    }(std::move(task), result, error));
    // Waits at most 200 rounds of 5 ms, about one second. On a timeout the result stays empty and
    // the comparison with a State fails instead of hanging.
    for (int i = 0; i < 200 && !result && !error; ++i) {
      main.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (error) std::rethrow_exception(error);
    return result;
  };
  EXPECT_EQ(run(adapter.state()), State::notRegistered);
  EXPECT_NE(registry->caller, std::this_thread::get_id());
  EXPECT_EQ(run(adapter.registerService()), State::enabled);
  registry->refuse = true;
  EXPECT_THROW(run(adapter.registerService()), std::runtime_error);
}

}  // namespace service_adapter_test
}  // namespace norvale
