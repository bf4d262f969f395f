/*
 * Turns the service's job and candidate replies into typed results, refusing what does not fit. A
 * caller takes the job from latest(), passes it to read() to learn the next step, and for a
 * candidate step fetches the named candidate and checks that reply with candidate(). Refusals go
 * through refuseInvalidState(), while finished() answers false for a malformed job. No state is
 * kept between calls.
 */
#include "features/summaries/rules/SummaryJobReply.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/summaries/rules/SummaryReplyChecks.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

constexpr std::size_t kMaximumCandidateCharacters = 100000;

using summaries::refuseInvalidState;

// The type is tested before get_ref, which throws the JSON library's own exception on a mismatch;
// a missing key or a non-string simply compares unequal.
bool stringEquals(const nlohmann::json& object, std::string_view key, std::string_view expected) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool anyUUID(const nlohmann::json* value) {
  return value && value->is_string() &&
         crypto::UUID::parse(value->get_ref<const std::string&>()).has_value();
}

// Malformed blocks or pieces are skipped rather than refused, so odd content costs text but not
// the candidate. Inlines "a" and "b" in one block and "c" in the next give "ab\nc".
std::string candidateText(const nlohmann::json& reply) {
  const nlohmann::json* blocks = member(reply, "blocks");
  if (!blocks || !blocks->is_array()) return {};
  std::string text;
  bool first = true;
  for (const auto& block : *blocks) {
    // The line feed is added before the inlines are looked at, so a block without any still takes
    // up a line: an empty block followed by "x" gives "\nx".
    if (!first) text += '\n';
    first = false;
    const nlohmann::json* inlines = member(block, "inlines");
    if (!inlines || !inlines->is_array()) continue;
    for (const auto& piece : *inlines) {
      const nlohmann::json* part = member(piece, "text");
      if (part && part->is_string()) text += part->get_ref<const std::string&>();
    }
  }
  // Cutting by grapheme keeps a letter and its combining marks together at the limit.
  return graphemePrefix(text, kMaximumCandidateCharacters);
}

}  // namespace

SummaryJobReply::Reading SummaryJobReply::read(const nlohmann::json& job) {
  const nlohmann::json* state = member(job, "state");
  if (!state || !state->is_string()) refuseInvalidState();
  const auto& name = state->get_ref<const std::string&>();
  if (name == "QUEUED" || name == "RUNNING" || name == "RETRY_WAIT") return {Step::poll, {}};
  if (name == "CANDIDATE") {
    // The id is validated before it is handed on, since the caller's next request and the check in
    // candidate() rest on it. Its spelling is kept as received.
    const nlohmann::json* id = member(job, "candidate_id");
    if (!anyUUID(id)) refuseInvalidState();
    return {Step::candidate, id->get<std::string>()};
  }
  if (name == "APPLIED") return {Step::applied, {}};
  if (name == "FAILED" || name == "CANCELED" || name == "INVALIDATED" || name == "EXPIRED")
    return {Step::failed, {}};
  // State names are matched exactly, so "queued" in lower case ends here as well.
  refuseInvalidState();
}

bool SummaryJobReply::finished(const nlohmann::json& job) {
  const nlohmann::json* state = member(job, "state");
  if (!state || !state->is_string()) return false;
  const auto& name = state->get_ref<const std::string&>();
  return name == "APPLIED" || name == "FAILED" || name == "CANCELED" || name == "INVALIDATED" ||
         name == "EXPIRED";
}

std::optional<nlohmann::json> SummaryJobReply::latest(const nlohmann::json& reply,
                                                      std::string_view meetingID) {
  // A missing "job" key is refused, whereas an explicit null is the valid answer for a meeting
  // without a job.
  const nlohmann::json* job = member(reply, "job");
  if (!job) refuseInvalidState();
  if (job->is_null()) return std::nullopt;
  if (!job->is_object() || !stringEquals(*job, "meeting_id", meetingID) ||
      !anyUUID(member(*job, "id")))
    refuseInvalidState();
  return *job;
}

SummaryJobReply::Candidate SummaryJobReply::candidate(const nlohmann::json& reply,
                                                      std::string_view candidateID,
                                                      std::string_view jobID,
                                                      std::string_view meetingID) {
  if (!stringEquals(reply, "id", candidateID) || !stringEquals(reply, "job_id", jobID) ||
      !stringEquals(reply, "meeting_id", meetingID) || !stringEquals(reply, "state", "AVAILABLE"))
    refuseInvalidState();
  // Both revisions must be integers from 0 to kMaxSafeInteger; a negative number, a string or a
  // missing key leaves the optional empty and the reply is refused.
  auto expected = integer(member(reply, "expected_note_revision"), 0, kMaxSafeInteger);
  auto current = integer(member(reply, "current_note_revision"), 0, kMaxSafeInteger);
  if (!expected || !current) refuseInvalidState();
  return {*expected, *current, candidateText(reply)};
}

// The candidate may be applied only while the note is still at the revision it was made for: 4 and
// 4 allow it, 4 and 5 do not.
nlohmann::json SummaryJobReply::Candidate::record(std::string_view candidateID) const {
  return {{"id", std::string(candidateID)},
          {"text", text},
          {"canApply", expectedRevision == currentRevision}};
}

}  // namespace norvale
