#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "base/lifecycle/QuitTrap.h"
#include "features/recording/flows/CapturePredicates.h"

namespace norvale {

class Executor;

// The quit trap of a recording that must still be ended: a quit during a
// recording asks whether to stop it and quit, or to stay. Stopping ends the
// recording as the menu's 「録音を停止」 does, brings the recording panel
// forward (where the end's progress shows) and clears once the capture no
// longer needs ending; while it waits, the guard's alert says so. An end that
// failed asks again, with the failure's own sentence and what quitting now
// keeps (the audio on the device, or that unsent audio is lost): 終了 quits,
// staying keeps the program. An end that did not take (back to recording)
// refuses with the panel forward. While the recording is already ending the
// quit offers to wait for it; while a capture control's outcome is unknown
// the quit is refused with the panel's own notice.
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
    // The recording panel's status line: a failed end's own sentence.
    std::function<std::string()> status;
    // The recording keeps its audio on the device (a spool that a later
    // recovery sends).
    std::function<bool()> retainsAudio;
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
  QuitQuestion failureQuestion() const;

  Executor& main_;
  Environment environment_;
  std::function<void(QuitWayOutResult)> pending_;
  // The capture was seen ending since the way out was taken.
  bool endSeen_ = false;
  // The recording being ended kept audio on the device.
  bool retained_ = false;
  // The end the way out handed failed: whether audio stays on the device.
  // Asked about while the flow stays failed.
  struct Failure {
    bool retained = false;
  };
  std::optional<Failure> failure_;
  WeakPtrFactory<RecordingQuitTrap> weak_{this};
};

}  // namespace norvale
