#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/meetings/rules/AcceptedStartSettlement.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kExpired[] =
    "録音開始の確認中に通知の有効時間が過ぎました。ノートを保持しています。録音する場合は通常の開始"
    "ボタンを押してください。（MEETING_INVITATION_EXPIRED）";
constexpr char kContextChanged[] =
    "録音開始の確認中に本文の入力が変わったため、開始を中止しました。入力を確定してから通常の開始ボ"
    "タンを押してください。（MEETING_INVITATION_CONTEXT_CHANGED）";

constexpr std::uint64_t kCreated = 1'000'000'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;

// An editor whose input is exactly what the note entry admitted.
AcceptedStartSettlement::Editor untouched() {
  return {false, false, std::int64_t{4}, 4};
}

// When the start counts as settled, and what the note says then: the
// notice's age decides first, then whether the note's input moved while the
// start was checked (an undo asked from the chat, typing not yet saved, or
// typing saved since the note was admitted).
TEST(AcceptedStartSettlement, SaysWhetherTheNoticeRanOutOrTheNoteChangedOnceSettled) {
  using Editor = AcceptedStartSettlement::Editor;
  struct Case {
    const char* name;
    json snapshot;
    bool underway;
    std::uint64_t age;  // nanoseconds since the notice was made
    std::optional<Editor> editor;
    bool settled;
    const char* message;  // none: nothing is said
  };
  const json recording = {{"busy", false}, {"captureState", "RECORDING"}};
  const auto changed = [](auto edit) {
    Editor editor = untouched();
    edit(editor);
    return std::optional<Editor>(editor);
  };
  const std::vector<Case> cases = {
      {"recording, nothing moved", recording, true, 5 * kSecond, untouched(), true, nullptr},
      {"no editor", recording, true, 5 * kSecond, std::nullopt, true, nullptr},
      {"busy",
       {{"busy", true}, {"captureState", "RECORDING"}},
       true,
       5 * kSecond,
       untouched(),
       false,
       nullptr},
      {"starting",
       {{"busy", false}, {"captureState", "STARTING"}},
       true,
       5 * kSecond,
       untouched(),
       false,
       nullptr},
      {"no capture state", {{"busy", false}}, true, 5 * kSecond, untouched(), false, nullptr},
      {"idle before the start reached it",
       {{"busy", false}, {"captureState", "IDLE"}},
       false,
       5 * kSecond,
       untouched(),
       false,
       nullptr},
      {"idle after it",
       {{"busy", false}, {"captureState", "IDLE"}},
       true,
       5 * kSecond,
       untouched(),
       true,
       nullptr},
      {"ended",
       {{"busy", false}, {"captureState", "ENDED"}},
       false,
       5 * kSecond,
       untouched(),
       true,
       nullptr},
      {"just in time", recording, true, 30 * kSecond - 1, untouched(), true, nullptr},
      {"thirty seconds", recording, true, 30 * kSecond, untouched(), true, kExpired},
      {"ran out and typed", recording, true, 31 * kSecond,
       changed([](Editor& e) { e.draft = true; }), true, kExpired},
      {"typing not saved", recording, true, 5 * kSecond, changed([](Editor& e) { e.draft = true; }),
       true, kContextChanged},
      {"an undo asked from the chat", recording, true, 5 * kSecond,
       changed([](Editor& e) { e.pendingChatUndo = true; }), true, kContextChanged},
      {"typed and saved since the admission", recording, true, 5 * kSecond,
       changed([](Editor& e) { e.latestDraftRevision = 5; }), true, kContextChanged},
      {"never admitted", recording, true, 5 * kSecond,
       changed([](Editor& e) { e.initialAdmissionRevision.reset(); }), true, kContextChanged},
      {"failed, typed",
       {{"busy", false}, {"captureState", "ERROR"}},
       false,
       5 * kSecond,
       changed([](Editor& e) { e.draft = true; }),
       true,
       kContextChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = AcceptedStartSettlement::settle(c.snapshot, c.underway, kCreated + c.age,
                                                         kCreated, c.editor);
    ASSERT_EQ(outcome.has_value(), c.settled);
    if (!outcome) continue;
    EXPECT_EQ(outcome->message, c.message ? std::optional<std::string>(c.message) : std::nullopt);
  }
  // A clock read before the notice was made counts as run out.
  const auto early =
      AcceptedStartSettlement::settle(recording, true, kCreated - 1, kCreated, untouched());
  ASSERT_TRUE(early);
  EXPECT_EQ(early->message, std::optional<std::string>(kExpired));
}

}  // namespace
}  // namespace norvale
