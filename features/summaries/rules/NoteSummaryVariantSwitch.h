#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// A select of a saved summary variant that was, or may have been, sent and
// whose outcome is not settled: every later attempt sends exactly this
// request again (same key, template, revision and order version), so a lost
// reply can never turn into a second, different selection. With the rules
// that read the two replies and decide what a failure leaves behind. A
// plain value; any thread.
struct NoteSummaryVariantSwitch {
  std::string templateID;
  std::string key;  // the Idempotency-Key: the attempt's operation id
  std::int64_t revision = 0;
  std::int64_t orderVersion = 0;

  bool operator==(const NoteSummaryVariantSwitch&) const = default;

  static constexpr const char* kSwitchFailed =
      "保存した要約への切り替え結果を確認できませんでした。一覧を開き直して、同じ要約を選んでくださ"
      "い。";
  static constexpr const char* kSwitched =
      "要約は切り替わりました。本文の表示を確認するにはノートを開き直してください。";
  static constexpr const char* kSettleFirst =
      "編集中の内容を確定してから、もう一度お試しください。";

  // A new switch from the reply of the summary document's read: it must be
  // the meeting's "ENHANCED" document with revision and order version in
  // 0 ... 2^53 - 1. Throws AudioCaptureFailure(invalidState) otherwise.
  static NoteSummaryVariantSwitch fromSummaryDocument(const nlohmann::json& reply,
                                                      const std::string& meetingID,
                                                      std::string templateID, std::string key);

  // The select request's body.
  nlohmann::json body() const;

  // The confirmed note revision of a select reply: exactly "note_revision",
  // an integer not below the expected revision. Throws
  // AudioCaptureFailure(invalidState) otherwise.
  std::int64_t confirmedRevision(const nlohmann::json& reply) const;

  // Whether a failed attempt that created this switch drops it: when the
  // request never left, or the service refused it for good (400, 401, 403,
  // 404, 409, 410, 422). Anything else after dispatch may have been applied,
  // so the switch stays for an identical retry. `httpStatus` is the status
  // of an HTTPFailure, none for any other error.
  static bool clearedAfterFailure(bool dispatched, std::optional<std::int64_t> httpStatus);

  // What the user reads after the editor could not hand over the note
  // input, by the failure's code ("composing", "blocked", "changed",
  // "timedOut"); any other code reads as "blocked".
  static std::string inputFailureMessage(std::string_view code);
};

}  // namespace norvale
