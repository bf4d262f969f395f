#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale::servicedouble {

class ChatStore;
class MeetingStore;
class ServiceDouble;
class SessionAccounts;

// The double's note rewrites. A note-chat question (one with "note_context")
// that asks to tidy or rewrite ("整え", "書き換") gets an answer carrying an
// AVAILABLE intent. The intent's target is reserved with a lease (30 s), a
// candidate job runs QUEUED → RUNNING → SUCCEEDED over its first reads, and
// the candidate proposes a canned edit: every paragraph of the target gains
// "（改稿）". Applying saves it as the next revision of the note; undo and
// redo swap the note's blocks back and forth, each as a new revision.
// Content hashes are SHA-256 of the canonical JSON of the note's block
// objects (without their versions), as the editor page computes them.
// Thread-safe: handlers use it on the serving thread, tests on their own.
class RewriteStore {
 public:
  RewriteStore();
  ~RewriteStore();
  RewriteStore(const RewriteStore&) = delete;
  RewriteStore& operator=(const RewriteStore&) = delete;

  // How many applies and history steps changed the note (replays of a key
  // not counted).
  int applies() const;
  int historySteps() const;
  // The intent record, none when unknown.
  std::optional<nlohmann::json> intent(const std::string& id) const;
  // How many reads a candidate job takes to succeed (default 2).
  void setJobReads(int reads);

  struct Impl;

 private:
  friend std::shared_ptr<RewriteStore> installRewriteRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>,
                                                            std::shared_ptr<MeetingStore>,
                                                            ChatStore&);
  std::unique_ptr<Impl> impl_;
};

// POST /v1/chat/rewrite-intents/{iid}/target-lease and …/cancel,
// POST /v1/chat/rewrite-candidates, GET /v1/chat/rewrite-candidates/{cid},
// POST …/{cid}/apply and …/{cid}/history; rewrite jobs on GET /v1/jobs/{id}
// (other jobs are handed on to the route installed before). Install after
// the chat routes.
std::shared_ptr<RewriteStore> installRewriteRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings,
                                                   ChatStore& chat);

}  // namespace norvale::servicedouble
