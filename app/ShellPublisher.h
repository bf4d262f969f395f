#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/recording/flows/CapturePredicates.h"

namespace norvale {

class AppDelegate;
enum class ShellStateGroup;

// Publishes the whole shell state to the shell host in three steps, run in
// this order by the delegate after nearly every change and ten times a
// second:
// - `reconcile` brings the derived values and side panes up to date: the
//   shell context (its epoch), the home owner, the note selection, the
//   panes' obscured flags, the notice clearances, the recording panel's
//   opener binding. It is the only step that changes anything outside the
//   publisher.
// - `publish` reads: it puts the state together from stored values and
//   leaves the comparison with the last state to the host. It sees the
//   delegate read only, so a change made there does not compile; slots
//   that are dear to build and seldom change are kept (KeptSlot) with the
//   inputs, or the revisions their sources hand over (SlotRevision), they
//   were built from, and are rebuilt, compared and handed to the host only
//   when one moves. The rest of the state is kept the same way in groups
//   of the keys one source feeds (ShellStateGroup), so that a tick that
//   moved nothing compares generations only, and the host is handed only
//   the groups that changed.
// - `follow` brings what mirrors the published state along: the control
//   cursor mirrors and the summary menu.
//
// Main thread only; never throws; may be re-entered by a renderer failure
// reported from inside the host's publish.
class ShellPublisher {
 public:
  // What reconciling settled for the publication that follows it.
  struct Reconciled {
    // The recording flow's facts, read once: each reading builds the
    // recording's controls afresh.
    std::optional<AudioFlowFacts> flow;
    // The recording panel's opener binding, carried over to the new epoch.
    std::optional<std::map<std::string, std::int64_t>> rebind;
    nlohmann::json recordingProjection;
    // The open note's chat shows the recording notes in place of the
    // shell's footer.
    bool chatShowsNotes = false;
    // Read before an open panel without one was closed.
    std::optional<nlohmann::json> folderAction;
    std::optional<nlohmann::json> trashAction;
  };

  explicit ShellPublisher(AppDelegate& delegate);
  ~ShellPublisher();
  ShellPublisher(const ShellPublisher&) = delete;
  ShellPublisher& operator=(const ShellPublisher&) = delete;

  // None while a folder navigation commits or the shell projection is
  // suppressed: then there is nothing to publish.
  std::optional<Reconciled> reconcile(bool audioOwnedTransition);
  void publish(const Reconciled& reconciled) const;
  void follow();

  void refreshContext();
  void synchronizeCursors();
  void updateClearance();
  // The same with the recording flow's facts already read for this
  // publication.
  void updateClearance(const std::optional<AudioFlowFacts>& flow);
  // The shell's two login flags from the current state.
  nlohmann::json loginAvailability() const;

  // How many times each smaller group of the state was built for moved
  // sources (the reuse check's builds not counted).
  std::map<ShellStateGroup, std::uint64_t> groupBuildsForTesting() const;

 private:
  struct Kept;

  static void handOver(const AppDelegate& d, Kept& kept, const Reconciled& reconciled);

  AppDelegate& delegate_;
  std::unique_ptr<Kept> kept_;
};

}  // namespace norvale
