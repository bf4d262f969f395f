#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"

namespace norvale {

class APIClient;
class RecordingEnvironment;
class EndSummaryFlow;

// Writes a recording's summary into the open note on the application's
// side: it takes the editor's summary slot, makes the shell page inert, lets
// the recording coordinator apply the candidate under a check run right
// before the request leaves, reloads the generated note and waits until the
// editor shows it, tells the coordinator how it went, and always gives the
// slot back and lets the pages become live again.
//
// Between every two steps the whole context the attempt started from is
// checked again (the same window, editor, shell, recording flow and panel,
// session, user, workspace, note, note kind and shell context; nothing in
// front of the note); the first failed check ends the attempt quietly and
// the coordinator keeps its candidate. One attempt runs at a time
// (RecordingFlows::beginSummaryApplication); an older attempt never clears a
// newer one's state.
//
// Main thread only. Holds the environment, flow and client weakly; everything
// remembered is compared by identity and never dereferenced without the
// check.
class EndedSummaryGlue {
 public:
  struct Target {
    std::weak_ptr<EndSummaryFlow> flow;
    std::weak_ptr<APIClient> client;
    std::string meetingID;
    std::int64_t generation = 0;
    // Called when an attempt starts: remembers the recording side as it is
    // (the owner's flow, binding and panel) and answers later whether it is
    // unchanged, with the panel (when there is one) on its recording details.
    std::function<std::function<bool()>()> rememberRecording;
    // Whether the note still holds exactly the raw notes the summary was
    // generated from (by operation); empty: no such proof can be given.
    std::function<bool(const std::string& operation)> enhanceInputCurrent;
  };

  EndedSummaryGlue() = delete;

  // Returns when the attempt has ended; the outcome goes to the flow.
  static Task<void> applyEndedSummary(WeakPtr<RecordingEnvironment> environment,
                                      EndSummaryCandidate candidate, Target target);
  // After the panel's own apply: reloads the generated note unless the user
  // is in the middle of editing it. Returns at once; the reload runs in a
  // task of the environment.
  static void reloadAppliedSummary(RecordingEnvironment& environment, std::string meetingID,
                                   std::int64_t generation, std::weak_ptr<APIClient> client,
                                   std::optional<std::int64_t> summaryRevision);

  static constexpr char kDeferred[] =
      "要約ができました。ノートへの反映前に、編集中の内容を確認してください。";
  static constexpr char kReloading[] = "反映した要約を読み込んでいます…";
};

}  // namespace norvale
