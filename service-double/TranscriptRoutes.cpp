/*
 * Keeps transcripts per meeting in memory and serves them over two routes: a paged read and an
 * all-or-nothing revision. Tests fill and inspect the store directly while the handlers work on
 * the same data, and one mutex in Impl guards all of it. A read picks its rows by id list, cursor,
 * anchor or edge, and the cursors it hands out carry the store's nonce. A revision goes through
 * revise(), which checks revisions, edits a copy of the rows and stores it only when every edit
 * succeeded.
 */
#include "service-double/TranscriptRoutes.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/UUID.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// One meeting's state. The refusal fields hold the error that the next refusalsLeft reads get
// instead of rows.
struct Transcript {
  std::int64_t revision = 1;
  std::vector<json> utterances;

  int refusalsLeft = 0;
  int refusalStatus = 0;
  std::string refusalCode;
};

// Parses both "limit" and a cursor's page. Only digits are taken, so signs and spaces fail, and at
// most six of them, so the value stays below 1000000 and cannot overflow. "12" goes 1, then 1 * 10
// + 2 = 12.
std::optional<std::size_t> pageNumber(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// Applies one revision request to `transcript`.
Reply revise(Transcript& transcript, const std::string& meeting, const Request& request) {
  const std::optional<std::string> key = request.header("Idempotency-Key");
  if (!key || key->empty()) return Reply::error(400, "INVALID_REQUEST");
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("base_revision") || !body.contains("edits") ||
      !body["edits"].is_array() || body["edits"].empty())
    return Reply::error(400, "INVALID_REQUEST");
  // Whoever edits must have seen the current revision; otherwise the request is refused before any
  // edit is looked at.
  if (body["base_revision"] != transcript.revision) return Reply::error(409, "EDIT_CONFLICT");
  // Edits work on this copy. An error return in the middle of the list drops it and leaves the
  // stored transcript as it was.
  std::vector<json> rows = transcript.utterances;
  // Searches the working copy, so each edit sees the result of those before it: a row merged away
  // earlier in the request is no longer found.
  auto rowAt = [&rows](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].value("id", "") == id) return i;
    return std::nullopt;
  };
  json parts = json::array();
  for (const json& edit : body["edits"]) {
    if (!edit.is_object() || edit.size() != 8 || !edit["utterance_ids"].is_array() ||
        edit["utterance_ids"].empty())
      return Reply::error(400, "INVALID_REQUEST");
    const std::string part = edit.value("part_id", "");
    std::vector<std::size_t> at;
    for (const json& id : edit["utterance_ids"]) {
      // An id that is not a string is treated like an unknown one and ends in the conflict below.
      const auto found = id.is_string() ? rowAt(id.get<std::string>()) : std::nullopt;
      if (!found || rows[*found].value("part_id", "") != part ||
          rows[*found]["part_revision"] != edit["part_revision"])
        return Reply::error(409, "EDIT_CONFLICT");
      at.push_back(*found);
    }
    const std::string action = edit.value("action", "");
    if (action == "REPLACE" && edit["text"].is_string()) {
      // Only the first listed row gets the new text.
      rows[at[0]]["text"] = edit["text"];
    } else if (action == "SPEAKER" && edit["speaker_key"].is_string()) {
      for (std::size_t i : at) {
        rows[i]["speaker_key"] = edit["speaker_key"];
        rows[i]["speaker_label"] = edit["speaker_key"];
      }
    } else if (action == "MERGE" && at.size() > 1) {
      std::string text;
      // Texts are joined with a newline, and none is put in front while the result is still empty.
      for (std::size_t i : at) text += (text.empty() ? "" : "\n") + rows[i].value("text", "");
      rows[at[0]]["text"] = text;
      // Read before the erasing below, while the last row is still there.
      rows[at[0]]["end_ms"] = rows[at.back()]["end_ms"];
      // Erases from the last listed row down and keeps the first. With ids in transcript order at
      // positions 2, 3 and 4, it removes 4, then 3, so the remaining positions stay right.
      for (std::size_t n = at.size(); n-- > 1;) rows.erase(rows.begin() + static_cast<long>(at[n]));
    } else if (action == "SPLIT" && edit["split_at_ms"].is_number_integer() &&
               edit["split_texts"].size() == 2) {
      // The second half starts as a copy of the row, so it keeps the part, source and speaker, and
      // gets an id of its own. A row from 1000 to 1800 split at 1500 becomes 1000 to 1500 and 1500
      // to 1800.
      json second = rows[at[0]];
      second["id"] = crypto::UUID::random().lowercaseString();
      second["start_ms"] = edit["split_at_ms"];
      second["text"] = edit["split_texts"][1];
      rows[at[0]]["end_ms"] = edit["split_at_ms"];
      rows[at[0]]["text"] = edit["split_texts"][0];
      rows.insert(rows.begin() + static_cast<long>(at[0]) + 1, second);
    } else {
      return Reply::error(400, "INVALID_REQUEST");
    }
    // The edit's part revision was found equal to the stored one above. A second edit of the same
    // part in one request must therefore name the raised number: 1 for the first, 2 for the
    // second.
    const std::int64_t next = edit["part_revision"].get<std::int64_t>() + 1;
    // Every row of the part moves on, including rows the edit did not name and the new half of a
    // split.
    for (json& row : rows)
      if (row.value("part_id", "") == part) row["part_revision"] = next;
    parts.push_back({{"part_id", part}, {"revision", next}});
  }
  transcript.utterances = std::move(rows);
  // Goes up once per request however many edits it held, while "parts" has one entry per edit.
  ++transcript.revision;
  return Reply::json(200, {{"meeting_id", meeting},
                           {"revision", transcript.revision},
                           {"parts", parts},
                           {"stale_note_ids", json::array()}});
}

}  // namespace

class TranscriptStore::Impl {
 public:
  std::mutex mutex;
  std::map<std::string, Transcript> transcripts;
  // Shared by all meetings, so renewing it makes the cursors of every transcript stale.
  int nonce = 1;
};

TranscriptStore::TranscriptStore() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as the unique_ptr needs to destroy it.
TranscriptStore::~TranscriptStore() = default;

void TranscriptStore::setTranscript(const std::string& meetingID, std::int64_t revision,
                                    std::vector<json> utterances) {
  std::lock_guard lock(impl_->mutex);
  // Creates the entry if the meeting is new. For a known one, refusals still pending stay in
  // place.
  Transcript& transcript = impl_->transcripts[meetingID];
  transcript.revision = revision;
  transcript.utterances = std::move(utterances);
}

void TranscriptStore::appendUtterances(const std::string& meetingID, std::vector<json> utterances) {
  std::lock_guard lock(impl_->mutex);
  // A meeting not seen before starts here at revision 1.
  Transcript& transcript = impl_->transcripts[meetingID];
  for (json& utterance : utterances) transcript.utterances.push_back(std::move(utterance));
}

void TranscriptStore::renewCursorNonce() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->nonce;
}

void TranscriptStore::refuseReads(const std::string& meetingID, int status, const std::string& code,
                                  int count) {
  std::lock_guard lock(impl_->mutex);
  Transcript& transcript = impl_->transcripts[meetingID];
  // Replaces an earlier refusal rather than adding to its count.
  transcript.refusalsLeft = count;
  transcript.refusalStatus = status;
  transcript.refusalCode = code;
}

std::vector<json> TranscriptStore::utteranceRecords(const std::string& meetingID) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->transcripts.find(meetingID);
  return found == impl_->transcripts.end() ? std::vector<json>{} : found->second.utterances;
}

std::int64_t TranscriptStore::revision(const std::string& meetingID) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->transcripts.find(meetingID);
  // Zero means no entry exists. A read through the route creates one, after which this answers 1.
  return found == impl_->transcripts.end() ? 0 : found->second.revision;
}

std::vector<json> TranscriptStore::utterances(int first, int count, int seed) {
  std::vector<json> out;
  for (int n = first; n < first + count; ++n) {
    char id[40];
    char part[40];
    // Seed 1 and n 10 give "00000001-0000-4000-8000-00000000000a"; the part id has 9000 in place
    // of 8000, so the two never coincide. Each takes 36 characters plus the terminator.
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", seed, n);
    std::snprintf(part, sizeof part, "%08x-0000-4000-9000-%012x", seed, n);
    out.push_back(json{{"id", id},
                       {"source", "MIC"},
                       {"text", "発言" + std::to_string(n)},
                       {"start_ms", n * 1000},
                       {"end_ms", n * 1000 + 800},
                       {"part_id", part},
                       {"part_revision", 1},
                       {"final", true},
                       {"speaker_key", nullptr},
                       {"speaker_label", "話者1"},
                       {"part_order", n}});
  }
  return out;
}

std::shared_ptr<TranscriptStore> installTranscriptRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts) {
  // Both handlers hold a share of the store, so it lives as long as either the routes or the
  // caller needs it.
  auto store = std::make_shared<TranscriptStore>();
  service.route("GET", "/v1/meetings/{id}/transcript", [store, accounts](const Request& request) {
    // Comes before the refusal count, so a request without a valid session does not use up a
    // planned refusal.
    if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
    TranscriptStore::Impl& impl = *store->impl_;
    std::lock_guard lock(impl.mutex);
    // A meeting nobody transcribed yet reads as an empty transcript, as the
    // service answers for a new note.
    Transcript& transcript = impl.transcripts[request.pathParams.at("id")];
    // Comes before the query is checked, so even a malformed read uses up one refusal.
    if (transcript.refusalsLeft > 0) {
      --transcript.refusalsLeft;
      return Reply::error(transcript.refusalStatus, transcript.refusalCode);
    }
    const auto query = [&](const char* name) -> std::optional<std::string> {
      const auto item = request.query.find(name);
      if (item == request.query.end()) return std::nullopt;
      return item->second;
    };
    // A missing limit becomes an empty text, which pageNumber() rejects, so it is answered 400
    // like a malformed one.
    const std::optional<std::size_t> limit = pageNumber(query("limit").value_or(""));
    // Part order is the only order; a read that does not name it (the
    // summary side's, which only wants the revision) gets it.
    if (!limit || *limit < 1 || *limit > 200 || query("order").value_or("PART") != "PART")
      return Reply::error(400, "INVALID_REQUEST");
    if (const auto listed = query("utterance_ids")) {
      // A set, so an id listed twice counts once against the limit.
      std::set<std::string> wanted;
      std::size_t from = 0;
      // For "a,b" the first round takes "a" and moves to 2, the second takes "b" up to the end at
      // 3 and moves to 4, which ends the loop.
      while (from <= listed->size()) {
        const std::size_t comma = std::min(listed->find(',', from), listed->size());
        wanted.insert(listed->substr(from, comma - from));
        from = comma + 1;
      }
      if (wanted.size() > *limit) return Reply::error(400, "INVALID_REQUEST");
      json rows = json::array();
      // Walks the stored rows rather than the list, which gives transcript order and skips unknown
      // ids.
      for (const json& utterance : transcript.utterances)
        if (wanted.contains(utterance.value("id", ""))) rows.push_back(utterance);
      return Reply::json(200, {{"revision", transcript.revision},
                               {"utterances", rows},
                               {"next_cursor", nullptr},
                               {"previous_cursor", nullptr},
                               {"has_uncertain_audio", false}});
    }
    const std::size_t count = transcript.utterances.size();
    // Rounds up: 5 rows at limit 2 give (5 + 1) / 2 = 3 pages. An empty transcript counts as one
    // page, so page 0 always exists.
    const std::size_t pages = count == 0 ? 1 : (count + *limit - 1) / *limit;
    std::size_t page = 0;
    // A cursor wins over an anchor, and an anchor over an edge, when a request names several.
    if (const auto cursor = query("cursor")) {
      // "c1.<page>.<nonce>"
      const std::size_t dot = cursor->find('.', 3);
      if (!cursor->starts_with("c1.") || dot == std::string::npos)
        return Reply::error(400, "INVALID_CURSOR");
      // In "c1.4.1" the second dot is at 4, so the page is the one character from 3 on. Its range
      // is checked before the nonce, so a page past the end is invalid even in a stale cursor.
      const auto number = pageNumber(cursor->substr(3, dot - 3));
      if (!number || *number >= pages) return Reply::error(400, "INVALID_CURSOR");
      if (cursor->substr(dot + 1) != std::to_string(impl.nonce))
        return Reply::error(409, "CURSOR_STALE");
      page = *number;
    } else if (const auto anchor = query("anchor_utterance_id")) {
      std::optional<std::size_t> at;
      for (std::size_t i = 0; i < count && !at; ++i)
        if (transcript.utterances[i].value("id", "") == *anchor) at = i;
      if (!at) return Reply::error(404, "NOT_FOUND");
      // Whole division finds the page: row 5 at limit 2 is on page 2, which holds rows 4 and 5.
      page = *at / *limit;
    } else if (const auto edge = query("edge")) {
      if (*edge != "LATEST") return Reply::error(400, "INVALID_REQUEST");
      page = pages - 1;
    }
    json rows = json::array();
    // The last page may be short: with 5 rows and limit 2, page 2 ends at 5 instead of 6.
    for (std::size_t i = page * *limit; i < std::min(count, (page + 1) * *limit); ++i)
      rows.push_back(transcript.utterances[i]);
    // The cursor does not record the limit, so following it with another limit lands on different
    // rows.
    const auto cursorOf = [&](std::size_t number) {
      return "c1." + std::to_string(number) + "." + std::to_string(impl.nonce);
    };
    return Reply::json(200, {{"revision", transcript.revision},
                             {"utterances", rows},
                             {"next_cursor", page + 1 < pages ? json(cursorOf(page + 1)) : json()},
                             {"previous_cursor", page > 0 ? json(cursorOf(page - 1)) : json()},
                             {"has_uncertain_audio", false}});
  });
  service.route("POST", "/v1/meetings/{id}/transcript-revisions",
                [store, accounts](const Request& request) {
                  if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
                  TranscriptStore::Impl& impl = *store->impl_;
                  // Held through revise(), so no other request can change the revision between its
                  // check and its increase.
                  std::lock_guard lock(impl.mutex);
                  const std::string meeting = request.pathParams.at("id");
                  // Looks up without creating, unlike the read above, so a meeting with no entry
                  // is answered 404.
                  const auto found = impl.transcripts.find(meeting);
                  if (found == impl.transcripts.end()) return Reply::error(404, "NOT_FOUND");
                  return revise(found->second, meeting, request);
                });
  return store;
}

}  // namespace norvale::servicedouble
