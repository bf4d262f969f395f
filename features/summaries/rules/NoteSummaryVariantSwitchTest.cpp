/*
 * Covers a variant switch from the document it is built from to the failure that may drop it. Each
 * test runs a table: the document test alters a valid reply one change at a time, and the others
 * list inputs with the result expected. Refusals go through one helper that insists on the
 * invalidState kind, so an error of another kind does not count as a pass.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/summaries/rules/NoteSummaryVariantSwitch.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace variant_switch_test {

using nlohmann::json;

// The "other meeting" case differs from this id only in its last digit, so a comparison of just a
// prefix would be caught.
const char kMeeting[] = "3f1e2d3c-4b5a-4968-8776-655443322110";
const char kTemplate[] = "5d2a1c3b-7e6f-4a8b-9c0d-1e2f3a4b5c6d";
const char kKey[] = "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";

// Returns a fresh valid document on each call. "blocks" is a key the switch does not read; its
// presence shows that extra keys are accepted here, unlike in the select reply.
json document() {
  return {{"meeting_id", kMeeting},
          {"kind", "ENHANCED"},
          {"revision", 7},
          {"order_version", 3},
          {"blocks", json::array()}};
}

// False both when nothing is thrown and when the failure has another kind. An exception of any
// other type passes through and fails the running test.
bool refusedAsInvalidState(const std::function<void()>& run) {
  try {
    run();
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind() == AudioCaptureFailure::Kind::invalidState;
  }
  return false;
}

TEST(NoteSummaryVariantSwitch, ReadsTheSummaryDocumentStrictly) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  // 9007199254740991 is 2^53 - 1, the top accepted value, and the case with one more is refused.
  // The boolean, fractional and text cases show that no value is converted to an integer.
  const std::vector<Case> cases = {
      {"as given", [](json&) {}, true},
      {"revision zero", [](json& d) { d["revision"] = 0; }, true},
      {"top safe integer", [](json& d) { d["order_version"] = 9007199254740991LL; }, true},
      {"other meeting", [](json& d) { d["meeting_id"] = "3f1e2d3c-4b5a-4968-8776-655443322111"; },
       false},
      {"meeting id not text", [](json& d) { d["meeting_id"] = 1; }, false},
      {"raw document", [](json& d) { d["kind"] = "RAW"; }, false},
      {"kind missing", [](json& d) { d.erase("kind"); }, false},
      {"revision missing", [](json& d) { d.erase("revision"); }, false},
      {"revision negative", [](json& d) { d["revision"] = -1; }, false},
      {"revision fractional", [](json& d) { d["revision"] = 1.5; }, false},
      {"revision boolean", [](json& d) { d["revision"] = true; }, false},
      {"order above 2^53-1", [](json& d) { d["order_version"] = 9007199254740992LL; }, false},
      {"order as text", [](json& d) { d["order_version"] = "3"; }, false},
      {"not an object", [](json& d) { d = json::array(); }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case so that one change cannot leak into the next.
    json reply = document();
    c.change(reply);
    if (c.accepted) {
      const auto made =
          NoteSummaryVariantSwitch::fromSummaryDocument(reply, kMeeting, kTemplate, kKey);
      EXPECT_EQ(made.templateID, kTemplate) << c.name;
      EXPECT_EQ(made.key, kKey) << c.name;
      // The expected numbers come from the changed reply, so the cases with zero and the top
      // integer are checked against their own values, not against 7 and 3.
      EXPECT_EQ(made.revision, reply["revision"].get<std::int64_t>()) << c.name;
      EXPECT_EQ(made.orderVersion, reply["order_version"].get<std::int64_t>()) << c.name;
    } else {
      EXPECT_TRUE(refusedAsInvalidState([&] {
        NoteSummaryVariantSwitch::fromSummaryDocument(reply, kMeeting, kTemplate, kKey);
      })) << c.name;
    }
  }
}

TEST(NoteSummaryVariantSwitch, SendsItsValuesAndAcceptsOnlyARevisionNotBelowThem) {
  // Values go in by field order: template, key, revision 7, order version 3. The two numbers
  // differ so that swapping them in body() would show.
  const NoteSummaryVariantSwitch pending{kTemplate, kKey, 7, 3};
  // The idempotency key must not appear in the body; an extra member would break this equality.
  EXPECT_EQ(pending.body(), (json{{"template_id", kTemplate},
                                  {"expected_note_revision", 7},
                                  {"expected_order_version", 3}}));
  struct Case {
    json reply;
    std::optional<std::int64_t> confirmed;
  };
  // An empty `confirmed` means the reply must be refused. The second key in {8, "job_id"} is
  // enough for that, even though its revision is good.
  const std::vector<Case> cases = {
      {{{"note_revision", 8}}, 8},
      {{{"note_revision", 7}}, 7},  // equal: an earlier attempt already selected it
      {{{"note_revision", 6}}, std::nullopt},
      {{{"note_revision", 8}, {"job_id", "x"}}, std::nullopt},
      {{{"note_revision", "8"}}, std::nullopt},
      {{{"note_revision", 8.5}}, std::nullopt},
      {json::object(), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.confirmed) {
      EXPECT_EQ(pending.confirmedRevision(c.reply), *c.confirmed) << c.reply.dump();
    } else {
      // The returned revision is ignored, since only the throw matters here.
      EXPECT_TRUE(refusedAsInvalidState([&] { pending.confirmedRevision(c.reply); }))
          << c.reply.dump();
    }
  }
}

TEST(NoteSummaryVariantSwitch, KeepsASwitchWhoseSelectMayHaveBeenApplied) {
  struct Case {
    bool dispatched;
    std::optional<std::int64_t> status;
    bool cleared;
  };
  // The pair {false, 503} shows that the status has no say before dispatch. 408 and 429 are 4xx
  // codes too, yet they keep the switch, so the rule cannot be shortened to "any 4xx clears".
  const std::vector<Case> cases = {
      {false, std::nullopt, true}, {false, 503, true},          {true, 400, true},
      {true, 401, true},           {true, 403, true},           {true, 404, true},
      {true, 409, true},           {true, 410, true},           {true, 422, true},
      {true, 408, false},          {true, 429, false},          {true, 500, false},
      {true, 503, false},          {true, std::nullopt, false},  // transport or bad reply
  };
  // A case without a status prints as -1 in the failure text.
  for (const Case& c : cases)
    EXPECT_EQ(NoteSummaryVariantSwitch::clearedAfterFailure(c.dispatched, c.status), c.cleared)
        << c.dispatched << " " << c.status.value_or(-1);
}

TEST(NoteSummaryVariantSwitch, WordsEachInputFailure) {
  // Full texts are compared, so a change of wording has to be made here as well. "somethingElse"
  // stands for an unknown code and expects the same text as "blocked".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"composing", "文字の変換を確定してから、もう一度メモを整えてください。（EDITOR.COMPOSING）"},
      {"blocked",
       "本文の保存を確認できません。原稿を保持しています。保存状態を確認してください。（EDITOR."
       "SAVE_BLOCKED）"},
      {"changed",
       "入力内容が変わったため、生成を止めました。最新のメモでもう一度選んでください。（EDITOR."
       "INPUT_CHANGED）"},
      {"timedOut",
       "本文の保存確認が時間内に終わりませんでした。原稿を保持しています。保存後にもう一度選んで"
       "ください。（EDITOR.SAVE_TIMEOUT）"},
      {"somethingElse",
       "本文の保存を確認できません。原稿を保持しています。保存状態を確認してください。（EDITOR."
       "SAVE_BLOCKED）"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(NoteSummaryVariantSwitch::inputFailureMessage(code), text) << code;
}

}  // namespace variant_switch_test
}  // namespace norvale
