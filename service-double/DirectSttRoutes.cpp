#include "service-double/DirectSttRoutes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

using route_helpers::exactKeys;

using route_helpers::canonicalUUID;

bool validRow(const json& row) {
  if (!exactKeys(row, {"source", "id", "text", "start_ms", "end_ms", "speaker", "stream"}, {}))
    return false;
  const json& stream = row["stream"];
  if (!exactKeys(stream, {"first_sample", "first_mono_ns", "first_sample_count", "next_sample"},
                 {"first_sample_sha256"}))
    return false;
  const std::optional<std::int64_t> start = integer(row["start_ms"], 0, kMaxSafeInteger);
  const std::optional<std::int64_t> end = integer(row["end_ms"], 0, kMaxSafeInteger);
  return (row["source"] == "MIC" || row["source"] == "SYSTEM") && canonicalUUID(row["id"]) &&
         row["text"].is_string() && start && end && *start <= *end &&
         integer(row["speaker"], 0, 32767) && integer(stream["first_sample"], 0, kMaxSafeInteger) &&
         stream["first_mono_ns"].is_string() && integer(stream["first_sample_count"], 1, 2400) &&
         integer(stream["next_sample"], 0, kMaxSafeInteger) &&
         (!stream.contains("first_sample_sha256") || stream["first_sample_sha256"].is_string());
}

}  // namespace

class DirectSttStore::Impl {
 public:
  struct Grant {
    std::string proof;
    std::int64_t generation = 0;
  };

  mutable std::mutex mutex;
  int expiresIn = 30;
  std::map<std::string, std::map<std::string, Grant>> grants;  // session -> id -> grant
  std::map<std::string, std::vector<std::string>> accepted;
  std::set<std::string> tokens;
  int requestCounter = 0;

  Reply refuse(int status, const std::string& code) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-9000-%012x", ++requestCounter);
    return Reply::error(status, code, text);
  }
};

DirectSttStore::DirectSttStore() : impl_(std::make_unique<Impl>()) {}
DirectSttStore::~DirectSttStore() = default;

void DirectSttStore::setExpiresIn(int seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->expiresIn = seconds;
}

int DirectSttStore::grantCount(const std::string& sessionID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->grants.find(sessionID);
  return found == impl_->grants.end() ? 0 : static_cast<int>(found->second.size());
}

bool DirectSttStore::issuedToken(const std::string& token) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens.contains(token);
}

std::vector<std::string> DirectSttStore::acceptedUtterances(const std::string& sessionID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->accepted.find(sessionID);
  return found == impl_->accepted.end() ? std::vector<std::string>() : found->second;
}

std::shared_ptr<DirectSttStore> installDirectSttRoutes(ServiceDouble& service,
                                                       std::shared_ptr<SessionAccounts> accounts,
                                                       std::shared_ptr<CaptureStore> captures) {
  auto store = std::make_shared<DirectSttStore>();
  using Handle = std::function<Reply(DirectSttStore::Impl&, const std::string& sid,
                                     const json& session, const json& body)>;
  const auto route = [&service, store, accounts, captures](std::string path, Handle handle) {
    service.route("POST", path, [store, accounts, captures, handle](const Request& request) {
      DirectSttStore::Impl& impl = *store->impl_;
      const std::optional<std::string> user = accounts->userOf(request);
      const std::string& sid = request.pathParams.at("sid");
      const std::optional<json> session = captures->session(sid);
      std::lock_guard lock(impl.mutex);
      if (!user) return impl.refuse(401, "UNAUTHENTICATED");
      if (!session) return impl.refuse(404, "NOT_FOUND");
      const json body = json::parse(request.body, nullptr, false);
      if (body.is_discarded()) return impl.refuse(400, "INVALID_REQUEST");
      if ((*session)["state"] != "ACTIVE") return impl.refuse(409, "CAPTURE_ENDED");
      return handle(impl, sid, *session, body);
    });
  };

  route("/v1/capture-sessions/{sid}/direct-stt", [](DirectSttStore::Impl& impl,
                                                    const std::string& sid, const json& session,
                                                    const json& body) {
    const bool changesLanguage = body.is_object() && body.contains("language");
    const bool wellFormed =
        exactKeys(body, {"capture_generation"},
                  changesLanguage
                      ? std::set<std::string>{"retained_audio", "language", "request_id"}
                      : std::set<std::string>{"retained_audio"}) &&
        integer(body["capture_generation"], 0, kMaxSafeInteger) &&
        (!body.contains("retained_audio") || body["retained_audio"] == true) &&
        (!changesLanguage ||
         ((body["language"] == "ja" || body["language"] == "en" || body["language"] == "multi") &&
          body.contains("request_id") && body["request_id"].is_string()));
    if (!wellFormed) return impl.refuse(400, "INVALID_REQUEST");
    const bool retained = body.contains("retained_audio");
    if (session.value(retained ? "direct_stt_retained_available" : "direct_stt_available", false) !=
        true)
      return impl.refuse(404, "DIRECT_STT_DISABLED");
    if (body["capture_generation"] != session["capture_generation"])
      return impl.refuse(409, "DIRECT_STT_GRANT_EXPIRED");

    const std::string id = crypto::UUID::random().lowercaseString();
    const std::string proof = "proof-" + crypto::UUID::random().lowercaseString();
    impl.grants[sid][id] = {proof, session["capture_generation"].get<std::int64_t>()};
    std::string token = "dg.";
    for (char c : crypto::UUID::random().lowercaseString())
      if (c != '-') token += c;
    token += ".sig";
    impl.tokens.insert(token);
    return Reply::json(200, {{"session_id", sid},
                             {"capture_generation", session["capture_generation"]},
                             {"grant_id", id},
                             {"grant_proof", proof},
                             {"access_token", token},
                             {"expires_in", impl.expiresIn},
                             {"language", changesLanguage ? body["language"] : json("ja")},
                             {"terms", json::array()}});
  });

  route("/v1/capture-sessions/{sid}/direct-transcript", [](DirectSttStore::Impl& impl,
                                                           const std::string& sid,
                                                           const json& session, const json& body) {
    if (!exactKeys(body, {"capture_generation", "grant_id", "grant_proof", "results"}, {}) ||
        !integer(body["capture_generation"], 0, kMaxSafeInteger) ||
        !canonicalUUID(body["grant_id"]) || !body["grant_proof"].is_string() ||
        !body["results"].is_array() || body["results"].empty() || body["results"].size() > 16)
      return impl.refuse(400, "INVALID_REQUEST");
    for (const json& row : body["results"])
      if (!validRow(row)) return impl.refuse(400, "INVALID_REQUEST");
    if (body["capture_generation"] != session["capture_generation"])
      return impl.refuse(409, "DIRECT_STT_GRANT_EXPIRED");
    const auto& granted = impl.grants[sid];
    const auto grant = granted.find(body["grant_id"].get<std::string>());
    if (grant == granted.end() || grant->second.proof != body["grant_proof"].get<std::string>() ||
        grant->second.generation != body["capture_generation"].get<std::int64_t>())
      return impl.refuse(400, "INVALID_REQUEST");

    std::vector<std::string>& accepted = impl.accepted[sid];
    json results = json::array();
    for (const json& row : body["results"]) {
      const std::string id = row["id"];
      if (std::find(accepted.begin(), accepted.end(), id) == accepted.end()) accepted.push_back(id);
      results.push_back({{"utterance_id", id}});
    }
    return Reply::json(200, {{"session_id", sid}, {"results", results}});
  });
  return store;
}

}  // namespace norvale::servicedouble
