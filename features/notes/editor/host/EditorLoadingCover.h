#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/async/Clock.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class EditorHostViews;
class EditorLoadingCoverHost;
class Executor;

// The cover over the note editor while a note loads: skeleton bars once it
// has loaded for 0.2 s, a 0.12 s fade when the document is in (none with
// reduced motion or while the pane does not show), and the start-up failure
// label with its retry button. It keeps when the loading began and whether
// a failure shows, which the retry button's action depends on.
//
// Main thread only. A skeleton timer or a fade begun for a loading that was
// cancelled, revealed or restarted since changes nothing.
class EditorLoadingCover {
 public:
  EditorLoadingCover(EditorHostViews& views, Executor& executor, EditorLoadingCoverHost& host);
  EditorLoadingCover(const EditorLoadingCover&) = delete;
  EditorLoadingCover& operator=(const EditorLoadingCover&) = delete;

  // Covers the editor; `since`: when the loading began (uptime clock), now
  // when none.
  void start(std::optional<Nanoseconds> since);
  // Takes the cover, its skeleton and any failure down at once.
  void cancel();
  // Takes the cover off the loaded document; `initial`: the session's first
  // document, whose reveal the host hears of.
  void reveal(bool initial);
  void showFailure(const std::string& text, bool retryEnabled);

  // When the loading under the cover began; none while nothing loads.
  const std::optional<Nanoseconds>& started() const { return started_; }
  // A failure shows: the one showFailure put up, or a start-up failure
  // newer than the last the cover took down.
  bool failureShows() const;

 private:
  // Hides the failure and notes the start-up failure hidden with it.
  void hideFailure();

  EditorHostViews& views_;
  Executor& executor_;
  EditorLoadingCoverHost& host_;
  OneShotTimer skeleton_;
  // Moves with every start, cancel and reveal: a timer or fade of an
  // earlier one finds it changed.
  std::uint64_t generation_ = 0;
  std::optional<Nanoseconds> started_;
  bool failureShown_ = false;
  std::optional<std::string> failureCodeWhenHidden_;
  // Last: the skeleton timer and the fade find the cover gone.
  WeakPtrFactory<EditorLoadingCover> weakFactory_{this};
};

}  // namespace norvale
