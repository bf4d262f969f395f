#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/recording/rules/InputRecovery.h"

namespace norvale {

class SleepWakeResumptionHost;

// Parks a live recording while the machine sleeps and carries it on after
// the wake: the network work stops at the sleep and the capture driver is
// left as the sleep left it; a switch of user session meanwhile ends the
// recording, a repeated will-sleep changes nothing. The wake of the parked
// recording (only while it waits for the network and no input recovery
// runs) opens an input recovery record, reads the capture session, takes its
// lease and acquires the sources again, unless an END arrived, which is then
// carried out instead. A discarding recording whose lease ran out during the
// sleep goes on in a new capture session; any other failure ends it.
//
// - Main thread only; its task runs in the owner's scope and falls silent
//   once its park was cancelled or its input recovery record replaced.
// - `inputRecovery` is the recording's record, which the input recovery and
//   an END arriving meanwhile read and write too.
class SleepWakeResumption {
 public:
  SleepWakeResumption(std::optional<InputRecovery>& inputRecovery, SleepWakeResumptionHost& host,
                      TaskScope& scope);
  // Removes the wake observer and the interruption window: the capture
  // driver outlives the recording.
  ~SleepWakeResumption();
  SleepWakeResumption(const SleepWakeResumption&) = delete;
  SleepWakeResumption& operator=(const SleepWakeResumption&) = delete;

  // Parks the recording of capture run `run` on epoch `e` for the sleep;
  // nothing when it is no longer current or already parked.
  void park(std::int64_t e, std::optional<crypto::UUID> run);
  // Forgets the park and removes its observers; a running resumption falls
  // silent.
  void cancel();
  bool pending() const { return recoveryID_.has_value(); }

 private:
  void resume(std::int64_t e, std::optional<crypto::UUID> run, crypto::UUID recoveryID);
  Task<void> resumption(std::int64_t e, std::optional<crypto::UUID> run, crypto::UUID recoveryID,
                        crypto::UUID recordID);

  std::optional<InputRecovery>& inputRecovery_;
  SleepWakeResumptionHost& host_;
  TaskScope& scope_;
  // Set and cleared together: the park in force and the closure that
  // removes its wake observer and interruption window.
  std::optional<crypto::UUID> recoveryID_;
  std::function<void()> removeObservers_;
  // Last: a signal of the capture driver that outlives this object finds
  // nothing to call.
  WeakPtrFactory<SleepWakeResumption> weak_{this};
};

}  // namespace norvale
