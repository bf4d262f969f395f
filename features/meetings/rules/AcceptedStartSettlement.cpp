/*
 * Judges a start by checks in a fixed order where the first match decides, so an expired notice is
 * reported even when the input changed too.
 */
#include "features/meetings/rules/AcceptedStartSettlement.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

constexpr char kStartExpired[] =
    "録音開始の確認中に通知の有効時間が過ぎました。ノートを保持しています。録音する場合は通常の開始"
    "ボタンを押してください。（MEETING_INVITATION_EXPIRED）";
constexpr char kStartContextChanged[] =
    "録音開始の確認中に本文の入力が変わったため、開始を中止しました。入力を確定してから通常の開始ボ"
    "タンを押してください。（MEETING_INVITATION_CONTEXT_CHANGED）";

// Only a JSON `true` counts; a value of another type, such as 1, reads as false.
bool flag(const nlohmann::json& snapshot, const char* key) {
  const nlohmann::json* value = member(snapshot, key);
  return value != nullptr && *value == true;
}

}  // namespace

std::optional<AcceptedStartSettlement::Outcome> AcceptedStartSettlement::settle(
    const nlohmann::json& snapshot, bool startUnderway, std::uint64_t now, std::uint64_t created,
    const std::optional<Editor>& editor) {
  if (flag(snapshot, "busy")) return std::nullopt;
  const std::string* capture = stringAt(snapshot, "captureState");
  // An absent state becomes "", which matches no settled state below.
  const std::string state = capture != nullptr ? *capture : "";
  if (!((state == "IDLE" && startUnderway) || state == "RECORDING" || state == "ERROR" ||
        state == "ENDED" || state == "COMPLETED"))
    return std::nullopt;
  // Exactly 30 s is already too late, and testing the order first keeps the unsigned subtraction
  // from wrapping.
  if (now < created || now - created >= kLimitNanoseconds) return Outcome{kStartExpired};
  // An empty admission revision equals no draft revision, so it counts as changed; 4 against 4
  // passes, 4 against 5 does not.
  if (editor && (editor->pendingChatUndo || editor->draft ||
                 editor->initialAdmissionRevision !=
                     std::optional<std::int64_t>(editor->latestDraftRevision)))
    return Outcome{kStartContextChanged};
  return Outcome{};
}

}  // namespace norvale
