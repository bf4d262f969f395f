/*
 * Stops a rewrite intent with one POST and accepts the answer only if it describes that same
 * intent, stopped, one version later. The expected version is chosen beforehand by expectedVersion
 * and kept in the body, which run reads back to judge the reply. Since run changes neither body
 * nor key, it can be called again to repeat the same request. definiteRefusal sorts what a call
 * threw.
 */
#include "features/notes/rewrite/coordinator/RewriteCancellation.h"

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"

namespace norvale {

namespace {

using nlohmann::json;

// Two missing members match and one missing member does not: with either pointer null, comparing
// the pointers is true only when both are null.
bool sameMember(const json& a, const json& b, std::string_view key) {
  const json* left = member(a, key);
  const json* right = member(b, key);
  if (left == nullptr || right == nullptr) return left == right;
  return *left == *right;
}

}  // namespace

std::int64_t RewriteCancellation::expectedVersion(const std::optional<json>& candidate,
                                                  std::int64_t intentVersion) {
  if (candidate) {
    if (std::optional<std::int64_t> version =
            integer(member(*candidate, "intent_version"), 0, kMaxSafeInteger))
      return *version;
  }
  return intentVersion;
}

Task<std::optional<json>> RewriteCancellation::run(RewriteGeneration::Hooks hooks,
                                                   json storedIntent,
                                                   std::optional<std::string> jobID,
                                                   std::string meeting, std::string kind) {
  // Both checks come before the call, so a bad version or a non-canonical id throws without
  // sending anything.
  const std::optional<std::int64_t> expected =
      integer(member(body_, "expected_version"), 1, kMaxSafeInteger);
  const std::string* intentID = stringAt(storedIntent, "id");
  if (!expected || intentID == nullptr || !ServicePath::canonicalID(*intentID))
    throw HTTPFailure(0);
  const std::string id = *intentID;
  const json reply =
      co_await hooks.call("/v1/chat/rewrite-intents/" + id + "/cancel", "POST", body_, key_, {});
  // Staleness is tested before the reply is examined, so a step that is no longer live ends
  // quietly even when the reply is malformed.
  if (!hooks.live()) co_return std::nullopt;
  const json* jobLink = member(reply, "rewrite_job_id");
  // With a job known, the reply must name it; with none, the member must be present and null. A
  // missing member fails either way.
  const bool jobMatches = jobID ? (jobLink != nullptr && jobLink->is_string() && *jobLink == *jobID)
                                : (jobLink != nullptr && jobLink->is_null());
  // The shape check leads because operator[] on a const object needs its key to exist. A stop that
  // expected version 3 accepts version 4 and no other.
  if (!NoteRewriteWire::intent(&reply) || reply["id"] != id || reply["meeting_id"] != meeting ||
      reply["kind"] != kind || !oneOf(member(reply, "state"), {"CANCELED", "INVALIDATED"}) ||
      reply["version"] != *expected + 1 || !sameMember(reply, storedIntent, "request_message_id") ||
      !sameMember(reply, storedIntent, "chat_job_id") || !jobMatches)
    throw HTTPFailure(0);
  co_return reply;
}

bool RewriteCancellation::definiteRefusal(const std::exception_ptr& error) {
  const HTTPFailure* failure = exceptionAs<HTTPFailure>(error);
  if (failure == nullptr) return false;
  const std::int64_t status = failure->status();
  // 400, 409 and 499 are definite; 408, 429, 503 and the 0 of a failed reply check are not.
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

}  // namespace norvale
