/*
 * Pins a variant selection to the note state it was made from and judges the answers to it.
 * fromSummaryDocument() takes the revision and order version out of a checked document, body()
 * sends both back as expectations, and confirmedRevision() uses the same revision as the floor for
 * the reply. After a failed attempt, clearedAfterFailure() decides from the dispatch flag and HTTP
 * status whether the switch is dropped.
 */
#include "features/summaries/rules/NoteSummaryVariantSwitch.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/summaries/rules/SummaryReplyChecks.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

using summaries::refuseInvalidState;

}  // namespace

NoteSummaryVariantSwitch NoteSummaryVariantSwitch::fromSummaryDocument(const json& reply,
                                                                       const std::string& meetingID,
                                                                       std::string templateID,
                                                                       std::string key) {
  const json* meeting = member(reply, "meeting_id");
  const json* kind = member(reply, "kind");
  // The type test comes before get<std::string>(), which would throw the JSON library's own
  // exception for a number instead of the invalidState failure.
  if (!meeting || !meeting->is_string() || meeting->get<std::string>() != meetingID)
    refuseInvalidState();
  if (!kind || !kind->is_string() || kind->get<std::string>() != "ENHANCED") refuseInvalidState();
  const auto revision = integer(member(reply, "revision"), 0, kMaxSafeInteger);
  const auto order = integer(member(reply, "order_version"), 0, kMaxSafeInteger);
  // This tests whether a value was read, not whether it is zero, so revision 0 passes.
  if (!revision || !order) refuseInvalidState();
  return {std::move(templateID), std::move(key), *revision, *order};
}

json NoteSummaryVariantSwitch::body() const {
  return {{"template_id", templateID},
          {"expected_note_revision", revision},
          {"expected_order_version", orderVersion}};
}

std::int64_t NoteSummaryVariantSwitch::confirmedRevision(const json& reply) const {
  if (!keys(reply, {"note_revision"})) refuseInvalidState();
  // With an expected revision of 7, a reply of 7 or 8 is confirmed and 6 is refused.
  const auto confirmed = integer(member(reply, "note_revision"), revision, kMaxSafeInteger);
  if (!confirmed) refuseInvalidState();
  return *confirmed;
}

bool NoteSummaryVariantSwitch::clearedAfterFailure(bool dispatched,
                                                   std::optional<std::int64_t> httpStatus) {
  // Must come first: an unsent request clears the switch whatever the status, even 503.
  if (!dispatched) return true;
  if (!httpStatus) return false;
  switch (*httpStatus) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 409:
    case 410:
    case 422:
      return true;
    // Statuses such as 408, 429 and 500 land here and keep the switch.
    default:
      return false;
  }
}

std::string NoteSummaryVariantSwitch::inputFailureMessage(std::string_view code) {
  if (code == "composing")
    return "文字の変換を確定してから、もう一度メモを整えてください。（EDITOR.COMPOSING）";
  if (code == "changed")
    return "入力内容が変わったため、生成を止めました。最新のメモでもう一度選んでください。（EDITOR."
           "INPUT_CHANGED）";
  if (code == "timedOut")
    return "本文の保存確認が時間内に終わりませんでした。原稿を保持しています。保存後にもう一度選ん"
           "で"
           "ください。（EDITOR.SAVE_TIMEOUT）";
  return "本文の保存を確認できません。原稿を保持しています。保存状態を確認してください。（EDITOR."
         "SAVE_BLOCKED）";
}

}  // namespace norvale
