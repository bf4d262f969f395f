/*
 * Drives the coordinator through its panel commands, with the fixture as its host and a hand-run
 * executor, and checks the draft, the kept request, the notices and the bytes sent. A command goes
 * in through handle() and the work it queues is run before the helper returns, so a test can
 * assert straight after it. Replies are scripted beforehand: each send takes the next queued
 * function, and an empty queue counts as a 500. The page revision, the rows' part revision and the
 * host's epoch are what most outcomes turn on, and tests change them between or during commands.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/json/CanonicalJSON.h"
#include "features/recording/transcripts/TranscriptAuthoringRules.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"

namespace norvale {
namespace {

using nlohmann::json;
using Draft = TranscriptCorrectionCoordinator::Draft;

const char kCorrectionMeeting[] = "11111111-1111-4111-8111-111111111111";
const char kPartA[] = "aaaaaaaa-0000-4000-8000-000000000000";
const char kPartB[] = "bbbbbbbb-0000-4000-8000-000000000000";
const char kPartC[] = "cccccccc-0000-4000-8000-000000000000";

// The number fills the last group as twelve hex digits, so different rows get different ids; the
// 36 characters and the terminator fit the 40-byte buffer.
std::string correctionID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

// Row n of part `part` (revision 3), from n s to n s + 900 ms.
TranscriptUtterance correctionRow(int n, const char* part, std::int64_t order) {
  TranscriptUtterance u;
  u.id = correctionID(n);
  u.source = "MIC";
  u.text = "発言" + std::to_string(n);
  // Each row ends 100 ms before the next begins (row 1 at 1900, row 2 at 2000), so neighbours can
  // merge until a test makes them overlap.
  u.startMs = n * 1000;
  u.endMs = n * 1000 + 900;
  u.partID = part;
  u.partRevision = 3;
  u.final = true;
  // The key is the same on each row while the label follows the part, so a merge fails on the
  // speaker only where a test changes the key, and a prefilled label can be told from a key.
  u.speakerKey = "spk";
  u.speakerLabel = "話者" + std::to_string(order);
  u.partOrder = order;
  return u;
}

// Rows 0-2 in part A, 3-4 in part B, 5 in part C; revision 8.
AuthoritativeTranscriptPage correctionPage() {
  std::vector<TranscriptUtterance> rows = {
      correctionRow(0, kPartA, 0), correctionRow(1, kPartA, 0), correctionRow(2, kPartA, 0),
      correctionRow(3, kPartB, 1), correctionRow(4, kPartB, 1), correctionRow(5, kPartC, 2)};
  // A commit is confirmed only by numbers past these: above 8 for the transcript and above the
  // rows' 3 for the part.
  return AuthoritativeTranscriptPage(8, rows, {}, {}, false);
}

class TranscriptCorrectionTest : public ::testing::Test, public TranscriptCorrectionHost {
 public:
  struct Sent {
    std::string body;
    std::string key;
  };

  TranscriptCorrectionTest() { make(); }

  // A new coordinator holding the six-row page, allowed to edit.
  void make() {
    coordinator.reset();
    coordinator.emplace(kCorrectionMeeting, *this, executor);
    // The page has to be in place first: updateCapability() judges the page held at that moment,
    // and without one no correction could begin.
    coordinator->setPage(correctionPage());
    coordinator->updateCapability(true);
  }

  // The host the correction sees: the fixture's flags and logs.
  bool correctionCurrent() override { return current; }
  std::int64_t correctionEpoch() override { return epoch; }
  Task<json> sendRevision(json body, std::string key, std::function<void()> guard) override {
    return send(std::move(body), std::move(key), std::move(guard));
  }
  Task<void> refreshAfterCorrection() override { return reload(); }
  Task<AuthoritativeTranscriptPage> readSelection(std::vector<std::string> ids) override {
    return reread(ids);
  }
  bool admitsProjection(const json& slot) override {
    // Each slot the coordinator offers is also held to the panel's own rules, so a test that opens
    // or saves a draft checks its projection too. A failure is recorded and the size is still
    // answered.
    EXPECT_NO_THROW(validateTranscriptAuthoringProjection(json{{"transcriptAuthoring", slot}}))
        << slot.dump();
    return canonicalJSONData(slot).size() <= projectionBound;
  }
  void showCorrectionStatus(const std::string& line) override { notices.push_back(line); }
  void correctionChanged() override { ++changes; }
  void correctionForbidden() override { ++forbiddenChecks; }

  Task<json> send(json body, std::string key, std::function<void()> guard) {
    // The guard runs before the request is logged, so a send it stops leaves nothing in `sent`. It
    // is not run again after the reply, which leaves a change made during the send to the
    // coordinator's own check.
    guard();
    sent.push_back({canonicalJSONData(body), key});
    if (replies.empty()) throw HTTPFailure(500, "INTERNAL_ERROR");
    // The reply leaves the queue before it runs, because it may throw; left at the front, the same
    // failure would answer the next send as well.
    std::function<json()> next = replies.front();
    replies.pop_front();
    co_return next();
  }
  Task<void> reload() {
    ++reloads;
    if (reloadFails) throw HTTPFailure(503);
    co_return;
  }
  Task<AuthoritativeTranscriptPage> reread(std::vector<std::string> ids) {
    rereads.push_back(ids);
    if (rereadFailure) std::rethrow_exception(rereadFailure);
    // A test must set rereadPage before it sends a refresh command.
    co_return *rereadPage;
  }

  // Running the executor until idle finishes a save or refresh within the command; without it a
  // test would still see the draft in SAVING.
  void command(const std::string& action, json payload) {
    coordinator->handle(action, payload);
    executor.runUntilIdle();
  }
  void begin(const std::string& action, std::vector<int> rows) {
    json ids = json::array();
    for (int n : rows) ids.push_back(correctionID(n));
    // The revision is fixed at 8, so a page put in by a test has to keep revision 8 for this to
    // open a draft.
    command("TRANSCRIPT_EDIT_BEGIN", {{"action", action}, {"utteranceIds", ids}, {"revision", 8}});
  }
  // All five fields are sent whatever the action, and the coordinator takes those the action
  // needs. The token is read when the payload is built, so the draft must already be open.
  json savePayload(std::string text = "訂正後", std::string speaker = "", json splitAt = nullptr,
                   json splitTexts = json::array()) {
    return {{"token", token()},
            {"text", text},
            {"speakerKey", speaker},
            {"splitAtMs", splitAt},
            {"splitTexts", splitTexts}};
  }
  std::string token() const { return coordinator->draft() ? coordinator->draft()->token : ""; }
  // "NONE" is the tests' own word for no open draft and not a wire name.
  std::string phase() const {
    return coordinator->draft() ? std::string(wireName(coordinator->draft()->phase)) : "NONE";
  }
  json tokenOnly() const { return {{"token", token()}}; }
  // The defaults confirm an edit in part A: 9 is past the page's 8 and 4 is past the rows' 3. The
  // inner braces make `parts` an array holding one object.
  json commitReply(std::int64_t revision = 9, std::int64_t partRevision = 4) const {
    return {{"meeting_id", kCorrectionMeeting},
            {"revision", revision},
            {"parts", {{{"part_id", kPartA}, {"revision", partRevision}}}},
            {"stale_note_ids", json::array()}};
  }

  ManualExecutor executor;
  bool current = true;
  std::int64_t epoch = 4;
  std::size_t projectionBound = 2064384;
  std::deque<std::function<json()>> replies;
  std::vector<Sent> sent;
  int reloads = 0;
  bool reloadFails = false;
  std::vector<std::vector<std::string>> rereads;
  std::exception_ptr rereadFailure;
  std::optional<AuthoritativeTranscriptPage> rereadPage;
  std::vector<std::string> notices;
  int changes = 0;
  int forbiddenChecks = 0;
  // Declared last so that it is destroyed first, while the executor and the logs it reaches
  // through the host still exist.
  std::optional<TranscriptCorrectionCoordinator> coordinator;
};

const std::string kBeginInvalidNotice =
    "訂正する確定発言・範囲を確認できません。最新の文字起こしを読み込み、対象を選び直してください。"
    "（"
    "TRANSCRIPT_EDIT_INVALID）";

TEST_F(TranscriptCorrectionTest, BeginChecksTheSelectionByAction) {
  struct Case {
    const char* name;
    const char* action;
    std::vector<int> rows;
    bool opens;
  };
  // Replace and split take one row. Merge takes neighbours within one part: 2 and 3 are adjacent
  // on the page but lie in parts A and B. A speaker change may skip rows and cross parts, yet its
  // ids must follow page order. Row 9 fails because the page ends at row 5.
  const std::vector<Case> cases = {
      {"replace one", "REPLACE", {1}, true},
      {"replace two", "REPLACE", {1, 2}, false},
      {"split two", "SPLIT", {1, 2}, false},
      {"merge one", "MERGE", {1}, false},
      {"merge two adjacent", "MERGE", {1, 2}, true},
      {"merge not adjacent", "MERGE", {0, 2}, false},
      {"merge across parts", "MERGE", {2, 3}, false},
      {"ids out of page order", "SPEAKER", {2, 1}, false},
      {"speaker over three parts", "SPEAKER", {2, 3, 5}, true},
      {"an id not on the page", "REPLACE", {9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator->retireDraft();
    notices.clear();
    begin(c.action, c.rows);
    EXPECT_EQ(coordinator->draft().has_value(), c.opens);
    // A refusal gives exactly one notice. retireDraft() adds none, so closing the previous case's
    // draft cannot disturb the count.
    EXPECT_EQ(notices,
              c.opens ? std::vector<std::string>{} : std::vector<std::string>{kBeginInvalidNotice});
  }
}

TEST_F(TranscriptCorrectionTest, BeginPrefillsAndRefusesOverlapsSourcesAndSpeakers) {
  begin("SPEAKER", {2, 3, 5});
  // The prefill is the label of the first selected row, not its key "spk": row 2 is in part A,
  // whose order is 0.
  EXPECT_EQ(coordinator->draft()->speakerKey, "話者0");
  coordinator->retireDraft();

  // A row from 1000 to 2001 ms splits at 1500.
  std::vector<TranscriptUtterance> rows = correctionPage().rows();
  // Halfway between 1000 and 2001 is 1500.5, so the odd length shows that the prefilled time drops
  // the fraction. Row 1 now runs 1 ms into row 2, which does not hinder a split of row 1 alone.
  rows[1].endMs = 2001;
  coordinator->setPage(AuthoritativeTranscriptPage(8, rows, {}, {}, false));
  begin("SPLIT", {1});
  EXPECT_EQ(coordinator->draft()->splitAtMs, 1500);
  EXPECT_EQ(coordinator->draft()->splitTexts, (std::vector<std::string>{"", ""}));
  coordinator->retireDraft();

  struct Case {
    const char* name;
    std::function<void(std::vector<TranscriptUtterance>&)> change;
    bool opens;
  };
  // Row 2 starts at 2000, so row 1 may end at 2000 but not at 2001. A missing speaker key on one
  // row does not match "spk" on the other.
  const std::vector<Case> cases = {
      {"touching ends", [](auto& r) { r[1].endMs = r[2].startMs; }, true},
      {"overlapping", [](auto& r) { r[1].endMs = r[2].startMs + 1; }, false},
      {"another source", [](auto& r) { r[2].source = "SYSTEM"; }, false},
      {"another speaker key", [](auto& r) { r[2].speakerKey.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TranscriptUtterance> changed = correctionPage().rows();
    c.change(changed);
    coordinator->setPage(AuthoritativeTranscriptPage(8, changed, {}, {}, false));
    coordinator->retireDraft();
    begin("MERGE", {1, 2});
    EXPECT_EQ(coordinator->draft().has_value(), c.opens);
    if (c.opens) EXPECT_EQ(coordinator->draft()->text, "発言1\n発言2");
  }
}

TEST_F(TranscriptCorrectionTest, BeginIsIgnoredSilentlyWhenItDoesNotApply) {
  // The panel names revision 7 while the page is at 8, so its selection was made on another page
  // and is dropped without a notice.
  command("TRANSCRIPT_EDIT_BEGIN",
          {{"action", "REPLACE"}, {"utteranceIds", {correctionID(1)}}, {"revision", 7}});
  EXPECT_FALSE(coordinator->draft());
  coordinator->updateCapability(false);
  begin("REPLACE", {1});
  EXPECT_FALSE(coordinator->draft());
  EXPECT_TRUE(notices.empty());
  // The count runs from the fixture's constructor, so gaining and losing the capability with no
  // draft open must not report a change either.
  EXPECT_EQ(changes, 0);
}

TEST_F(TranscriptCorrectionTest, SpeakerSendsOneEditPerPartInTheirOrder) {
  begin("SPEAKER", {1, 2, 3, 4});
  // Rows 1 to 4 lie in parts A and B, so the reply names both, each moved from revision 3 to 4;
  // the default reply names part A alone.
  replies.push_back([this] {
    json reply = commitReply();
    reply["parts"] = {{{"part_id", kPartA}, {"revision", 4}},
                      {{"part_id", kPartB}, {"revision", 4}}};
    return reply;
  });
  // The text is there to be ignored: a speaker change must send null as text, or it could
  // overwrite what was said.
  command("TRANSCRIPT_EDIT_SAVE", savePayload("無視", "話者9"));
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["base_revision"], 8);
  ASSERT_EQ(body["edits"].size(), 2u);
  EXPECT_EQ(body["edits"][0]["part_id"], kPartA);
  EXPECT_EQ(body["edits"][0]["utterance_ids"], json({correctionID(1), correctionID(2)}));
  EXPECT_EQ(body["edits"][1]["part_id"], kPartB);
  EXPECT_EQ(body["edits"][1]["utterance_ids"], json({correctionID(3), correctionID(4)}));
  for (const json& edit : body["edits"]) {
    EXPECT_EQ(edit["speaker_key"], "話者9");
    EXPECT_EQ(edit["text"], nullptr);
    EXPECT_EQ(edit["part_revision"], 3);
  }
  EXPECT_FALSE(coordinator->draft());
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(notices.back(),
            "文字起こしの訂正を保存しました。既存のノートや要約は書き換えていません。");
}

TEST_F(TranscriptCorrectionTest, RequestBodiesByAction) {
  // The body depends on the draft alone, so these drafts need no token, epoch or open coordinator.
  auto draftFor = [](TranscriptEditAction action, std::vector<TranscriptUtterance> rows) {
    Draft draft;
    draft.action = action;
    draft.rows = std::move(rows);
    draft.baseRevision = 8;
    return draft;
  };
  Draft merge = draftFor(TranscriptEditAction::merge,
                         {correctionRow(1, kPartA, 0), correctionRow(2, kPartA, 0)});
  merge.text = "ignored";
  const json mergeBody = json::parse(TranscriptCorrectionCoordinator::revisionBody(merge));
  EXPECT_EQ(mergeBody["edits"].size(), 1u);
  EXPECT_EQ(mergeBody["edits"][0]["text"], nullptr);
  EXPECT_EQ(mergeBody["edits"][0]["utterance_ids"], json({correctionID(1), correctionID(2)}));

  // The split time must lie strictly inside the row, so 1000 and 1900 fail while 1001 and 1899
  // build. Both halves need visible text, and an ideographic space alone counts as blank.
  struct Case {
    const char* name;
    std::optional<std::int64_t> at;
    std::vector<std::string> texts;
    bool builds;
  };
  // Row 1 runs from 1000 to 1900 ms.
  const std::vector<Case> splits = {
      {"at the start", 1000, {"a", "b"}, false},
      {"at the end", 1900, {"a", "b"}, false},
      {"one inside the start", 1001, {"a", "b"}, true},
      {"one inside the end", 1899, {"a", "b"}, true},
      {"a blank half", 1500, {"a", "\u3000"}, false},
      {"no time", std::nullopt, {"a", "b"}, false},
  };
  for (const Case& c : splits) {
    Draft split = draftFor(TranscriptEditAction::split, {correctionRow(1, kPartA, 0)});
    split.splitAtMs = c.at;
    split.splitTexts = c.texts;
    bool built = true;
    try {
      const json body = json::parse(TranscriptCorrectionCoordinator::revisionBody(split));
      // Reading *c.at relies on revisionBody() having thrown already for the case without a time.
      EXPECT_EQ(body["edits"][0]["split_at_ms"], *c.at) << c.name;
    } catch (const TranscriptAuthoringFailure& failure) {
      EXPECT_EQ(failure.kind(), TranscriptAuthoringFailure::Kind::invalidEdit) << c.name;
      built = false;
    }
    EXPECT_EQ(built, c.builds) << c.name;
  }
  Draft speaker = draftFor(TranscriptEditAction::speaker, {correctionRow(1, kPartA, 0)});
  speaker.speakerKey = "  ";
  EXPECT_THROW(TranscriptCorrectionCoordinator::revisionBody(speaker), TranscriptAuthoringFailure);
}

TEST_F(TranscriptCorrectionTest, SaveOutcomesMoveThePhaseByTheTable) {
  // A 400 or 409 is a definite refusal, so the pending request is dropped. A 503, or a success
  // reply that fails its checks, leaves open whether the edit was stored, so key and body are kept
  // to be sent again. A 403 ends the draft, and a 410 closes the whole correction.
  struct Case {
    const char* name;
    std::function<json()> reply;  // throws for a failure
    std::string phase;            // "NONE" when the draft is gone
    bool pendingKept;
    std::string message;  // the draft's message, or the last notice when the draft is gone
    bool closed;
  };
  auto failing = [](int status, const char* code) {
    // Status and code are captured by value because the lambda runs long after failing() has
    // returned.
    return [status, code]() -> json { throw HTTPFailure(status, std::string(code)); };
  };
  const std::vector<Case> cases = {
      {"committed", [this] { return commitReply(); }, "NONE", false,
       "文字起こしの訂正を保存しました。既存のノートや要約は書き換えていません。", false},
      {"400", failing(400, "INVALID_REQUEST"), "ERROR", false,
       "訂正を保存できません。対象と入力条件を確認してください。（確認コード: INVALID_REQUEST / "
       "HTTP "
       "400）",
       false},
      {"409", failing(409, "CONFLICT"), "CONFLICT", false,
       "文字起こしの版または対象が変わりました。入力は保持しています。『最新の版を取得して比較』で"
       "確認し"
       "てください。（HTTP 409）",  // a code outside the safe list is not shown
       false},
      {"503", failing(503, "SERVICE_UNAVAILABLE"), "UNKNOWN", true,
       "訂正の保存結果を確認できません。入力と同じ操作を保持しています。『同じ操作の結果を確認』を"
       "選んで"
       "ください。（HTTP 503）",
       false},
      {"reply at the base revision", [this] { return commitReply(8); }, "UNKNOWN", true,
       "訂正の保存結果を確認できません。同じ操作を保持しています。再入力せず『同じ操作の結果を確認"
       "』を選"
       "んでください。（TRANSCRIPT_OUTCOME_UNKNOWN）",
       false},
      {"part revision not past the row's", [this] { return commitReply(9, 3); }, "UNKNOWN", true,
       "", false},
      {"another meeting",
       [this] {
         json reply = commitReply();
         reply["meeting_id"] = "22222222-2222-4222-8222-222222222222";
         return reply;
       },
       "UNKNOWN", true, "", false},
      {"an extra key",
       [this] {
         json reply = commitReply();
         reply["extra"] = 1;
         return reply;
       },
       "UNKNOWN", true, "", false},
      {"403", failing(403, "FORBIDDEN"), "NONE", false,
       "文字起こしの訂正を保存する権限を確認できません。訂正は停止しています。（HTTP 403）", false},
      {"410", failing(410, "GONE"), "NONE", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    notices.clear();
    // Each case needs a new coordinator: a 410 closes one for good, and a draft left in UNKNOWN
    // cannot be cancelled.
    make();
    begin("REPLACE", {1});
    replies.push_back(c.reply);
    command("TRANSCRIPT_EDIT_SAVE", savePayload());
    EXPECT_EQ(phase(), c.phase);
    EXPECT_EQ(coordinator->pending().has_value(), c.pendingKept);
    EXPECT_EQ(coordinator->closed(), c.closed);
    // An empty message in the table means that the text is not compared for that case.
    if (!c.message.empty()) {
      if (coordinator->draft()) {
        EXPECT_EQ(coordinator->draft()->message, c.message);
      } else {
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back(), c.message);
      }
    }
  }
}

TEST_F(TranscriptCorrectionTest, ReconcileResendsTheSameBytesWithTheSameKey) {
  begin("REPLACE", {1});
  command("TRANSCRIPT_EDIT_SAVE", savePayload("新しい本文"));  // no reply scripted: 500
  ASSERT_EQ(phase(), "UNKNOWN");
  // Neither cancel nor a new save while the outcome is unknown.
  command("TRANSCRIPT_EDIT_CANCEL", tokenOnly());
  // The text differs on purpose: had this save been taken, the request sent later would carry it
  // and the byte comparison would fail.
  command("TRANSCRIPT_EDIT_SAVE", savePayload("別の本文"));
  EXPECT_EQ(phase(), "UNKNOWN");
  EXPECT_EQ(sent.size(), 1u);

  replies.push_back([this] { return commitReply(); });
  command("TRANSCRIPT_EDIT_RECONCILE", tokenOnly());
  ASSERT_EQ(sent.size(), 2u);
  // If the first request was stored after all, the same key and bytes let the service see a repeat
  // of one operation and not a second edit.
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(sent[1].key, sent[0].key);
  EXPECT_EQ(json::parse(sent[0].body)["edits"][0]["text"], "新しい本文");
  EXPECT_FALSE(coordinator->draft());
}

TEST_F(TranscriptCorrectionTest, ConflictNeedsARefreshBeforeTheNextSave) {
  begin("MERGE", {1, 2});
  replies.push_back([]() -> json { throw HTTPFailure(409, std::string("CONFLICT")); });
  command("TRANSCRIPT_EDIT_SAVE", savePayload("無視される"));
  ASSERT_EQ(phase(), "CONFLICT");
  EXPECT_FALSE(coordinator->pending());
  EXPECT_EQ(coordinator->draft()->text, "発言1\n発言2");  // a MERGE keeps its merged text
  command("TRANSCRIPT_EDIT_SAVE", savePayload());
  EXPECT_EQ(sent.size(), 1u);  // ignored in CONFLICT

  std::vector<TranscriptUtterance> latest = correctionPage().rows();
  // Only row 1 has new text, but both rows move to part revision 4, as they share part A.
  latest[1].text = "更新1";
  latest[1].partRevision = 4;
  latest[2].partRevision = 4;
  rereadPage = AuthoritativeTranscriptPage(9, latest, {}, {}, false);
  command("TRANSCRIPT_EDIT_REFRESH", tokenOnly());
  ASSERT_EQ(rereads.size(), 1u);
  EXPECT_EQ(rereads[0], (std::vector<std::string>{correctionID(1), correctionID(2)}));
  ASSERT_EQ(phase(), "EDITING");
  EXPECT_EQ(coordinator->draft()->latestText, "更新1\n発言2");
  // A merge has no text typed by the user, so its text follows the latest rows, and the base moves
  // from 8 to 9 for the next save.
  EXPECT_EQ(coordinator->draft()->text, "更新1\n発言2");
  EXPECT_EQ(coordinator->draft()->baseRevision, 9);

  // Split since: the rows now sit in two parts.
  replies.push_back([]() -> json { throw HTTPFailure(409, std::string("CONFLICT")); });
  command("TRANSCRIPT_EDIT_SAVE", savePayload());
  ASSERT_EQ(phase(), "CONFLICT");
  // Row 2 now sits in part B, so the two rows can no longer merge. The refresh keeps the draft in
  // CONFLICT, where cancelling is allowed, unlike in UNKNOWN.
  latest[2].partID = kPartB;
  rereadPage = AuthoritativeTranscriptPage(10, latest, {}, {}, false);
  command("TRANSCRIPT_EDIT_REFRESH", tokenOnly());
  EXPECT_EQ(phase(), "CONFLICT");
  EXPECT_EQ(
      coordinator->draft()->message,
      "最新の対象を確認できません。入力は保持しています。対象が分割・結合された場合はキャンセル"
      "して選び直してください。");
  command("TRANSCRIPT_EDIT_CANCEL", tokenOnly());
  EXPECT_FALSE(coordinator->draft());
}

TEST_F(TranscriptCorrectionTest, LosingTheRightOrTheOwnerClosesTheDraft) {
  begin("REPLACE", {1});
  ASSERT_TRUE(coordinator->draft());
  // A page with a live row is not editable.
  std::vector<TranscriptUtterance> rows = correctionPage().rows();
  TranscriptUtterance live = correctionRow(6, kPartC, 2);
  live.partID.reset();
  live.partRevision.reset();
  live.final.reset();
  live.partOrder.reset();
  live.speakerKey.reset();
  rows.push_back(live);
  for (TranscriptUtterance& row : rows) row.partOrder.reset();
  coordinator->setPage(AuthoritativeTranscriptPage(8, rows, {}, {}, false));
  // Permission alone is not enough: setPage() only stores the page, and it is this call that finds
  // the live row and closes the draft.
  coordinator->updateCapability(true);
  EXPECT_FALSE(coordinator->canEdit());
  EXPECT_FALSE(coordinator->draft());
  EXPECT_EQ(notices.back(),
            "文字起こし訂正の権限または確定情報が変わったため、訂正画面を閉じました。（TRANSCRIPT_"
            "EDIT_FORBIDDEN）");

  // A save in flight when the owner moves to another epoch changes nothing.
  coordinator->setPage(correctionPage());
  coordinator->updateCapability(true);
  begin("REPLACE", {1});
  // The epoch goes from 4 to 5 while the request is in flight, so the reply, though valid, belongs
  // to a draft that is void: no reload and no change of phase may follow.
  replies.push_back([this] {
    ++epoch;
    return commitReply();
  });
  command("TRANSCRIPT_EDIT_SAVE", savePayload());
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(phase(), "SAVING");  // the stale draft is left to its owner

  coordinator->close();
  EXPECT_FALSE(coordinator->draft());
  const json slot = coordinator->projection(std::nullopt);
  EXPECT_EQ(slot["canEdit"], false);
  // With no page to take a revision from, the slot carries 1.
  EXPECT_EQ(slot["revision"], 1);
}

TEST_F(TranscriptCorrectionTest, ASaveThatWouldNotFitKeepsTheDraft) {
  begin("REPLACE", {1});
  // The whole draft is compared later, so a refused save must leave the phase, message and text as
  // they were, not just keep the draft open.
  const Draft before = *coordinator->draft();
  projectionBound = 100;
  command("TRANSCRIPT_EDIT_SAVE", savePayload("長い本文"));
  EXPECT_EQ(*coordinator->draft(), before);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(
      notices.back(),
      "訂正の表示データが上限を超えました。入力は画面に保持しています。本文や表示量を確認してから、"
      "保存をやり直してください。（TRANSCRIPT_EDIT_TOO_LARGE）");
  projectionBound = 2064384;
  // With room again, a blank text gets as far as building the body and fails there: the draft
  // moves to ERROR, and still nothing is sent.
  command("TRANSCRIPT_EDIT_SAVE", savePayload("\u3000"));
  EXPECT_EQ(phase(), "ERROR");
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace norvale
