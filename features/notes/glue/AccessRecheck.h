#pragma once

#include <exception>
#include <memory>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class APIClient;
class NoteDocumentEnvironment;
class NoteDocumentOwner;
struct ReplyMemo;

// Reconciles the open note with the service once a second: re-reads the
// meeting record, applies lost rights (recording, management, editing),
// adopts newer metadata, and hands a newer server copy of the note to the
// editor. At most one check runs at a time (NoteState::polling); a check
// whose session or editor binding changed while it waited has no effect.
//
// Main thread; the check is awaited by the one-second timer. Replies are
// untrusted and checked before use.
class AccessRecheck {
 public:
  AccessRecheck(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  Task<void> checkAccess();

 private:
  Task<void> run(std::weak_ptr<APIClient> client, std::string meetingID, std::string session);
  bool unchanged(const std::weak_ptr<APIClient>& client, const std::string& session);
  void failed(std::exception_ptr error);

  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
  // The last note reply of the bound editor session, so that an unchanged
  // note (the usual case) is not parsed again each second.
  std::string memoSession_;
  std::shared_ptr<ReplyMemo> noteMemo_;
};

}  // namespace norvale
