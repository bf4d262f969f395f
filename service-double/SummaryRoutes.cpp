/*
 * Answers the HTTP routes for summary templates, models, preferences, jobs and candidates out of
 * memory, and gives callers direct setters and getters over the same data. Each route passes
 * through one wrapper that finds the user, takes the store's mutex and parses the body before its
 * handler runs on Impl; the public SummaryStore methods take the same mutex. A job walks a
 * scripted list of states, one per read, and gains a candidate on reaching CANDIDATE. Applying
 * that candidate rewrites the meeting's ENHANCED note through MeetingStore, provided the note's
 * revision is still the one the client names.
 */
#include "service-double/SummaryRoutes.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// An absent note counts as revision 0, so a candidate can be made for a meeting that has no such
// note yet.
std::int64_t revisionOf(const std::optional<json>& note) {
  return note ? (*note)["revision"].get<std::int64_t>() : 0;
}

// The fixture session's user (FixtureSeed): the seeded own template is hers.
constexpr const char* kTemplateOwner = "00000000-0000-4000-8000-00000000a001";

// Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped.
// "決定事項" is 12 bytes but counts as 4, which keeps the 20000 limit independent of the script used.
std::size_t scalarCount(const std::string& text) {
  std::size_t count = 0;
  for (const unsigned char byte : text)
    if ((byte & 0xC0) != 0x80) ++count;
  return count;
}

// Empty text is blank too, since find_first_not_of then finds nothing. Only ASCII whitespace is
// looked for, so a name holding just a full-width space is not blank.
bool blankTemplateText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The nine keys of a private template's contents, 1 to 30 sections and at
// most 20000 compiled characters (meeting context, then per section its
// title, instruction and 6). 0 for acceptable, else the refusal's status.
int templateContentsRefusal(const json& contents) {
  // The key check comes first because reading an absent key through a const json's operator[] is
  // undefined. The same order, keys before values, is kept in the other checks on const bodies.
  if (!contents.is_object() ||
      !keys(contents, {"name", "description", "icon", "category", "model_policy", "sharing", "kind",
                       "target", "structure"}))
    return 400;
  for (const char* key : {"name", "description", "icon", "category"})
    if (!contents[key].is_string()) return 400;
  const json& structure = contents["structure"];
  if (contents["kind"] != "TEMPLATE" || contents["sharing"] != "PRIVATE" ||
      contents["target"] != "SINGLE" || !keys(structure, {"meeting_context", "sections"}) ||
      !structure["meeting_context"].is_string() || !structure["sections"].is_array())
    return 400;
  const json& sections = structure["sections"];
  // Wrong shape gives 400 and an unacceptable value gives 422. This test runs before the sections
  // are looked at one by one, so a blank name with a malformed section is answered with 422.
  if (blankTemplateText(contents["name"]) || sections.empty() || sections.size() > 30) return 422;
  // Running total of characters. A context of 9, with one section whose title has 4 and
  // instruction 15, gives 9 + 4 + 15 + 6 = 34.
  std::size_t compiled = scalarCount(structure["meeting_context"]);
  for (const json& section : sections) {
    if (!keys(section, {"id", "title", "instruction"}) || !section["title"].is_string() ||
        !section["instruction"].is_string() || !section["id"].is_string())
      return 400;
    compiled += scalarCount(section["title"]) + scalarCount(section["instruction"]) + 6;
  }
  // Tested after the loop, so a malformed section anywhere still gives 400 even when the text is
  // already too long. Exactly 20000 is accepted.
  return compiled > 20000 ? 422 : 0;
}

}  // namespace

// All the state behind the store. The methods here never lock: the caller must already hold the
// mutex, as the route wrapper and the public SummaryStore methods do. A std::mutex cannot be taken
// twice by one thread, so code running in here must not call those public methods.
class SummaryStore::Impl {
 public:
  // A job keeps its own copy of the script and error code from the moment it is created, so later
  // calls to setJobScript affect new jobs only.
  struct Job {
    json record;
    std::vector<std::string> remaining;  // states still to come
    std::string errorCode;
    json request;  // the body that created the job, when one did
  };

  mutable std::mutex mutex;
  std::shared_ptr<MeetingStore> meetings;
  // The first state is consumed when the job is created. With this script the creating reply says
  // QUEUED, the first read RUNNING and the second CANDIDATE.
  std::vector<std::string> script = {"QUEUED", "RUNNING", "CANDIDATE"};
  // While set, a job that is in RUNNING stays there however often it is read; jobs in other states
  // still move.
  bool holdRunning = false;
  std::string errorCode;
  std::string candidateText = "決定事項: 次回までに見積もりを送る。";
  std::map<std::string, Job> jobs;
  std::map<std::string, json> candidates;
  // Needed beside the map because job ids are random, so the map's key order says nothing about
  // age. Every id here must have an entry in jobs, as the lookups use at(), which throws
  // otherwise.
  std::vector<std::string> order;  // job ids, oldest first
  // Counts successful applies only; a refused one leaves it as it was.
  int appliedWrites = 0;
  int requestCounter = 0;

  // Builds an error reply with a predictable id from a counter, so the first refusal ends in
  // 000000005001 and the next in 000000005002. The buffer fits exactly: 24 characters of prefix,
  // 12 hex digits and the terminator. As it changes the counter, even a 401 has to be built under
  // the mutex.
  Reply refuse(int status, const std::string& code) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", 0x5000 + ++requestCounter);
    return Reply::error(status, code, id);
  }

  static bool failedState(const std::string& state) {
    return state == "FAILED" || state == "CANCELED" || state == "INVALIDATED" || state == "EXPIRED";
  }

  // Puts the job in a state and brings the dependent fields in line with it. The record must
  // already carry id, meeting_id and candidate_id, and meetings must be set, because reaching
  // CANDIDATE reads all of them.
  void enter(Job& job, const std::string& state) {
    json& record = job.record;
    record["state"] = state;
    // Rewritten on every change, so a code set by a failed state goes back to null if the script
    // continues with another state.
    record["error_code"] =
        failedState(state) && !job.errorCode.empty() ? json(job.errorCode) : json(nullptr);
    // The null test makes the candidate once per job: a script that names CANDIDATE twice keeps
    // the first candidate and its id.
    if (state == "CANDIDATE" && record["candidate_id"].is_null()) {
      const std::string id = crypto::UUID::random().lowercaseString();
      const std::string meeting = record["meeting_id"];
      // The text and the note revision are taken now, not when the job was created. Changing the
      // candidate text therefore still affects jobs that have not reached this state, and a note
      // edited later no longer matches expected_note_revision.
      candidates[id] = {{"id", id},
                        {"job_id", record["id"]},
                        {"meeting_id", meeting},
                        {"state", "AVAILABLE"},
                        {"expected_note_revision", revisionOf(meetings->note(meeting, "ENHANCED"))},
                        {"blocks", json::array({{{"inlines", {{{"text", candidateText}}}}}})}};
      record["candidate_id"] = id;
    }
  }

  // The curated templates the catalogue lists (the standard one is served
  // on its own route).
  std::vector<json> templates = {
      curatedTemplate("a0140000-0000-4000-8000-0000000000c1", "週次定例", "GENERAL",
                      "週次の定例会議の要点をまとめる。"),
      curatedTemplate("a0140000-0000-4000-8000-0000000000c2", "商談", "COMMERCIAL",
                      "顧客との商談の合意事項と次の行動。"),
      curatedTemplate("a0140000-0000-4000-8000-0000000000c3", "<b>1on1</b>", "LEADERSHIP",
                      "上司と部下の対話の記録。"),
  };
  // Whether the list read knows "saved_capability"; without it the probe is
  // refused with 400, as an older service does.
  bool savedCapability = false;
  // Counts both created and copied templates. Deleting one does not lower it, and the seeded
  // templates are not included.
  int templateCreations = 0;

  // Adds one user-owned template by overriding the fields of a curated one. It starts at version
  // 2, so an update must send base_version 2, and its section gets an id of its own instead of the
  // one the curated templates share.
  Impl() {
    json own = curatedTemplate("a0140000-0000-4000-8000-0000000000d1", "自分の定例", "TEAM",
                               "チームの定例会議。");
    own["origin"] = "USER";
    own["owner_id"] = kTemplateOwner;
    own["can_edit"] = true;
    own["version"] = 2;
    own["contents"]["sharing"] = "PRIVATE";
    own["contents"]["structure"]["sections"][0]["id"] = "a0140000-0000-4000-8000-0000000000b1";
    templates.push_back(std::move(own));
  }

  // Linear search; null when the id is unknown. The pointer leads into the templates vector, so
  // adding or removing a template can make it invalid and it must not be used after either.
  json* findTemplate(const std::string& id) {
    for (json& item : templates)
      if (item["id"] == id) return &item;
    return nullptr;
  }

  // The template as `user` sees it: only its owner may edit a user's one.
  static json templateFor(json item, const std::string& user) {
    // The item was passed by value, so the stored template keeps its own can_edit and the answer
    // is worked out anew for each user.
    item["can_edit"] = item["origin"] == "USER" && item["owner_id"] == user;
    return item;
  }

  // Makes a new template at version 1 owned by the caller. base_version has to be 0 because there
  // is no earlier version to build on; the id is always generated here and not taken from the
  // body.
  Reply createTemplate(const json& body, const std::string& user) {
    if (!keys(body, {"workspace_id", "base_version", "contents"}) || body["base_version"] != 0 ||
        !body["workspace_id"].is_string())
      return refuse(400, "INVALID_REQUEST");
    if (const int status = templateContentsRefusal(body["contents"]))
      return refuse(status, status == 422 ? "VALIDATION_FAILED" : "INVALID_REQUEST");
    json item{{"id", crypto::UUID::random().lowercaseString()},
              {"version", 1},
              {"owner_id", user},
              {"origin", "USER"},
              {"saved", false},
              {"can_edit", true},
              {"saved_version", 0},
              {"contents", body["contents"]}};
    templates.push_back(item);
    ++templateCreations;
    return Reply::json(201, item);
  }

  // Replaces the contents as a whole. The checks run in a fixed order: body shape 400, ownership
  // 403, version 409, then the contents. A stale client with bad contents thus hears about the
  // conflict first.
  Reply updateTemplate(json& item, const json& body, const std::string& user) {
    if (!keys(body, {"workspace_id", "base_version", "contents"}) ||
        !body["base_version"].is_number_integer())
      return refuse(400, "INVALID_REQUEST");
    if (item["origin"] != "USER" || item["owner_id"] != user) return refuse(403, "FORBIDDEN");
    // Optimistic locking: of two clients that both hold version 2, the first write raises it to 3
    // and the second, still sending 2, gets 409.
    if (body["base_version"] != item["version"]) return refuse(409, "VERSION_CONFLICT");
    if (const int status = templateContentsRefusal(body["contents"]))
      return refuse(status, status == 422 ? "VALIDATION_FAILED" : "INVALID_REQUEST");
    item["contents"] = body["contents"];
    item["version"] = item["version"].get<std::int64_t>() + 1;
    return Reply::json(200, templateFor(item, user));
  }

  // Makes a private template for the caller out of any existing one, whoever owns it. The source
  // is left untouched and the copy begins again at version 1, whatever version the source had.
  Reply copyTemplate(const json& source, const json& body, const std::string& user) {
    if (!keys(body, {"workspace_id", "source_revision", "name"}) || !body["name"].is_string() ||
        !body["source_revision"].is_number_integer())
      return refuse(400, "INVALID_REQUEST");
    if (body["source_revision"] != source["version"]) return refuse(409, "VERSION_CONFLICT");
    if (blankTemplateText(body["name"])) return refuse(422, "VALIDATION_FAILED");
    json contents = source["contents"];
    contents["name"] = body["name"];
    // Curated contents carry WORKSPACE, which templateContentsRefusal rejects. Without this line
    // the copy's contents could not be sent back in an update.
    contents["sharing"] = "PRIVATE";
    for (json& section : contents["structure"]["sections"])
      section["id"] = crypto::UUID::random().lowercaseString();
    json item{{"id", crypto::UUID::random().lowercaseString()},
              {"version", 1},
              {"owner_id", user},
              {"origin", "USER"},
              {"saved", false},
              {"can_edit", true},
              {"saved_version", 0},
              {"contents", std::move(contents)}};
    // The source is a reference into this same vector and may dangle once push_back reallocates.
    // All that is needed from it has been copied above, and it must not be read below this line.
    templates.push_back(item);
    ++templateCreations;
    return Reply::json(201, item);
  }

  // Looks the template up itself, so an unknown id gives 404 even when the body is malformed.
  // Curated templates are refused with 403 because their origin is not USER.
  Reply removeTemplate(const std::string& id, const json& body, const std::string& user) {
    json* item = findTemplate(id);
    if (item == nullptr) return refuse(404, "NOT_FOUND");
    if (!keys(body, {"expected_version"}) || !body["expected_version"].is_number_integer())
      return refuse(400, "INVALID_REQUEST");
    if ((*item)["origin"] != "USER" || (*item)["owner_id"] != user) return refuse(403, "FORBIDDEN");
    if (body["expected_version"] != (*item)["version"]) return refuse(409, "VERSION_CONFLICT");
    // Built before the erase, since item points at the element about to go. The version reported
    // is one past the deleted one: deleting version 2 answers 3.
    const json reply{
        {"id", id}, {"version", (*item)["version"].get<std::int64_t>() + 1}, {"state", "DELETED"}};
    // The distance from data() turns the pointer back into an index for the iterator that erase
    // needs.
    templates.erase(templates.begin() + (item - templates.data()));
    return Reply::json(200, reply);
  }

  // Static and free of object state, so the initializer of templates can call it while the object
  // is still being built. The description is also used as the meeting context.
  static json curatedTemplate(const std::string& id, const std::string& name,
                              const std::string& category, const std::string& description) {
    return {
        {"id", id},
        {"version", 1},
        {"owner_id", nullptr},
        {"origin", "CURATED"},
        {"saved", false},
        {"can_edit", false},
        {"saved_version", 0},
        {"contents",
         {{"name", name},
          {"description", description},
          {"icon", "document"},
          {"category", category},
          {"model_policy", {{"mode", "AUTO"}, {"model_id", nullptr}}},
          {"sharing", "WORKSPACE"},
          {"kind", "TEMPLATE"},
          {"target", "SINGLE"},
          {"structure",
           {{"meeting_context", description},
            {"sections", json::array({{{"id", "a0140000-0000-4000-8000-0000000000a1"},
                                       {"title", "決定事項"},
                                       {"instruction", "決まったことを箇条書きにする。"}}})}}}}}};
  }

  // The catalogue as the models route sends it. offerModel puts further entries at the front and
  // leaves default_model_id as it is.
  json models = {{"models", json::array({{{"id", "norvale-standard"},
                                          {"label", "標準モデル"},
                                          {"provider", "norvale"},
                                          {"available", true},
                                          {"unavailable_reason", nullptr},
                                          {"catalog_revision", 1}},
                                         {{"id", "norvale-detailed"},
                                          {"label", "詳細モデル"},
                                          {"provider", "norvale"},
                                          {"available", false},
                                          {"unavailable_reason", "準備中です"},
                                          {"catalog_revision", 1}},
                                         // The model a new chat chooses when it is offered.
                                         {{"id", "openai:gpt-6-luna"},
                                          {"label", "Luna"},
                                          {"provider", "openai"},
                                          {"available", true},
                                          {"unavailable_reason", nullptr},
                                          {"catalog_revision", 1}}})},
                 {"default_model_id", "norvale-standard"}};
  // One set of preferences for all users and workspaces. The version starts at 1 and goes up with
  // each accepted PATCH; model_id is null until one is chosen.
  json preferences = {{"model_id", nullptr}, {"version", 1}, {"profile_revision", 3}};

  // The preferences as the reply carries them, naming the workspace asked about.
  json preferenceReply(const std::string& workspace) const {
    // Works on a copy, so the workspace id never ends up in the stored preferences.
    json reply = preferences;
    reply["workspace_id"] = workspace;
    return reply;
  }

  // Creates a job from the current script and takes its first step, so the stored record already
  // has a state. With an empty script there is no step and the record has no state or error code.
  // Returns the id, as the job itself is moved into the map.
  std::string addJob(const std::string& meetingID) {
    const std::string id = crypto::UUID::random().lowercaseString();
    Job job{{{"id", id}, {"meeting_id", meetingID}, {"candidate_id", nullptr}},
            script,
            errorCode,
            json()};
    advance(job);
    jobs[id] = std::move(job);
    order.push_back(id);
    return id;
  }

  // One read moves the job on by one state of its script.
  void advance(Job& job) {
    // A finished script leaves the job in its last state, however many reads follow.
    if (job.remaining.empty()) return;
    if (holdRunning && job.record["state"] == "RUNNING") return;
    // The state is passed as a reference into remaining, so it has to be entered before the erase
    // that would shift another state into its place.
    enter(job, job.remaining.front());
    job.remaining.erase(job.remaining.begin());
  }
};

// Impl holds no MeetingStore yet. installSummaryRoutes supplies it, and a job that reaches
// CANDIDATE before that would use a null pointer.
SummaryStore::SummaryStore() : impl_(std::make_unique<Impl>()) {}
SummaryStore::~SummaryStore() = default;

std::string SummaryStore::createJob(const std::string& meetingID) {
  std::lock_guard lock(impl_->mutex);
  return impl_->addJob(meetingID);
}

void SummaryStore::setJobScript(std::vector<std::string> states, std::string errorCode) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(states);
  impl_->errorCode = std::move(errorCode);
}

// Walks from the newest job back to the first one of this meeting. Unlike the route for the latest
// job it does not advance the job, so looking leaves the script where it was.
std::optional<json> SummaryStore::latestJob(const std::string& meetingID) const {
  std::lock_guard lock(impl_->mutex);
  for (auto id = impl_->order.rbegin(); id != impl_->order.rend(); ++id) {
    const json& record = impl_->jobs.at(*id).record;
    if (record["meeting_id"] == meetingID) return record;
  }
  return std::nullopt;
}

// Releasing the hold moves nothing by itself; the next read through a route does.
void SummaryStore::holdRunningJobs(bool held) {
  std::lock_guard lock(impl_->mutex);
  impl_->holdRunning = held;
}

void SummaryStore::setCandidateText(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->candidateText = std::move(text);
}

// A plain look at the record, without the step that a read over HTTP causes.
std::optional<json> SummaryStore::job(const std::string& jobID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->jobs.find(jobID);
  if (found == impl_->jobs.end()) return std::nullopt;
  return found->second.record;
}

void SummaryStore::setSavedCapability(bool known) {
  std::lock_guard lock(impl_->mutex);
  impl_->savedCapability = known;
}

// Leaves the version alone, unlike the PATCH route, so a client that read the preferences earlier
// can still write with the version it holds.
void SummaryStore::setPreferredModel(std::string modelID) {
  std::lock_guard lock(impl_->mutex);
  impl_->preferences["model_id"] = std::move(modelID);
}

// The new model goes first in the list and is marked available. An id already in the list is not
// looked for, so offering it twice gives two entries.
void SummaryStore::offerModel(std::string modelID, std::string label) {
  std::lock_guard lock(impl_->mutex);
  impl_->models["models"].insert(impl_->models["models"].begin(),
                                 json{{"id", std::move(modelID)},
                                      {"label", std::move(label)},
                                      {"provider", "norvale"},
                                      {"available", true},
                                      {"unavailable_reason", nullptr},
                                      {"catalog_revision", 1}});
}

nlohmann::json SummaryStore::preferences() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->preferences;
}

int SummaryStore::templateCreations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->templateCreations;
}

// Returns a copy of the stored template as it is, without the per-user can_edit that the routes
// work out.
std::optional<json> SummaryStore::summaryTemplate(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  if (const json* item = impl_->findTemplate(id)) return *item;
  return std::nullopt;
}

// With equal names the earliest in the list wins: the seeded templates first, then created and
// copied ones in order.
std::optional<json> SummaryStore::summaryTemplateNamed(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  for (const json& item : impl_->templates)
    if (item["contents"]["name"] == name) return item;
  return std::nullopt;
}

// Takes any template away without owner or version checks, as if it had vanished on the service;
// an unknown id does nothing.
void SummaryStore::removeSummaryTemplate(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  if (json* item = impl_->findTemplate(id))
    impl_->templates.erase(impl_->templates.begin() + (item - impl_->templates.data()));
}

// Raises the version like a real edit, so a client still holding the old one gets 409. Renaming a
// template at version 2 makes it 3.
void SummaryStore::renameSummaryTemplate(const std::string& id, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  if (json* item = impl_->findTemplate(id)) {
    (*item)["contents"]["name"] = name;
    (*item)["version"] = (*item)["version"].get<std::int64_t>() + 1;
  }
}

int SummaryStore::appliedWrites() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->appliedWrites;
}

// Registers every summary route and returns the store behind them. The routes share ownership of
// the store and the accounts, so both live on while the routes do, even if the caller drops its
// pointer.
std::shared_ptr<SummaryStore> installSummaryRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings) {
  auto store = std::make_shared<SummaryStore>();
  // Set before the first route is registered, so no request can find the store without its
  // meetings.
  store->impl_->meetings = meetings;
  using Handle = std::function<Reply(SummaryStore::Impl&, const std::string& user, const Request&,
                                     const json& body)>;
  // Wraps a handler with the steps common to all routes, so handlers can rely on a known user, a
  // held mutex and a body that is valid JSON or null.
  const auto route = [&service, store, accounts](std::string method, std::string path,
                                                 Handle handle) {
    service.route(method, path, [store, accounts, handle](const Request& request) {
      const std::optional<std::string> user = accounts->userOf(request);
      SummaryStore::Impl& impl = *store->impl_;
      // Held for the whole handler, including its calls into MeetingStore; nothing called from
      // there may come back through this store's public methods.
      std::lock_guard lock(impl.mutex);
      if (!user) return impl.refuse(401, "UNAUTHENTICATED");
      json body;
      // An empty body stays JSON null and is left to the handler. With exceptions turned off,
      // parse marks bad input as discarded instead of throwing, and that becomes a 400.
      if (!request.body.empty()) {
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return impl.refuse(400, "INVALID_REQUEST");
      }
      return handle(impl, *user, request, body);
    });
  };

  route(
      "GET", "/v1/ai/standard-summary-template",
      [](SummaryStore::Impl&, const std::string&, const Request&, const json&) {
        return Reply::json(
            200,
            {{"id", "a0140000-0000-4000-8000-000000000001"},
             {"revision", 1},
             {"name", "標準テンプレート"},
             {"structure",
              {{"meeting_context", "会議の要点を整理する。"},
               {"sections", json::array({{{"id", "a0140000-0000-4000-8000-0000000000a1"},
                                          {"title", "決定事項"},
                                          {"instruction", "決まったことを箇条書きにする。"}}})}}}});
      });

  // The catalogue: curated templates in "DISCOVER" (none of the user's own
  // exist here, so "MINE" lists the saved ones), filtered by "query" (in
  // the name) and "category", "limit" to a page, the cursor "c1.<offset>".
  route("GET", "/v1/templates-recipes",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          const auto& query = request.query;
          const auto value = [&query](const std::string& key) -> std::optional<std::string> {
            auto found = query.find(key);
            if (found == query.end()) return std::nullopt;
            return found->second;
          };
          // An absent parameter compares unequal to "TEMPLATE", so this also catches a missing
          // kind. query must be present but may be empty, which matches every name.
          if (!value("workspace_id") || value("kind") != "TEMPLATE" || !value("tab") ||
              !value("limit") || !value("query"))
            return impl.refuse(400, "INVALID_REQUEST");
          if (value("saved_capability") && !impl.savedCapability)
            return impl.refuse(400, "INVALID_REQUEST");
          const std::string tab = *value("tab");
          if (tab != "DISCOVER" && tab != "MINE") return impl.refuse(400, "INVALID_REQUEST");
          int limit = 0;
          try {
            // stoi throws when the text does not begin with a number or does not fit an int; both
            // end as 400.
            limit = std::stoi(*value("limit"));
          } catch (...) {
            return impl.refuse(400, "INVALID_REQUEST");
          }
          if (limit < 1 || limit > 20) return impl.refuse(400, "INVALID_REQUEST");
          std::size_t offset = 0;
          if (const auto cursor = value("cursor")) {
            if (!cursor->starts_with("c1.")) return impl.refuse(400, "CURSOR_INVALID");
            try {
              // The offset follows the three characters "c1.", so "c1.2" starts at the third
              // match.
              offset = std::stoul(cursor->substr(3));
            } catch (...) {
              return impl.refuse(400, "CURSOR_INVALID");
            }
          }
          std::vector<json> listed;
          for (const json& item : impl.templates) {
            const json& contents = item["contents"];
            const bool own = item["origin"] == "USER" && item["owner_id"] == user;
            // MINE holds the user's own templates as well as saved ones. The saved flag sits on
            // the template itself, so it is shared by all users, and a saved curated template
            // shows under both tabs.
            if (tab == "MINE" && item["saved"] != true && !own) continue;
            if (tab == "DISCOVER" && item["origin"] == "USER") continue;
            if (const auto category = value("category");
                category && contents["category"] != *category)
              continue;
            if (contents["name"].get<std::string>().find(*value("query")) == std::string::npos)
              continue;
            listed.push_back(SummaryStore::Impl::templateFor(item, user));
          }
          json items = json::array();
          // Paging runs over the filtered list, so the client has to repeat the same filters with
          // each cursor. An offset beyond the end gives an empty page, not an error.
          for (std::size_t i = offset; i < listed.size() && items.size() < std::size_t(limit); ++i)
            items.push_back(listed[i]);
          // With three matches and a limit of 2, the first page ends with "c1.2"; the second holds
          // one item, next is 3, and the cursor is null.
          const std::size_t next = offset + items.size();
          json reply = {{"items", items},
                        {"next_cursor", next < listed.size() ? json("c1." + std::to_string(next))
                                                             : json(nullptr)}};
          if (value("saved_capability")) reply["saved_available"] = true;
          return Reply::json(200, reply);
        });

  route("GET", "/v1/templates-recipes/{id}",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          // The workspace must be named but does not affect the result. Another user's template
          // can be read as well, with can_edit false.
          if (!request.query.contains("workspace_id")) return impl.refuse(400, "INVALID_REQUEST");
          for (const json& item : impl.templates)
            if (item["id"] == request.pathParams.at("id"))
              return Reply::json(200, SummaryStore::Impl::templateFor(item, user));
          return impl.refuse(404, "NOT_FOUND");
        });

  // The user's own templates: create, update on the version held, copy
  // (every section gets a new id), delete. Curated ones are read-only.
  route("POST", "/v1/templates-recipes",
        [](SummaryStore::Impl& impl, const std::string& user, const Request&, const json& body) {
          return impl.createTemplate(body, user);
        });
  route("PUT", "/v1/templates-recipes/{id}",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          // The pointer stays good through updateTemplate, which changes the item in place and
          // neither adds nor removes templates.
          json* item = impl.findTemplate(request.pathParams.at("id"));
          if (item == nullptr) return impl.refuse(404, "NOT_FOUND");
          return impl.updateTemplate(*item, body, user);
        });
  route("POST", "/v1/templates-recipes/{id}/copies",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          json* source = impl.findTemplate(request.pathParams.at("id"));
          if (source == nullptr) return impl.refuse(404, "NOT_FOUND");
          return impl.copyTemplate(*source, body, user);
        });
  route("DELETE", "/v1/templates-recipes/{id}",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          return impl.removeTemplate(request.pathParams.at("id"), body, user);
        });

  // The saved flag of a curated template: "expected_version" must be the
  // template's saved version, which the change raises by one.
  route("PUT", "/v1/templates-recipes/{id}/saved",
        [](SummaryStore::Impl& impl, const std::string&, const Request& request, const json& body) {
          if (!keys(body, {"workspace_id", "saved", "expected_version"}) ||
              !body["saved"].is_boolean() || !body["expected_version"].is_number_integer())
            return impl.refuse(400, "INVALID_REQUEST");
          for (json& item : impl.templates) {
            if (item["id"] != request.pathParams.at("id")) continue;
            if (body["expected_version"] != item["saved_version"])
              return impl.refuse(409, "VERSION_CONFLICT");
            item["saved"] = body["saved"];
            // Counted apart from the template's own version, so saving never makes an edit
            // conflict. It starts at 0: the first change sends 0 and gets 1 back, and setting the
            // same value again still counts.
            item["saved_version"] = item["saved_version"].get<std::int64_t>() + 1;
            return Reply::json(200, {{"item_id", item["id"]},
                                     {"saved", item["saved"]},
                                     {"version", item["saved_version"]}});
          }
          return impl.refuse(404, "NOT_FOUND");
        });

  route("GET", "/v1/ai/summary-models",
        [](SummaryStore::Impl& impl, const std::string&, const Request&, const json&) {
          // Chat and recipes ask without a workspace; the settings with one.
          return Reply::json(200, impl.models);
        });

  route("GET", "/v1/users/me/summary-preferences",
        [](SummaryStore::Impl& impl, const std::string&, const Request& request, const json&) {
          if (!request.query.contains("workspace_id")) return impl.refuse(400, "INVALID_REQUEST");
          return Reply::json(200, impl.preferenceReply(request.query.at("workspace_id")));
        });

  route("PATCH", "/v1/users/me/summary-preferences",
        [](SummaryStore::Impl& impl, const std::string&, const Request& request, const json& body) {
          // model_id must be a string, so a choice once made can be replaced here but not set back
          // to null.
          if (!request.query.contains("workspace_id") ||
              !keys(body, {"expected_version", "model_id"}) || !body["model_id"].is_string()) {
            return impl.refuse(400, "INVALID_REQUEST");
          }
          if (body["expected_version"] != impl.preferences["version"]) {
            return impl.refuse(409, "VERSION_CONFLICT");
          }
          impl.preferences["model_id"] = body["model_id"];
          impl.preferences["version"] = impl.preferences["version"].get<std::int64_t>() + 1;
          return Reply::json(200, impl.preferenceReply(request.query.at("workspace_id")));
        });

  route("POST", "/v1/meetings/{id}/summary-jobs",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          const std::string& meeting = request.pathParams.at("id");
          // The meeting is looked up before the body is checked, so an unknown meeting gives 404
          // whatever was sent.
          if (!impl.meetings->meeting(meeting, user)) return impl.refuse(404, "NOT_FOUND");
          if (!keys(body, {"transcript_revision", "raw_revision", "expected_note_revision",
                           "template_id", "template_revision", "model_id", "profile_revision"})) {
            return impl.refuse(400, "INVALID_REQUEST");
          }
          const std::string id = impl.addJob(meeting);
          // Only the keys of the body were checked. The values are kept with the job and are not
          // compared with the meeting or the models.
          impl.jobs.at(id).request = body;
          return Reply::json(200, impl.jobs.at(id).record);
        });

  route(
      "GET", "/v1/summary-jobs/{job}",
      [](SummaryStore::Impl& impl, const std::string& user, const Request& request, const json&) {
        auto found = impl.jobs.find(request.pathParams.at("job"));
        // A job whose meeting lookup fails for this user is answered just like an unknown job.
        if (found == impl.jobs.end() ||
            !impl.meetings->meeting(found->second.record["meeting_id"].get<std::string>(), user)) {
          return impl.refuse(404, "NOT_FOUND");
        }
        // The step comes before the reply, so the reader sees the state just entered. A fresh
        // QUEUED job reads as RUNNING the first time.
        impl.advance(found->second);
        return Reply::json(200, found->second.record);
      });

  route("GET", "/v1/meetings/{id}/summary-jobs/latest",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          const std::string& meeting = request.pathParams.at("id");
          if (!impl.meetings->meeting(meeting, user)) return impl.refuse(404, "NOT_FOUND");
          // A job moves on with every read, through either route.
          for (auto id = impl.order.rbegin(); id != impl.order.rend(); ++id) {
            SummaryStore::Impl::Job& job = impl.jobs.at(*id);
            if (job.record["meeting_id"] != meeting) continue;
            // Only the newest job of the meeting moves; older ones stay where they are. A meeting
            // without jobs gets 200 with a null job, not 404.
            impl.advance(job);
            return Reply::json(200, {{"job", job.record}});
          }
          return Reply::json(200, {{"job", nullptr}});
        });

  route("GET", "/v1/summary-candidates/{cid}",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          auto found = impl.candidates.find(request.pathParams.at("cid"));
          if (found == impl.candidates.end()) return impl.refuse(404, "NOT_FOUND");
          const std::string meeting = found->second["meeting_id"];
          if (!impl.meetings->meeting(meeting, user)) return impl.refuse(404, "NOT_FOUND");
          // Copied so that the current revision goes into the reply alone. The client can compare
          // it with the stored expected_note_revision to see whether the note changed since the
          // candidate was made.
          json candidate = found->second;
          candidate["current_note_revision"] = revisionOf(impl.meetings->note(meeting, "ENHANCED"));
          return Reply::json(200, candidate);
        });

  route("POST", "/v1/summary-jobs/{job}/apply",
        [](SummaryStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          auto found = impl.jobs.find(request.pathParams.at("job"));
          if (found == impl.jobs.end()) return impl.refuse(404, "NOT_FOUND");
          json& record = found->second.record;
          const std::string meeting = record["meeting_id"];
          if (!impl.meetings->meeting(meeting, user)) return impl.refuse(404, "NOT_FOUND");
          const auto expected = integer(member(body, "expected_note_revision"), 0, kMaxSafeInteger);
          if (!keys(body, {"candidate_id", "expected_note_revision"}) || !expected ||
              !body["candidate_id"].is_string()) {
            return impl.refuse(400, "INVALID_REQUEST");
          }
          std::optional<json> note = impl.meetings->note(meeting, "ENHANCED");
          // One code covers every reason the candidate cannot be applied: no note, a job not in
          // CANDIDATE, another candidate's id or a changed note. A repeated apply also ends here,
          // because the first one left the job in APPLIED.
          if (!note || record["state"] != "CANDIDATE" ||
              record["candidate_id"] != body["candidate_id"] ||
              (*note)["revision"].get<std::int64_t>() != *expected) {
            return impl.refuse(409, "NOTE_REVISION_CONFLICT");
          }
          // Cannot throw: the id was just matched with the job's own, which enter stores together
          // with the candidate.
          const json& candidate = impl.candidates.at(body["candidate_id"].get<std::string>());
          json blocks = json::array();
          // Each block becomes a new paragraph with a fresh id at version 1, carrying the text of
          // its first inline. Together they replace the note's earlier blocks instead of being
          // added to them.
          for (const json& block : candidate["blocks"]) {
            blocks.push_back({{"block",
                               {{"id", crypto::UUID::random().lowercaseString()},
                                {"parent_id", nullptr},
                                {"kind", "PARAGRAPH"},
                                {"level", nullptr},
                                {"checked", nullptr},
                                {"inlines", json::array({{{"text", block["inlines"][0]["text"]},
                                                          {"marks", json::array()},
                                                          {"href", nullptr}}})},
                                {"image_attachment_id", nullptr}}},
                              {"version", 1}});
          }
          (*note)["blocks"] = std::move(blocks);
          (*note)["revision"] = *expected + 1;
          (*note)["order_version"] = (*note)["order_version"].get<std::int64_t>() + 1;
          // The edits so far were made on a local value; this call hands them to the meeting
          // store. With expected revision 4 the note becomes 5, the number the reply gives.
          impl.meetings->setNote(meeting, "ENHANCED", *note);
          record["state"] = "APPLIED";
          // Drops what is left of the script, so that a later read cannot move the job out of
          // APPLIED.
          found->second.remaining.clear();
          ++impl.appliedWrites;
          return Reply::json(200, {{"job_id", record["id"]},
                                   {"candidate_id", body["candidate_id"]},
                                   {"note_revision", *expected + 1}});
        });

  // The same object the routes use, so settings made through it show in the next request.
  return store;
}

}  // namespace norvale::servicedouble
