/*
 * Plays the service side of rewriting a note from chat, with a fixed text marker in place of a
 * real rewrite. A chat question creates an intent, a short lease pins the note's version and the
 * target blocks, and a candidate request computes the edits at once behind a job that reports
 * success after a set number of reads. Applying the candidate writes the note back to the
 * MeetingStore, and history steps then undo or redo it. All of this state sits in one Impl under
 * one mutex, which a route holds from its checks to its write. Lifetimes are judged by the steady
 * clock, while the expires_at texts come from the wall clock.
 */
#include "service-double/RewriteRoutes.h"

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/crypto/Sha256.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "service-double/ChatRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

using json = nlohmann::json;
using route_helpers::canonicalUUID;
using route_helpers::exactKeys;
using route_helpers::newID;
using Clock = std::chrono::steady_clock;

namespace {

// Lifetimes in milliseconds: five minutes for an intent, thirty seconds for a lease, ten minutes
// for a candidate. They also go out to the client as remaining_ms.
constexpr std::int64_t kIntentLifeMS = 300000;
constexpr std::int64_t kLeaseLifeMS = 30000;
constexpr std::int64_t kCandidateLifeMS = 600000;
const std::string kEdit = "（改稿）";

// Works in whole seconds, so 30000 ms becomes 30 s and a remainder below a second is dropped. The
// text is for the client to read; no expiry check here uses it.
std::string timeAfter(std::int64_t ms) {
  const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Stops at zero, so callers can test for expiry with == 0: a lease made 31000 ms ago with a life
// of 30000 gives 0, not -1000. The steady clock keeps changes of the system time out of it.
std::int64_t remaining(Clock::time_point from, std::int64_t lifeMS) {
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  return std::max<std::int64_t>(0, lifeMS - spent);
}

// A plain substring test: either stem anywhere in the question is enough, whatever ending follows
// it.
bool asksForRewrite(const std::string& question) {
  return question.find("整え") != std::string::npos || question.find("書き換") != std::string::npos;
}

// The block objects of a note without their versions: what the content
// hash covers.
json contentOf(const json& blocks) {
  json content = json::array();
  for (const json& entry : blocks) content.push_back(entry["block"]);
  return content;
}

// Leaving versions out means that an undo, which raises block versions but restores the blocks,
// gives the same hash as before the apply. The canonical form keeps the order of object keys from
// mattering.
std::string contentHash(const json& blocks) {
  return crypto::sha256Hex(canonicalJSONData(contentOf(blocks)));
}

// The ids of the note's blocks the target covers, in note order.
std::vector<std::string> targetBlocks(const json& note, const json& target) {
  std::vector<std::string> ids;
  for (const json& entry : note["blocks"]) ids.push_back(entry["block"]["id"]);
  if (target["mode"] == "WHOLE_NOTE") return ids;
  const auto at = [&ids](const json& point) {
    return std::find(ids.begin(), ids.end(), point["block_id"].get<std::string>()) - ids.begin();
  };
  // Anchor and focus may come in either order. With blocks A, B, C, an anchor at C and a focus at
  // B give 2 and 1, which are swapped to 1 and 2 and yield B and C.
  auto first = at(target["anchor"]);
  auto last = at(target["focus"]);
  if (first > last) std::swap(first, last);
  // An unknown id gets the index ids.size(). After the swap the larger index is in last, so this
  // one check catches an unknown anchor as well as an unknown focus.
  if (last >= static_cast<std::ptrdiff_t>(ids.size())) return {};
  return {ids.begin() + first, ids.begin() + last + 1};
}

// The edited block, or none when the block is not a paragraph with text.
std::optional<json> edited(const json& block) {
  if (block["kind"] != "PARAGRAPH" || block["inlines"].empty()) return std::nullopt;
  json changed = block;
  json& last = changed["inlines"].back();
  // Unmarked final text is extended in place. If the last inline carries marks, the marker goes
  // into a new unmarked inline, so that formatting such as a link does not spread over it.
  if (last["marks"].empty())
    last["text"] = last["text"].get<std::string>() + kEdit;
  else
    changed["inlines"].push_back({{"text", kEdit}, {"marks", json::array()}, {"href", nullptr}});
  return changed;
}

}  // namespace

// The state behind the routes. The helper methods take no lock themselves and expect the caller to
// hold mutex. Nothing erases entries, so an id stored in one map can be looked up in another for
// as long as the store lives.
struct RewriteStore::Impl {
  // The remaining_ms inside record is just its starting value; intentRecord works out the current
  // one from created. The user decides who may see the intent and the candidates made from it.
  struct Intent {
    json record;
    std::string user;
    Clock::time_point created;
  };
  // Remembers which blocks were aimed at and the note's revision and order version at that moment.
  // The candidate route compares both again, so edits are never computed on a note that moved
  // after the lease.
  struct Lease {
    std::string intent;
    json target;
    std::int64_t revision = 0;
    std::int64_t orderVersion = 0;
    Clock::time_point created;
  };
  struct Job {
    json record;
    // Counts polls of the job; this number, not time, moves the job forward.
    int reads = 0;
  };
  struct Candidate {
    json record;  // without "remaining_ms"
    Clock::time_point created;
    // The block ids it changes, in note order, and their edited blocks.
    std::vector<std::string> changed;
    // The note it was made for.
    json source;
    // Keyed by id for lookup, which loses the note order; that is why changed keeps the ids in a
    // list as well.
    std::map<std::string, json> edits;
    // Once applied: the note's blocks before and after, and where the
    // history stands ("APPLIED" or "UNDONE").
    std::optional<json> before;
    // Also serves as the sign that the candidate was applied: while it is empty, history steps are
    // refused, and once it is set, a second apply is.
    std::optional<json> after;
    std::string historyState;
    // Stays 1 through the apply and rises with each history step, so an undo leaves 2 and a redo
    // after it 3. A step must name the current value, which stops a repeated or outdated request.
    std::int64_t historyVersion = 1;
  };
  mutable std::mutex mutex;
  std::shared_ptr<MeetingStore> meetings;
  std::map<std::string, Intent> intents;
  std::map<std::string, Lease> leases;
  std::map<std::string, Job> jobs;
  std::map<std::string, Candidate> candidates;
  std::map<std::string, std::string> jobCandidates;
  // The read on which a job succeeds. With 2 the reads give QUEUED, SUCCEEDED; with 3 they give
  // QUEUED, RUNNING, SUCCEEDED; with 1 the first read already succeeds.
  int jobReads = 2;
  int applies = 0;
  int historySteps = 0;

  // Returns a copy with the time left as of now. An intent that was canceled or consumed reports 0
  // at once, however young it is.
  json intentRecord(const Intent& intent) const {
    json record = intent.record;
    record["remaining_ms"] =
        record["state"] == "AVAILABLE" ? remaining(intent.created, kIntentLifeMS) : 0;
    return record;
  }

  json candidateRecord(const Candidate& candidate) const {
    json record = candidate.record;
    record["remaining_ms"] = remaining(candidate.created, kCandidateLifeMS);
    return record;
  }

  // The proposal with only `chosen` (all when none) of the changed blocks.
  json proposal(const Candidate& candidate, const json& note,
                const std::optional<std::set<std::string>>& chosen) const {
    // Starts from the whole note, so blocks without an edit, or not chosen, appear unchanged.
    // Block versions and the revision stay as they are too, since this is a preview and not a
    // saved note.
    json proposed = note;
    for (json& entry : proposed["blocks"]) {
      const std::string id = entry["block"]["id"];
      auto edit = candidate.edits.find(id);
      if (edit == candidate.edits.end() || (chosen && !chosen->contains(id))) continue;
      entry["block"] = edit->second;
    }
    return proposed;
  }
};

RewriteStore::RewriteStore() : impl_(std::make_unique<Impl>()) {}
RewriteStore::~RewriteStore() = default;

int RewriteStore::applies() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->applies;
}

int RewriteStore::historySteps() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->historySteps;
}

// Returns a snapshot, with the time left worked out for this call; an unknown id gives none. No
// user is asked for, unlike on the routes.
std::optional<json> RewriteStore::intent(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->intents.find(id);
  if (found == impl_->intents.end()) return std::nullopt;
  return impl_->intentRecord(found->second);
}

// Jobs already queued follow the new value too, because it is read at each poll and not stored in
// the job.
void RewriteStore::setJobReads(int reads) {
  std::lock_guard lock(impl_->mutex);
  impl_->jobReads = reads;
}

// Call this after the route for other jobs is installed, because the handler found for GET
// /v1/jobs/{id} at this moment is the one that other job ids are passed on to.
std::shared_ptr<RewriteStore> installRewriteRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings,
                                                   ChatStore& chat) {
  auto store = std::make_shared<RewriteStore>();
  store->impl_->meetings = meetings;
  using Handle = std::function<Reply(RewriteStore::Impl&, const std::string& user, const Request&,
                                     const json& body)>;
  // Wraps a handle with the checks its routes share, in a fixed order: bearer first, then for a
  // POST the body and the presence of an idempotency key, then the lock. A GET handle receives an
  // empty object as body. The inner lambda copies what it needs, so nothing registered refers to
  // this local helper.
  const auto route = [&service, store, accounts](std::string method, std::string path,
                                                 Handle handle) {
    service.route(method, path, [store, accounts, handle, method](const Request& request) {
      const std::optional<std::string> user = accounts->userOf(request);
      if (!user) return Reply::error(401, "UNAUTHENTICATED");
      json body = json::object();
      if (method == "POST") {
        try {
          body = StrictJSON::parse(request.body, 1 << 20);
        } catch (...) {
          return Reply::error(400, "INVALID_REQUEST");
        }
        if (!body.is_object() || !request.header("Idempotency-Key"))
          return Reply::error(400, "INVALID_REQUEST");
      }
      RewriteStore::Impl& impl = *store->impl_;
      // Held for the whole handle, so no other rewrite request can come between its version checks
      // and its write. A handle must not call the public RewriteStore methods, which lock the same
      // non-recursive mutex.
      std::lock_guard lock(impl.mutex);
      return handle(impl, *user, request, body);
    });
  };

  // The chat store gets a weak pointer, so this callback does not keep the RewriteStore alive.
  // Returning none means that the question leads to no rewrite.
  chat.makeRewriteIntentsWith([weak = std::weak_ptr<RewriteStore>(store)](
                                  const std::string& user, const json& context,
                                  const std::string& question, const std::string& questionID,
                                  const std::string& jobID) -> std::optional<json> {
    auto held = weak.lock();
    // The lookups default to null, so a context without meeting_id or kind fails these tests
    // instead of throwing. The question is tested before the context is looked at.
    if (!held || !asksForRewrite(question) || !context.is_object() ||
        !canonicalUUID(context.value("meeting_id", json())) ||
        !(context.value("kind", json()) == "RAW" || context.value("kind", json()) == "ENHANCED"))
      return std::nullopt;
    RewriteStore::Impl& impl = *held->impl_;
    std::lock_guard lock(impl.mutex);
    const std::string id = newID();
    // The version starts at 1 and rises when a candidate is made or the intent is canceled. The
    // rewrite_job_id stays null until a candidate request names a job.
    RewriteStore::Impl::Intent intent{{{"id", id},
                                       {"version", 1},
                                       {"meeting_id", context["meeting_id"]},
                                       {"kind", context["kind"]},
                                       {"request_message_id", questionID},
                                       {"chat_job_id", jobID},
                                       {"state", "AVAILABLE"},
                                       {"expires_at", timeAfter(kIntentLifeMS)},
                                       {"remaining_ms", kIntentLifeMS},
                                       {"rewrite_job_id", nullptr}},
                                      user,
                                      Clock::now()};
    impl.intents[id] = intent;
    return impl.intentRecord(intent);
  });

  route("POST", "/v1/chat/rewrite-intents/{iid}/target-lease",
        [](RewriteStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          // Another user's intent gets the same 404 as an unknown one, so the reply does not
          // reveal that it exists.
          auto found = impl.intents.find(request.pathParams.at("iid"));
          if (found == impl.intents.end() || found->second.user != user)
            return Reply::error(404, "NOT_FOUND");
          if (!exactKeys(body,
                         {"expected_intent_version", "meeting_id", "kind", "expected_note_revision",
                          "expected_order_version", "target"},
                         {}))
            return Reply::error(400, "INVALID_REQUEST");
          const json intent = impl.intentRecord(found->second);
          // The time left is worked out on this copy, because the stored state still says
          // AVAILABLE after the five minutes have passed.
          if (intent["state"] != "AVAILABLE" || intent["remaining_ms"] == 0)
            return Reply::error(409, "REWRITE_INTENT_EXPIRED");
          if (body["expected_intent_version"] != intent["version"])
            return Reply::error(409, "VERSION_CONFLICT");
          if (body["meeting_id"] != intent["meeting_id"] || body["kind"] != intent["kind"])
            return Reply::error(400, "INVALID_REQUEST");
          const std::optional<json> note =
              impl.meetings->note(intent["meeting_id"], intent["kind"]);
          if (!note) return Reply::error(404, "NOT_FOUND");
          // The client must have seen the note as it stands. If its revision is 4 and the request
          // says 3, the chosen blocks may no longer be what the user saw, so the lease is refused.
          if (body["expected_note_revision"] != (*note)["revision"] ||
              body["expected_order_version"] != (*note)["order_version"])
            return Reply::error(409, "REWRITE_TARGET_CHANGED");
          const json& target = body["target"];
          // The order matters: targetBlocks reads the mode and then the range ends, so it runs
          // last, on an object whose mode is known.
          if (!target.is_object() || !target.contains("mode") ||
              (target["mode"] != "WHOLE_NOTE" && target["mode"] != "RANGE") ||
              targetBlocks(*note, target).empty())
            return Reply::error(400, "INVALID_REQUEST");
          const std::string id = newID();
          // Taking a lease does not raise the intent's version, so a client whose lease ran out
          // can take another with the same expected_intent_version.
          impl.leases[id] = {found->first, target, body["expected_note_revision"],
                             body["expected_order_version"], Clock::now()};
          return Reply::json(200, {{"id", id},
                                   {"intent_id", found->first},
                                   {"intent_version", intent["version"]},
                                   {"meeting_id", intent["meeting_id"]},
                                   {"kind", intent["kind"]},
                                   {"expected_note_revision", body["expected_note_revision"]},
                                   {"expected_order_version", body["expected_order_version"]},
                                   {"target", target},
                                   {"expires_at", timeAfter(kLeaseLifeMS)},
                                   {"remaining_ms", kLeaseLifeMS}});
        });

  route("POST", "/v1/chat/rewrite-intents/{iid}/cancel",
        [](RewriteStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          auto found = impl.intents.find(request.pathParams.at("iid"));
          if (found == impl.intents.end() || found->second.user != user)
            return Reply::error(404, "NOT_FOUND");
          if (!exactKeys(body, {"expected_version"}, {}))
            return Reply::error(400, "INVALID_REQUEST");
          json& record = found->second.record;
          // The version is compared before the state. After canceling at version 1 the record
          // stands at 2, so the same request under a new key gets VERSION_CONFLICT, while one that
          // names 2 gets REWRITE_ALREADY_APPLIED.
          if (body["expected_version"] != record["version"])
            return Reply::error(409, "VERSION_CONFLICT");
          if (record["state"] != "AVAILABLE") return Reply::error(409, "REWRITE_ALREADY_APPLIED");
          record["state"] = "CANCELED";
          record["version"] = record["version"].get<std::int64_t>() + 1;
          if (record["rewrite_job_id"].is_string()) {
            auto job = impl.jobs.find(record["rewrite_job_id"]);
            // A job that already reported success keeps that state. One still queued or running
            // becomes CANCELED, and later polls leave it so.
            if (job != impl.jobs.end() && job->second.record["state"] != "SUCCEEDED") {
              job->second.record["state"] = "CANCELED";
              job->second.record["version"] = job->second.record["version"].get<int>() + 1;
            }
          }
          return Reply::json(200, impl.intentRecord(found->second));
        });

  route("POST", "/v1/chat/rewrite-candidates",
        [](RewriteStore::Impl& impl, const std::string& user, const Request&, const json& body) {
          // The string tests at the end are needed because both ids are used as map keys right
          // after, and converting another JSON type to a string would throw.
          if (!exactKeys(body,
                         {"intent_id", "expected_intent_version", "target_lease_id", "targeted",
                          "bulk_review"},
                         {}) ||
              body["targeted"] != true || body["bulk_review"] != true ||
              !body["intent_id"].is_string() || !body["target_lease_id"].is_string())
            return Reply::error(400, "INVALID_REQUEST");
          auto intent = impl.intents.find(body["intent_id"]);
          auto lease = impl.leases.find(body["target_lease_id"]);
          // The lease must belong to this very intent. One taken for another intent is treated as
          // not found, even if the same user holds both.
          if (intent == impl.intents.end() || intent->second.user != user ||
              lease == impl.leases.end() || lease->second.intent != intent->first)
            return Reply::error(404, "NOT_FOUND");
          if (remaining(lease->second.created, kLeaseLifeMS) == 0)
            return Reply::error(409, "REWRITE_TARGET_LEASE_EXPIRED");
          json& record = intent->second.record;
          if (record["state"] != "AVAILABLE") return Reply::error(409, "REWRITE_INTENT_EXPIRED");
          if (body["expected_intent_version"] != record["version"])
            return Reply::error(409, "VERSION_CONFLICT");
          const std::optional<json> note =
              impl.meetings->note(record["meeting_id"], record["kind"]);
          // The lease lives for up to thirty seconds and the note can change meanwhile, so its
          // current versions are compared with the leased ones before any edit is computed.
          if (!note || (*note)["revision"] != lease->second.revision ||
              (*note)["order_version"] != lease->second.orderVersion)
            return Reply::error(409, "REWRITE_TARGET_CHANGED");

          // The job makes its candidate now; the client sees it once the
          // job has succeeded.
          RewriteStore::Impl::Candidate candidate;
          const std::vector<std::string> covered = targetBlocks(*note, lease->second.target);
          // Walking the note instead of the covered ids gives changed its note order. Covered
          // blocks that edited() declines are left out: a range of one heading and one paragraph
          // with text makes a single operation.
          for (const json& entry : (*note)["blocks"]) {
            const std::string id = entry["block"]["id"];
            if (std::find(covered.begin(), covered.end(), id) == covered.end()) continue;
            if (std::optional<json> changed = edited(entry["block"])) {
              candidate.changed.push_back(id);
              candidate.edits[id] = *changed;
            }
          }
          const std::string jobID = newID();
          const std::string candidateID = newID();
          // The intent stays AVAILABLE but moves from version 1 to 2, for example, so a second
          // candidate request must name the new version. The reply carries it.
          record["version"] = record["version"].get<std::int64_t>() + 1;
          record["rewrite_job_id"] = jobID;
          candidate.created = Clock::now();
          // A copy of the note as it is now. Later previews of a selection are built on it and so
          // match this candidate even if the stored note has moved on.
          candidate.source = *note;
          // The input hash covers every block of the note, including those outside the target,
          // while the operation hash covers the list of changed ids and not their new text.
          candidate.record = {
              {"id", candidateID},
              {"version", 1},
              {"job_id", jobID},
              {"intent_id", intent->first},
              {"meeting_id", record["meeting_id"]},
              {"kind", record["kind"]},
              {"expected_note_revision", lease->second.revision},
              {"expected_order_version", lease->second.orderVersion},
              {"target", lease->second.target},
              {"state", "AVAILABLE"},
              {"expires_at", timeAfter(kCandidateLifeMS)},
              {"input_sha256", contentHash((*note)["blocks"])},
              {"operation_sha256", crypto::sha256Hex(canonicalJSONData(json(candidate.changed)))},
              {"operation_count", candidate.changed.size()},
              {"proposed_note", nullptr},
              {"intent_version", record["version"]}};
          // Must come after the edits are filled in and before the candidate is moved into the
          // map, because the full proposal is built from those edits.
          candidate.record["proposed_note"] = impl.proposal(candidate, *note, std::nullopt);
          impl.candidates[candidateID] = std::move(candidate);
          impl.jobCandidates[jobID] = candidateID;
          // Both candidate fields stay null until a poll reports success, so a client learns the
          // candidate's id from the job and not from this reply.
          impl.jobs[jobID] = {{{"id", jobID},
                               {"type", "REWRITE"},
                               {"state", "QUEUED"},
                               {"version", 1},
                               {"attempt", 1},
                               {"resume_stage", nullptr},
                               {"error_code", nullptr},
                               {"rewrite",
                                {{"intent_id", intent->first},
                                 {"candidate_id", nullptr},
                                 {"candidate_version", nullptr}}}},
                              0};
          return Reply::json(200, {{"intent_id", intent->first},
                                   {"job_id", jobID},
                                   {"intent_version", record["version"]}});
        });

  // Rewrite jobs here; any other job is the earlier route's.
  const ServiceDouble::Handler otherJobs = service.routeHandler("GET", "/v1/jobs/{id}");
  service.route("GET", "/v1/jobs/{id}", [store, accounts, otherJobs](const Request& request) {
    {
      // Registered without the shared wrapper, because an id unknown here has to reach the other
      // handler with its request untouched. The inner braces release the lock before that call, so
      // the other handler does not run under this mutex.
      RewriteStore::Impl& impl = *store->impl_;
      std::lock_guard lock(impl.mutex);
      auto found = impl.jobs.find(request.pathParams.at("id"));
      if (found != impl.jobs.end()) {
        if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
        RewriteStore::Impl::Job& job = found->second;
        json& record = job.record;
        // Counts after the bearer check, so an unauthorised poll does not move the job. The value
        // before the increment is used: with jobReads at 2 the first poll sees 0 and gives QUEUED,
        // the second sees 1 and gives SUCCEEDED.
        const int read = job.reads++;
        const char* state = read + 1 >= impl.jobReads ? "SUCCEEDED"
                            : read == 0               ? "QUEUED"
                                                      : "RUNNING";
        // The version rises on a change of state and not on each poll. With jobReads at 3 the
        // replies are QUEUED at version 1, RUNNING at 2 and SUCCEEDED at 3. A canceled job is
        // returned as it stands.
        if (record["state"] != "CANCELED" && record["state"] != state) {
          record["state"] = state;
          record["version"] = record["version"].get<int>() + 1;
          if (record["state"] == "SUCCEEDED") {
            record["rewrite"]["candidate_id"] = impl.jobCandidates.at(found->first);
            record["rewrite"]["candidate_version"] = 1;
          }
        }
        return Reply::json(200, record);
      }
    }
    if (otherJobs) return otherJobs(request);
    return Reply::error(404, "NOT_FOUND");
  });

  route("GET", "/v1/chat/rewrite-candidates/{cid}",
        [](RewriteStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          // Candidates carry no user of their own; the owner is found through the intent. The
          // lookup with at() holds because a candidate is made from a stored intent and intents
          // are not erased.
          auto found = impl.candidates.find(request.pathParams.at("cid"));
          if (found == impl.candidates.end() ||
              impl.intents.at(found->second.record["intent_id"]).user != user)
            return Reply::error(404, "NOT_FOUND");
          json record = impl.candidateRecord(found->second);
          auto selected = request.query.find("selected_blocks");
          if (selected == request.query.end()) return Reply::json(200, record);
          std::set<std::string> chosen;
          std::string rest = selected->second;
          // Splits at commas: "a,b" gives a, then b, then an empty rest that ends the loop. The
          // body sets comma before the loop's step reads it.
          for (std::size_t comma; !rest.empty();
               rest = comma == std::string::npos ? "" : rest.substr(comma + 1)) {
            comma = rest.find(',');
            const std::string id = rest.substr(0, comma);
            // An id without an edit and an id given twice are both refused. The empty piece in
            // "a,,b" counts as an id without an edit, while a trailing comma leaves an empty rest
            // and is accepted.
            if (!found->second.edits.contains(id) || !chosen.insert(id).second)
              return Reply::error(422, "INVALID_REQUEST");
          }
          // A selected_blocks parameter with no value skips the loop and is caught here as an
          // empty choice. Asking for the full proposal means leaving the parameter out.
          if (chosen.empty() || chosen.size() > 12) return Reply::error(422, "INVALID_REQUEST");
          record["proposed_note"] = impl.proposal(found->second, found->second.source, chosen);
          record["operation_count"] = chosen.size();
          return Reply::json(200, record);
        });

  route("POST", "/v1/chat/rewrite-candidates/{cid}/apply",
        [](RewriteStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          auto found = impl.candidates.find(request.pathParams.at("cid"));
          if (found == impl.candidates.end() ||
              impl.intents.at(found->second.record["intent_id"]).user != user)
            return Reply::error(404, "NOT_FOUND");
          RewriteStore::Impl::Candidate& candidate = found->second;
          // A selection and its preview hash must come together or not at all; one without the
          // other is a malformed request.
          const bool partial = body.contains("selected_block_ids");
          if (!exactKeys(body,
                         {"expected_candidate_version", "expected_note_revision",
                          "expected_order_version"},
                         {"selected_block_ids", "expected_preview_sha256"}) ||
              partial != body.contains("expected_preview_sha256"))
            return Reply::error(400, "INVALID_REQUEST");
          // Tested before the expiry, so a candidate that was applied keeps answering
          // REWRITE_ALREADY_APPLIED after its ten minutes have passed.
          if (candidate.after) return Reply::error(409, "REWRITE_ALREADY_APPLIED");
          if (remaining(candidate.created, kCandidateLifeMS) == 0)
            return Reply::error(409, "REWRITE_CANDIDATE_EXPIRED");
          const json& record = candidate.record;
          std::optional<json> note = impl.meetings->note(record["meeting_id"], record["kind"]);
          // The request's revision has to match both the note and the candidate. If the candidate
          // was made at revision 3 and the note is now at 4, sending 4 fails against the candidate
          // and sending 3 fails against the note.
          if (!note || body["expected_candidate_version"] != record["version"] ||
              body["expected_note_revision"] != (*note)["revision"] ||
              body["expected_order_version"] != (*note)["order_version"] ||
              body["expected_note_revision"] != record["expected_note_revision"])
            return Reply::error(409, "VERSION_CONFLICT");
          // None means all edits, as in proposal(). For a partial apply the set is created before
          // it is filled, so the two cases stay apart.
          std::optional<std::set<std::string>> chosen;
          if (partial) {
            if (!body["selected_block_ids"].is_array()) return Reply::error(400, "INVALID_REQUEST");
            chosen.emplace();
            // Checks every id before the second loop converts them to strings. Unlike the preview
            // route, a repeated id is accepted here and simply merges in the set.
            for (const json& id : body["selected_block_ids"])
              if (!id.is_string() || !candidate.edits.contains(id.get<std::string>()))
                return Reply::error(422, "INVALID_REQUEST");
            for (const json& id : body["selected_block_ids"]) chosen->insert(id.get<std::string>());
          }
          json saved = *note;
          for (json& entry : saved["blocks"]) {
            const std::string id = entry["block"]["id"];
            auto edit = candidate.edits.find(id);
            if (edit == candidate.edits.end() || (chosen && !chosen->contains(id))) continue;
            entry["block"] = edit->second;
            // A replaced block moves up by one version and the others keep theirs. The note's
            // revision rises once for the whole apply, however many blocks changed.
            entry["version"] = entry["version"].get<std::int64_t>() + 1;
          }
          saved["revision"] = (*note)["revision"].get<std::int64_t>() + 1;
          // Both snapshots hold all the note's blocks, not just the edited ones; the history route
          // compares them block by block with the note.
          candidate.before = (*note)["blocks"];
          candidate.after = saved["blocks"];
          candidate.historyState = "APPLIED";
          // Ends the intent: it now reports no time left, and further leases and candidates from
          // it are refused.
          impl.intents.at(record["intent_id"]).record["state"] = "CONSUMED";
          impl.meetings->setNote(record["meeting_id"], record["kind"], saved);
          impl.applies += 1;
          return Reply::json(200, saved);
        });

  route(
      "POST", "/v1/chat/rewrite-candidates/{cid}/history",
      [](RewriteStore::Impl& impl, const std::string& user, const Request& request,
         const json& body) {
        auto found = impl.candidates.find(request.pathParams.at("cid"));
        if (found == impl.candidates.end() ||
            impl.intents.at(found->second.record["intent_id"]).user != user)
          return Reply::error(404, "NOT_FOUND");
        RewriteStore::Impl::Candidate& candidate = found->second;
        if (!exactKeys(body,
                       {"direction", "expected_note_revision", "expected_order_version",
                        "expected_history_version", "source_content_sha256", "restored_block_ids"},
                       {}) ||
            !body["restored_block_ids"].is_array())
          return Reply::error(400, "INVALID_REQUEST");
        const bool undo = body["direction"] == "UNDO";
        // Undo and redo must alternate: an undo needs APPLIED and a redo needs UNDONE. Any other
        // direction, or a candidate that was not applied yet, gets the same conflict.
        if (!candidate.after || (!undo && body["direction"] != "REDO") ||
            candidate.historyState != (undo ? "APPLIED" : "UNDONE"))
          return Reply::error(409, "EDIT_CONFLICT");
        const json& record = candidate.record;
        std::optional<json> note = impl.meetings->note(record["meeting_id"], record["kind"]);
        if (!note || body["expected_note_revision"] != (*note)["revision"] ||
            body["expected_order_version"] != (*note)["order_version"] ||
            body["expected_history_version"] != candidate.historyVersion)
          return Reply::error(409, "VERSION_CONFLICT");
        // The client proves which content it is looking at by its hash. This value comes from the
        // last history reply or from hashing the note's blocks without their versions.
        if (body["source_content_sha256"] != contentHash((*note)["blocks"]))
          return Reply::error(409, "EDIT_CONFLICT");
        const json& restored = undo ? *candidate.before : *candidate.after;
        json saved = *note;
        // Blocks are matched by id and equal ones are skipped. Just the block object comes back;
        // its version goes forward, so a block at 4 stands at 5 after the apply and at 6 after the
        // undo. Blocks missing from either side are neither added nor removed.
        for (json& entry : saved["blocks"]) {
          for (const json& wanted : restored) {
            if (wanted["block"]["id"] != entry["block"]["id"] || wanted["block"] == entry["block"])
              continue;
            entry["block"] = wanted["block"];
            entry["version"] = entry["version"].get<std::int64_t>() + 1;
          }
        }
        // An undo is a new revision of the note and not a return to the old number, so clients
        // holding an earlier revision notice the change.
        saved["revision"] = (*note)["revision"].get<std::int64_t>() + 1;
        candidate.historyState = undo ? "UNDONE" : "APPLIED";
        candidate.historyVersion += 1;
        impl.meetings->setNote(record["meeting_id"], record["kind"], saved);
        impl.historySteps += 1;
        // The reply holds what the next step has to send: the new history version, the note's
        // revision inside the note, and the hash of the content just saved.
        return Reply::json(200, {{"note", saved},
                                 {"history_version", candidate.historyVersion},
                                 {"source_content_sha256", contentHash(saved["blocks"])},
                                 {"block_aliases", body["restored_block_ids"]}});
      });

  // The registered handlers hold shared pointers to the same store, so it stays alive for them
  // even if the caller drops this one.
  return store;
}

}  // namespace norvale::servicedouble
