#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/async/Task.h"
#include "features/account/rules/NoteEntryOutcome.h"
#include "features/notes/flows/OrdinaryNoteEntryProgress.h"
#include "features/session/rules/DelegateRecords.h"

namespace norvale {

class APIClient;
struct AccountState;
class NoteDocumentEnvironment;

// The ordinary note entry of the meeting activity: creates a note on the
// service and opens it, keeping the pending entry so that a retry after a
// lost or unreadable creation reply reuses the same request and key and
// never makes a second note. Also the currency checks of an entry and of
// its session owner.
//
// How far the entry got is the creation's own: the meeting activity and the
// lifecycle read it, and change it only by the named steps below.
//
// Main thread; the entry runs inside the caller's task. The creation reply
// is untrusted (checked by the entry operation); nothing is thrown.
class OrdinaryNoteCreation {
 public:
  explicit OrdinaryNoteCreation(std::unique_ptr<NoteDocumentEnvironment> environment);
  ~OrdinaryNoteCreation();

  // Runs one ordinary note entry for `owner` with `title`; `onAdvance` gets
  // the request generation the entry moved to; `current` is the caller's
  // own check. Starting a recording with an accepted meeting notice is not
  // part of this build.
  Task<NoteEntryOutcome> createOrdinaryNote(std::shared_ptr<APIClient> client, ActivityOwner owner,
                                            std::string title,
                                            std::function<void(std::int64_t)> onAdvance,
                                            std::function<bool()> current);
  // The note entered by `receipt` is still the open, current note.
  bool noteEntryCurrent(const NoteEntryReceipt& receipt, const APIClient& client,
                        bool allowNoteEdits);
  // `owner` still names the current session and the application is not
  // terminating.
  bool activityOwnerCurrent(const ActivityOwner& owner, const APIClient& client);
  // The same check against `account` for work that holds no entry.
  static bool activityOwnerCurrent(const AccountState& account, bool terminating,
                                   const ActivityOwner& owner, const APIClient& client);
  // Whether a recording may start on the meeting's recording flow; false:
  // no recording flow exists in this build.
  Task<bool> waitForActivityAudioAdmission(std::function<bool()> current);

  const OrdinaryNoteEntryProgress& progress() const { return progress_; }
  // The pending entry, its owner and generation are given up, and nothing
  // is left to resume.
  void forgetPendingEntry();
  // The request generation moved on elsewhere: an entry neither running nor
  // resumable is forgotten.
  void dropSettledEntry();

 private:
  // Test support (NoteEntryProgressForTesting.h) sets the progress up.
  friend OrdinaryNoteEntryProgress& noteEntryProgressForTesting(OrdinaryNoteCreation& creation);

  std::unique_ptr<NoteDocumentEnvironment> environment_;
  OrdinaryNoteEntryProgress progress_;
};

}  // namespace norvale
