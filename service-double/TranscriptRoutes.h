#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's authoritative transcripts: per meeting, a revision and its
// utterances in transcript order, served in fixed pages of the request's
// "limit". A cursor names a page and the store's nonce ("c1.<page>.<nonce>");
// renewing the nonce makes every cursor handed out so far stale.
// Thread-safe: handlers use it on the serving thread, tests on their own.
class TranscriptStore {
 public:
  TranscriptStore();
  ~TranscriptStore();
  TranscriptStore(const TranscriptStore&) = delete;
  TranscriptStore& operator=(const TranscriptStore&) = delete;

  // Replaces the meeting's transcript: its revision and its utterances as
  // the service writes them (snake_case keys).
  void setTranscript(const std::string& meetingID, std::int64_t revision,
                     std::vector<nlohmann::json> utterances);
  // Adds utterances at the end, at the same revision.
  void appendUtterances(const std::string& meetingID, std::vector<nlohmann::json> utterances);
  // From now on every earlier cursor is answered 409 "CURSOR_STALE".
  void renewCursorNonce();
  // The next `count` reads of the meeting's transcript are refused with this
  // status and code.
  void refuseReads(const std::string& meetingID, int status, const std::string& code,
                   int count = 1);

  // The stored utterances of the meeting, in order.
  std::vector<nlohmann::json> utteranceRecords(const std::string& meetingID) const;
  std::int64_t revision(const std::string& meetingID) const;

  // `count` final utterances of one part each, one second apart from
  // utterance `first` on (ids, starts and part orders follow its number),
  // with ids of their own for each `seed`, for tests and seeds.
  static std::vector<nlohmann::json> utterances(int first, int count, int seed = 0);

 private:
  friend std::shared_ptr<TranscriptStore> installTranscriptRoutes(ServiceDouble&,
                                                                  std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, each answering only a request with a live bearer of `accounts`
// (401 "UNAUTHENTICATED" otherwise):
//   GET /v1/meetings/{id}/transcript?limit=1..200[&order=PART]
//       [&cursor=c1.<page>.<nonce> | &anchor_utterance_id=<uuid> | &edge=LATEST]
//       -> {"revision","utterances":[...],"next_cursor","previous_cursor",
//           "has_uncertain_audio"}
//   GET /v1/meetings/{id}/transcript?limit=1..3&order=PART&utterance_ids=a,b,c
//       -> the listed utterances that exist, in transcript order, no cursors
//   POST /v1/meetings/{id}/transcript-revisions  {"base_revision","edits":[8-key edits]}
//       -> {"meeting_id","revision","parts":[{"part_id","revision"}],"stale_note_ids":[]}
//       (REPLACE sets the text, SPEAKER the speaker, MERGE joins into the
//       first row, SPLIT makes two rows; each edited part's revision and the
//       transcript's go up by one). A base or part revision that is not the
//       current one gives 409 "EDIT_CONFLICT", a malformed body 400
//       "INVALID_REQUEST", a request without an idempotency key 400
//       "INVALID_REQUEST" (the double replays a repeated key's first reply).
// The first page without cursor, anchor or edge; the page holding the
// anchor; the last page for LATEST. A stale cursor gives 409
// "CURSOR_STALE", a malformed one 400 "INVALID_CURSOR", an unknown anchor
// 404 "NOT_FOUND". A meeting without a stored transcript reads as an empty
// one at revision 1.
std::shared_ptr<TranscriptStore> installTranscriptRoutes(ServiceDouble& service,
                                                         std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
