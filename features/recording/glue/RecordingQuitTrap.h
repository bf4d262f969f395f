#pragma once

#include <functional>
#include <optional>

#include "base/check/WeakPtr.h"
#include "base/lifecycle/QuitTrap.h"
#include "features/recording/flows/CapturePredicates.h"

namespace norvale {

class Executor;

// The quit trap of a recording that must still be ended: a quit during a
// recording asks whether to stop it and quit, or to stay. Stopping ends the
// recording as the menu's 「録音を停止」 does, brings the recording panel
// forward (where the end's progress shows) and clears once the capture no
// longer needs ending, or refuses when it ended in a failure or the end did
// not take. While the recording is already ending the quit offers to wait
// for it; while a capture control's outcome is unknown the quit is refused
// with the panel's own notice.
//
// Main thread only. The owner tells it of every change of the flow
// (captureChanged); the way out's answer is given on a later turn of the
// loop, never from inside the owner's publication.
class RecordingQuitTrap final : public QuitTrap {
 public:
  struct Environment {
    // The recording flow's facts; none without a flow.
    std::function<std::optional<AudioFlowFacts>()> facts;
    // Ends the recording without a summary.
    std::function<void()> stop;
    std::function<void()> showPanel;
  };

  RecordingQuitTrap(Executor& main, Environment environment);

  std::optional<QuitQuestion> quitQuestion() override;
  // The flow published, or went.
  void captureChanged();

 private:
  void takeStop(std::function<void(QuitWayOutResult)> done);
  // Hands the end over once the flow takes it, and answers once the
  // capture no longer needs ending.
  void advance();
  void finish(QuitWayOutResult result);

  Executor& main_;
  Environment environment_;
  std::function<void(QuitWayOutResult)> pending_;
  // The capture was seen ending since the way out was taken.
  bool endSeen_ = false;
  WeakPtrFactory<RecordingQuitTrap> weak_{this};
};

}  // namespace norvale
