#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;
struct Request;

// The double's meetings and their two notes. Each meeting is stored as its
// twenty-key record and one canonical note per kind ("RAW", "ENHANCED");
// what a user sees of it (rights, "can_manage") is per user: the author
// has every right unless a test set others with setAccess(), and a user
// without rights gets 404 NOT_FOUND. Ids are canonical lower-case UUIDs.
// Thread-safe: handlers use it on the serving thread, tests on their own.
class MeetingStore {
 public:
  MeetingStore();
  ~MeetingStore();
  MeetingStore(const MeetingStore&) = delete;
  MeetingStore& operator=(const MeetingStore&) = delete;

  // A user may create notes in `workspace`.
  void allowWorkspace(const std::string& user, const std::string& workspace);
  // A meeting of `workspace` by `author` with empty notes (revision 0, order
  // version 0); its id.
  std::string addMeeting(const std::string& workspace, const std::string& author,
                         const std::string& title);
  // The same under a given id (a canonical lower-case UUID not in use), for
  // seeds whose ids are known in advance.
  std::string addMeeting(const std::string& workspace, const std::string& author,
                         const std::string& title, const std::string& id);
  // Replaces a note; nothing when the meeting or kind is unknown.
  void setNote(const std::string& meetingID, const std::string& kind, nlohmann::json note);
  std::optional<nlohmann::json> note(const std::string& meetingID, const std::string& kind) const;
  // The stored record as `user` would read it.
  std::optional<nlohmann::json> meeting(const std::string& meetingID,
                                        const std::string& user) const;
  // A change by another writer: the first block's text gains " (更新)" and
  // its version and the note's revision go up by one; an empty note gets a
  // first paragraph instead (the order version goes up too).
  void bumpNote(const std::string& meetingID, const std::string& kind);
  // What `user` may do with the meeting, as the record's "effective_access"
  // and "can_manage" show it.
  void setAccess(const std::string& meetingID, const std::string& user,
                 nlohmann::json effectiveAccess, bool canManage);
  // Overwrites these keys of the stored record (of its twenty: a seed's
  // dates, zone, author name or lifecycle); keys it does not have are
  // ignored. False when the meeting is unknown.
  bool setRecordFields(const std::string& meetingID, const nlohmann::json& fields);
  // Answers GET /v1/meetings with scope_kind=FOLDER: `scope` gives the
  // folders a folder's list covers (the folder alone, or with those below
  // it); a note is listed when its "folder_ids" names one of them. Called
  // with the store's lock held: it must not call back into the store.
  void setFolderScope(
      std::function<std::set<std::string>(const std::string& folder, bool descendants)> scope);
  // Every request for the meeting (record and notes, read and write) is
  // refused with this status and code from now on.
  void deny(const std::string& meetingID, int status, const std::string& code);
  // The capture routes' change of the audio policy: sets "audio_policy"
  // (the version moves on when it changes) and, with `lock`, fixes it the
  // first time ("audio_policy_locked_at"). False when the meeting is unknown.
  bool setAudioPolicy(const std::string& meetingID, const std::string& policy, bool lock);
  // How many meetings POST /v1/meetings created.
  int createCount() const;

  // A note of `meetingID` and `kind` with `blocks` paragraphs of about 2 KiB
  // each (a 1,000-block note is about 2 MiB), for benchmarks.
  static nlohmann::json largeNote(const std::string& meetingID, const std::string& kind,
                                  int blocks);

 private:
  friend std::shared_ptr<MeetingStore> installMeetingRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs the meeting and note endpoints over `store`, each answering only
// a request that carries a live bearer of `accounts`:
//   POST  /v1/meetings                     {"workspace_id","title"} -> M
//   GET   /v1/meetings?workspace_id&view&scope_kind=WORKSPACE&limit=50[&cursor]
//   GET   /v1/meetings?workspace_id&view&scope_kind=FOLDER&scope_id&limit=50
//                      [&folder_membership=DIRECT|DESCENDANTS][&cursor]
//                                          -> {"items": [M...], "next_cursor"}
//   GET   /v1/meetings/{id}                -> M
//   POST  /v1/search                       {"workspace_id","query","scope","filters",
//                                           "cursor","limit": 50,"view","group_by"}
//                                          -> {"items": [hit...], "next_cursor"}
//   POST  /v1/meetings/{id}/lifecycle      {"action": "TRASH"|"RESTORE",
//                                           "expected_version","confirmation_token": null}
//                                          -> {"meeting_id","version","state","job_id",
//                                              "device_stop_state"}
//   PATCH /v1/meetings/{id}                {"expected_version","title"} -> M
//   GET   /v1/meetings/{id}/notes/{kind}   -> N
//   PATCH /v1/meetings/{id}/notes/{kind}   {"base_revision","base_order_version",
//                                           "block_operations"} -> N
// Writes replay by Idempotency-Key (the double's store), so a retried
// creation never makes a second note.
std::shared_ptr<MeetingStore> installMeetingRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
