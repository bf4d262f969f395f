/*
 * Feeds hand-written replies to the SummaryJobReply readers and checks both what they accept and
 * what they refuse. Refusals are observed through refused(), which wraps a read and looks at the
 * kind of failure thrown. The candidate tests start from one well-formed reply and change a single
 * part of it, so an outcome can be put down to that part.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/summaries/rules/SummaryJobReply.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using nlohmann::json;
using Step = SummaryJobReply::Step;

// The ids have UUID form because the readers parse job and candidate ids; the job and candidate
// ids differ so that swapping them below is noticed.
const char kMeeting[] = "00000000-0000-4000-8000-00000000c001";
const char kReplyJob[] = "6a1f0c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const char kCandidate[] = "7b2e1d3f-4c5a-4b6c-9d0e-1f2a3b4c5d6e";

// True only for an AudioCaptureFailure of kind invalidState. A normal return or another kind gives
// false, and an exception of another type escapes and fails the test.
bool refused(const std::function<void()>& read) {
  try {
    read();
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind() == AudioCaptureFailure::Kind::invalidState;
  }
  return false;
}

TEST(SummaryJobReply, JobStates) {
  struct Case {
    // Kept as a whole JSON object so that rows can leave out "state" or give it the wrong type.
    json job;
    std::optional<Step> step;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {{{"state", "QUEUED"}}, Step::poll},
      {{{"state", "RUNNING"}}, Step::poll},
      {{{"state", "RETRY_WAIT"}}, Step::poll},
      {{{"state", "CANDIDATE"}, {"candidate_id", kCandidate}}, Step::candidate},
      {{{"state", "CANDIDATE"}, {"candidate_id", "7B2E1D3F-4C5A-4B6C-9D0E-1F2A3B4C5D6E"}},
       Step::candidate},
      {{{"state", "CANDIDATE"}}, std::nullopt},
      {{{"state", "CANDIDATE"}, {"candidate_id", "nope"}}, std::nullopt},
      {{{"state", "APPLIED"}}, Step::applied},
      {{{"state", "FAILED"}, {"error_code", "X"}}, Step::failed},
      {{{"state", "CANCELED"}}, Step::failed},
      {{{"state", "INVALIDATED"}}, Step::failed},
      {{{"state", "EXPIRED"}}, Step::failed},
      {{{"state", "queued"}}, std::nullopt},
      {{{"state", 1}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.dump());
    if (c.step) {
      EXPECT_EQ(SummaryJobReply::read(c.job).step, *c.step);
    } else {
      EXPECT_TRUE(refused([&] { SummaryJobReply::read(c.job); }));
    }
  }
  // The table compares the step alone, so the id carried by a candidate reading is checked here.
  EXPECT_EQ(
      SummaryJobReply::read({{"state", "CANDIDATE"}, {"candidate_id", kCandidate}}).candidateID,
      kCandidate);
  EXPECT_TRUE(SummaryJobReply::finished({{"state", "EXPIRED"}}));
  // A waiting candidate is not finished: it still has to be fetched. The empty object shows that
  // finished() answers false where read() would refuse.
  EXPECT_FALSE(SummaryJobReply::finished({{"state", "CANDIDATE"}}));
  EXPECT_FALSE(SummaryJobReply::finished(json::object()));
}

TEST(SummaryJobReply, LatestJob) {
  // Null means the meeting has no job and gives an empty optional; the missing key further down is
  // a refusal.
  EXPECT_FALSE(SummaryJobReply::latest({{"job", nullptr}}, kMeeting));
  const json job = {{"id", kReplyJob}, {"meeting_id", kMeeting}, {"state", "RUNNING"}};
  EXPECT_EQ(SummaryJobReply::latest({{"job", job}}, kMeeting), job);
  EXPECT_TRUE(refused([&] { SummaryJobReply::latest(json::object(), kMeeting); }));
  EXPECT_TRUE(refused([&] { SummaryJobReply::latest({{"job", 3}}, kMeeting); }));
  // The id is still well formed, so the refusal is due to the meeting not being the one asked for.
  json otherMeeting = job;
  otherMeeting["meeting_id"] = "00000000-0000-4000-8000-00000000c002";
  EXPECT_TRUE(refused([&] { SummaryJobReply::latest({{"job", otherMeeting}}, kMeeting); }));
  json badID = job;
  badID["id"] = "job-1";
  EXPECT_TRUE(refused([&] { SummaryJobReply::latest({{"job", badID}}, kMeeting); }));
}

// Both revisions are 4, which makes the candidate applicable, and the two blocks exercise joining
// within a block and between blocks.
json candidateReply() {
  return {{"id", kCandidate},
          {"job_id", kReplyJob},
          {"meeting_id", kMeeting},
          {"state", "AVAILABLE"},
          {"expected_note_revision", 4},
          {"current_note_revision", 4},
          {"blocks",
           {{{"inlines", {{{"text", "a"}}, {{"text", "b"}}}}}, {{"inlines", {{{"text", "c"}}}}}}}};
}

TEST(SummaryJobReply, CandidateIsCheckedAgainstWhatWasAsked) {
  auto read = [](const json& reply) {
    return SummaryJobReply::candidate(reply, kCandidate, kReplyJob, kMeeting);
  };
  auto candidate = read(candidateReply());
  EXPECT_EQ(candidate.text, "ab\nc");
  EXPECT_EQ(candidate.record(kCandidate),
            json({{"id", kCandidate}, {"text", "ab\nc"}, {"canApply", true}}));

  // A note that has moved on is not a refusal: the reply is read normally and only "canApply"
  // turns false.
  json moved = candidateReply();
  moved["current_note_revision"] = 5;
  EXPECT_EQ(read(moved).record(kCandidate)["canApply"], false);

  // Swapping in the other valid UUID shows that ids are compared with the request, not just
  // checked for form. The last row is the first integer beyond the exact range of a double.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> refusals = {
      {"another id", [](json& r) { r["id"] = kReplyJob; }},
      {"another job", [](json& r) { r["job_id"] = kCandidate; }},
      {"another meeting", [](json& r) { r["meeting_id"] = "x"; }},
      {"not available", [](json& r) { r["state"] = "APPLIED"; }},
      {"revision missing", [](json& r) { r.erase("expected_note_revision"); }},
      {"revision negative", [](json& r) { r["current_note_revision"] = -1; }},
      {"revision a string", [](json& r) { r["current_note_revision"] = "4"; }},
      {"revision 2^53", [](json& r) { r["expected_note_revision"] = 9007199254740992LL; }},
  };
  for (const auto& [name, change] : refusals) {
    SCOPED_TRACE(name);
    json reply = candidateReply();
    change(reply);
    EXPECT_TRUE(refused([&] { read(reply); }));
  }

  struct TextCase {
    const char* name;
    json blocks;
    std::string text;
  };
  const json xBlock = {{"inlines", json::array({{{"text", "x"}}})}};
  // Only the middle piece is usable: the first has a number as its text and the last is a bare
  // string, not an object.
  const json mixedBlock = {{"inlines", json::array({{{"text", 1}}, {{"text", "y"}}, json("z")})}};
  const std::vector<TextCase> texts = {
      {"no blocks", json(nullptr), ""},
      {"blocks not a list", json("text"), ""},
      {"a block without inlines", json::array({json::object(), xBlock}), "\nx"},
      {"non-string texts skipped", json::array({mixedBlock}), "y"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.name);
    json reply = candidateReply();
    // A null in the table stands for leaving "blocks" out of the reply altogether, not for sending
    // null.
    if (c.blocks.is_null())
      reply.erase("blocks");
    else
      reply["blocks"] = c.blocks;
    EXPECT_EQ(read(reply).text, c.text);
  }
}

TEST(SummaryJobReply, CandidateTextIsCutToWholeCharacters) {
  // 100001 characters, each a letter with a combining mark (two scalars).
  std::string piece = "e\xCC\x81";
  // Each piece is 3 bytes, so the input is 300003 bytes and the expected result 300000. Counting
  // scalars instead of whole characters would keep only 50000 pieces, or 150000 bytes.
  std::string longText;
  for (int i = 0; i < 100001; ++i) longText += piece;
  json reply = candidateReply();
  reply["blocks"] = {{{"inlines", {{{"text", longText}}}}}};
  auto text = SummaryJobReply::candidate(reply, kCandidate, kReplyJob, kMeeting).text;
  EXPECT_EQ(text.size(), 100000 * piece.size());
}

}  // namespace
}  // namespace norvale
