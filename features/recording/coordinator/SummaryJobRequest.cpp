/*
 * Collects the four revisions one read after another, builds the job's body from them and posts
 * it, returning the id the service gives. Between runs only unanswered_ survives: it remembers
 * path, body and key of a post that ended without an answer, and the next run compares its fresh
 * body with it to choose between that key and a new one.
 */
#include "features/recording/coordinator/SummaryJobRequest.h"

#include <exception>
#include <string_view>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/SummaryJobRequestHost.h"
#include "features/recording/rules/CapturePath.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr const char* kProfileRevisionPath = "/v1/users/me/summary-preferences";

// Accepts whole numbers from 0 to kMaxSafeInteger. It runs while the body is built, so a bad
// revision throws before anything is posted.
std::int64_t requireRevision(const json& reply, std::string_view key) {
  const auto value = integer(member(reply, key), 0, kMaxSafeInteger);
  if (!value) throw AudioCaptureFailure(Kind::invalidState);
  return *value;
}

}  // namespace

SummaryJobRequest::SummaryJobRequest(Environment environment, SummaryJobRequestHost& host)
    : environment_(std::move(environment)), host_(host) {}

Task<std::string> SummaryJobRequest::run(std::int64_t e, CancellationToken cancellation) {
  const std::optional<std::string> meetingPath = CapturePath::meeting(environment_.meetingID);
  if (!meetingPath) throw AudioCaptureFailure(Kind::invalidState);
  std::vector<json> replies;
  // The order matters: the body picks its revisions from `replies` by index, with the profile
  // revision last.
  const std::vector<std::string> paths = {*meetingPath + "/transcript", *meetingPath + "/notes/RAW",
                                          *meetingPath + "/notes/ENHANCED", kProfileRevisionPath};
  for (const std::string& path : paths) {
    host_.fence(e, cancellation);
    replies.push_back(co_await host_.request(path, "GET", std::nullopt, std::nullopt, e));
    // The generation may go stale while the reply is under way, so it is checked again before the
    // reply is used.
    host_.fence(e, cancellation);
  }
  host_.fence(e, cancellation);
  const SummaryTemplateChoice choice = host_.templateChoice();
  const json body = {{"transcript_revision", requireRevision(replies[0], "revision")},
                     {"raw_revision", requireRevision(replies[1], "revision")},
                     {"expected_note_revision", requireRevision(replies[2], "revision")},
                     {"template_id", choice.id},
                     {"template_revision", choice.version},
                     {"model_id", host_.model()},
                     {"profile_revision", requireRevision(replies[3], "profile_revision")}};
  const std::string jobsPath = *meetingPath + "/summary-jobs";
  // A key belongs to one exact body. If the transcript moved from revision 11 to 12, say, the old
  // key is dropped and a new one drawn.
  if (unanswered_ && (unanswered_->path != jobsPath || unanswered_->body != body)) {
    unanswered_.reset();
  }
  const std::string key = unanswered_ ? unanswered_->key : crypto::UUID::random().lowercaseString();
  json created;
  std::exception_ptr sent;
  // The failure is held back so that unanswered_ is updated before it goes on to the caller.
  try {
    created = co_await host_.request(jobsPath, "POST", body, key, e);
  } catch (...) {
    sent = std::current_exception();
  }
  // Only an answer of the service settles the request; without one the
  // job may exist, and the next press asks for it again under this key.
  if (sent && !exceptionIs<HTTPFailure>(sent)) {
    unanswered_ = Unanswered{jobsPath, body, key};
  } else {
    unanswered_.reset();
  }
  if (sent) std::rethrow_exception(sent);
  // The request is already settled here, so after a reply with an unusable id the next run uses a
  // new key.
  const json* id = member(created, "id");
  if (!id || !id->is_string() || !crypto::UUID::isCanonical(id->get_ref<const std::string&>())) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  co_return id->get<std::string>();
}

}  // namespace norvale
