#include "service-double/RetainedChunkRoutes.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using json = nlohmann::json;

constexpr std::size_t maximumChunkBytes = 240000;
constexpr std::size_t maximumAnnounced = 128;

// Decimal digits without sign or padding whose value fits 64 bits.
std::optional<std::uint64_t> canonicalDecimal(const std::string& text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool lowerHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool lowerUUID(const std::string& text) {
  const auto uuid = crypto::UUID::parse(text);
  return uuid && uuid->lowercaseString() == text;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

std::string lowerHeaderName(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

json receipt(const std::string& sessionID, std::uint64_t seq, const std::string& sha256) {
  return {{"session_id", sessionID}, {"seq", seq}, {"durable", true}, {"sha256", sha256}};
}

std::optional<std::int64_t> wholeNumber(const json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return std::nullopt;
  const json& value = record[key];
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

}  // namespace

class RetainedChunkStore::Impl {
 public:
  mutable std::mutex mutex;
  std::map<std::string, std::map<std::uint64_t, Chunk>> ledgers;
  std::map<std::string, Recovery> recoveries;
  std::vector<std::string> recoveryOrder;
  int replays = 0;

  // Holds `chunk` for the session: a receipt, or the refusal.
  Reply hold(const std::string& sessionID, Chunk chunk) {
    std::lock_guard lock(mutex);
    auto& ledger = ledgers[sessionID];
    const auto held = ledger.find(chunk.seq);
    if (held != ledger.end()) {
      if (held->second.sha256 != chunk.sha256) return Reply::error(409, "CHUNK_CONFLICT");
      ++replays;
      return Reply::json(200, receipt(sessionID, chunk.seq, chunk.sha256));
    }
    const std::uint64_t seq = chunk.seq;
    const std::string sha = chunk.sha256;
    ledger.emplace(seq, std::move(chunk));
    return Reply::json(200, receipt(sessionID, seq, sha));
  }
};

RetainedChunkStore::RetainedChunkStore() : impl_(std::make_shared<Impl>()) {}
RetainedChunkStore::~RetainedChunkStore() = default;

std::map<std::uint64_t, RetainedChunkStore::Chunk> RetainedChunkStore::ledger(
    const std::string& sessionID) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->ledgers.find(sessionID);
  return found == impl_->ledgers.end() ? std::map<std::uint64_t, Chunk>{} : found->second;
}

std::vector<RetainedChunkStore::Recovery> RetainedChunkStore::recoveries() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Recovery> all;
  for (const std::string& id : impl_->recoveryOrder) all.push_back(impl_->recoveries.at(id));
  return all;
}

int RetainedChunkStore::replays() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->replays;
}

std::shared_ptr<RetainedChunkStore> installRetainedChunkRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts,
    std::shared_ptr<CaptureStore> captures) {
  auto store = std::make_shared<RetainedChunkStore>();
  std::shared_ptr<RetainedChunkStore::Impl> impl = store->impl_;

  service.route(
      "PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
      [impl, accounts, captures](const Request& request) {
        if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
        const std::string sid = request.pathParams.at("sid");
        const std::optional<std::uint64_t> seq = canonicalDecimal(request.pathParams.at("seq"));
        if (!lowerUUID(sid) || !seq) return Reply::error(400, "INVALID_REQUEST");
        const std::optional<json> session = captures->session(sid);
        if (!session) return Reply::error(404, "NOT_FOUND");
        if (request.header("Idempotency-Key") !=
            "chunk-" + upper(sid) + "-" + std::to_string(*seq)) {
          return Reply::error(400, "INVALID_REQUEST");
        }
        const std::string& body = request.body;
        if (body.empty() || body.size() > maximumChunkBytes || body.size() % 2 != 0) {
          return Reply::error(400, "INVALID_REQUEST");
        }
        // Exactly the eight chunk headers, each once.
        static const std::set<std::string> expected = {
            "x-content-sha256", "x-source",        "x-segment-id",         "x-first-sample",
            "x-sample-count",   "x-mono-start-ns", "x-capture-generation", "x-lease-version"};
        std::set<std::string> seen;
        for (const auto& [name, value] : request.headers) {
          const std::string key = lowerHeaderName(name);
          if (key.rfind("x-", 0) != 0) continue;
          if (!expected.count(key) || !seen.insert(key).second) {
            return Reply::error(400, "INVALID_REQUEST");
          }
        }
        if (seen.size() != expected.size()) return Reply::error(400, "INVALID_REQUEST");
        const std::string sha = *request.header("X-Content-SHA256");
        const std::string source = *request.header("X-Source");
        const std::string segment = *request.header("X-Segment-Id");
        const auto first = canonicalDecimal(*request.header("X-First-Sample"));
        const auto count = canonicalDecimal(*request.header("X-Sample-Count"));
        const auto mono = canonicalDecimal(*request.header("X-Mono-Start-Ns"));
        const auto generation = canonicalDecimal(*request.header("X-Capture-Generation"));
        const auto leaseVersion = canonicalDecimal(*request.header("X-Lease-Version"));
        if (!lowerHex64(sha) || (source != "MIC" && source != "SYSTEM") || !lowerUUID(segment) ||
            !first || !count || !mono || !generation || !leaseVersion ||
            *count != body.size() / 2 || crypto::sha256Hex(std::string_view(body)) != sha) {
          return Reply::error(400, "INVALID_REQUEST");
        }
        if ((*session)["state"] != "ACTIVE") return Reply::error(409, "CAPTURE_ENDED");
        const auto sessionGeneration = wholeNumber(*session, "capture_generation");
        if (!sessionGeneration || static_cast<std::uint64_t>(*sessionGeneration) != *generation) {
          return Reply::error(409, "CAPTURE_GENERATION_CONFLICT");
        }
        // A chunk sent under a lease that a renewal has since replaced (the
        // renewal overtook it on the way) is refused as the service refuses
        // it: the client resends it under the renewed lease.
        const auto sessionLease = wholeNumber(*session, "lease_version");
        if (!sessionLease || static_cast<std::uint64_t>(*sessionLease) != *leaseVersion) {
          return Reply::error(409, "CAPTURE_GENERATION_CONFLICT");
        }
        return impl->hold(sid, RetainedChunkStore::Chunk{*seq, sha, source, segment, *first, *count,
                                                         body, false});
      });

  service.route(
      "POST", "/v1/capture-sessions/{sid}/recovery",
      [impl, accounts, captures](const Request& request) {
        if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
        const std::string sid = request.pathParams.at("sid");
        if (!lowerUUID(sid)) return Reply::error(400, "INVALID_REQUEST");
        const std::optional<json> session = captures->session(sid);
        if (!session) return Reply::error(404, "NOT_FOUND");
        if ((*session)["state"] == "ACTIVE") return Reply::error(409, "CAPTURE_NOT_ENDED");
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || body.size() != 3 || !body.contains("chunks") ||
            !body["chunks"].is_array() || body["chunks"].empty() ||
            body["chunks"].size() > maximumAnnounced || body.value("confirmed", json()) != true ||
            !body["expected_capture_generation"].is_number_integer()) {
          return Reply::error(400, "INVALID_REQUEST");
        }
        if (body["expected_capture_generation"] != (*session)["capture_generation"]) {
          return Reply::error(409, "CAPTURE_GENERATION_CONFLICT");
        }
        RetainedChunkStore::Recovery recovery{sid, {}};
        std::optional<std::uint64_t> previous;
        for (const json& chunk : body["chunks"]) {
          const auto text = [&](const char* key) {
            return chunk.is_object() && chunk.contains(key) && chunk[key].is_string()
                       ? chunk[key].get<std::string>()
                       : std::string();
          };
          if (!chunk.is_object() || chunk.size() != 9 || !chunk["seq"].is_number_unsigned() ||
              !chunk["sample_count"].is_number_unsigned() || chunk["sample_rate"] != 24000) {
            return Reply::error(400, "INVALID_REQUEST");
          }
          const std::uint64_t seq = chunk["seq"].get<std::uint64_t>();
          const std::uint64_t samples = chunk["sample_count"].get<std::uint64_t>();
          const auto first = canonicalDecimal(text("source_first_sample"));
          const auto start = canonicalDecimal(text("mono_start_ns"));
          const auto end = canonicalDecimal(text("mono_end_ns"));
          const std::string source = text("source");
          if ((previous && seq <= *previous) || !lowerHex64(text("sha256")) ||
              (source != "MIC" && source != "SYSTEM") || !lowerUUID(text("segment_id")) || !first ||
              !start || !end || samples == 0 || samples > 120000 ||
              *end != *start + samples * 1'000'000'000 / 24'000) {
            return Reply::error(400, "INVALID_REQUEST");
          }
          previous = seq;
          recovery.announced.emplace(
              seq, RetainedChunkStore::Chunk{
                       seq, text("sha256"), source, text("segment_id"), *first, samples, {}, true});
        }
        const std::string id = crypto::UUID::random().lowercaseString();
        json accepted = json::array();
        for (const auto& [seq, chunk] : recovery.announced) accepted.push_back(seq);
        {
          std::lock_guard lock(impl->mutex);
          impl->recoveries.emplace(id, recovery);
          impl->recoveryOrder.push_back(id);
        }
        return Reply::json(200,
                           {{"session_id", sid}, {"recovery_id", id}, {"accepted_seq", accepted}});
      });

  service.route(
      "PUT", "/v1/recoveries/{rid}/chunks/{seq}", [impl, accounts](const Request& request) {
        if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
        const std::string rid = request.pathParams.at("rid");
        const std::optional<std::uint64_t> seq = canonicalDecimal(request.pathParams.at("seq"));
        if (!seq) return Reply::error(400, "INVALID_REQUEST");
        std::optional<RetainedChunkStore::Chunk> announced;
        std::string sessionID;
        {
          std::lock_guard lock(impl->mutex);
          const auto recovery = impl->recoveries.find(rid);
          if (recovery == impl->recoveries.end()) return Reply::error(404, "NOT_FOUND");
          sessionID = recovery->second.sessionID;
          const auto chunk = recovery->second.announced.find(*seq);
          if (chunk != recovery->second.announced.end()) announced = chunk->second;
        }
        if (!announced) return Reply::error(400, "INVALID_REQUEST");
        if (request.header("Idempotency-Key") != "recovery-" + rid + "-" + std::to_string(*seq)) {
          return Reply::error(400, "INVALID_REQUEST");
        }
        const std::string& body = request.body;
        if (body.empty() || body.size() > maximumChunkBytes || body.size() % 2 != 0 ||
            request.header("X-Content-SHA256") != announced->sha256 ||
            crypto::sha256Hex(std::string_view(body)) != announced->sha256 ||
            body.size() / 2 != announced->sampleCount) {
          return Reply::error(400, "INVALID_REQUEST");
        }
        announced->body = body;
        return impl->hold(sessionID, std::move(*announced));
      });
  return store;
}

}  // namespace norvale::servicedouble
