/*
 * Converts the service's failure codes and invalidation reasons into a closed enum, and the enum
 * back into codes and user-facing sentences. One table, indexed by the enum's numeric value,
 * serves both directions, so its order carries meaning. Text from the socket enters through
 * terminalError or invalidation, which turn anything unrecognised into a fallback case instead of
 * throwing.
 */
#include "features/recording/stream/AudioStreamFailure.h"

#include <nlohmann/json.hpp>

namespace norvale {

namespace {

using Kind = AudioStreamFailure::Kind;

// Entry i must spell the i-th Kind, because lookups cast between index and enum without a check. A
// new case needs its code at the same position and a higher caseCount; too few entries would leave
// empty views at the end, whose data() is null.
constexpr std::array<std::string_view, AudioStreamFailure::caseCount> codes = {
    "STREAM_OVERLOADED",
    "FRAME_EXPIRED",
    "FRAME_REPLAY",
    "FRAME_INVALIDATED",
    "FRAME_ORDER_CONFLICT",
    "INVALID_MONOTONIC_TIME",
    "SOCKET_LEASE_EXPIRED",
    "CAPTURE_EXPIRED",
    "CAPTURE_INVALIDATED",
    "STALE_CONNECTION",
    "ASR_BACKPRESSURE",
    "TRANSCRIPT_UNAVAILABLE",
    "CONCURRENT_CHANGE",
    "SESSION_REVOKED",
    "DEVICE_REVOKED",
    "CAPTURE_FORBIDDEN",
    "NOT_FOUND",
    "PILOT_REQUIRED",
    "PILOT_SUSPENDED",
    "ACCOUNT_UNAVAILABLE",
    "CAPTURE_STREAM_FAILED",
    "STREAM_STORAGE_CONSTRAINT",
    "STREAM_STORAGE_PERMISSION",
    "STREAM_STORAGE_UNAVAILABLE",
    "ASR_CONNECT_FAILED",
    "ASR_SEND_FAILED",
    "ASR_DICTIONARY_REJECTED",
    "ASR_UNAVAILABLE",
    "INVALID_FRAME",
    "INVALIDATED_ACCESS_REVOKED",
    "INVALIDATED_EXPIRED",
    "INVALIDATED_UNKNOWN",
    "UNKNOWN",
};

}  // namespace

// Returning data() as a C string works because each view covers a whole string literal, which ends
// in a null character.
const char* AudioStreamFailure::what() const noexcept {
  return codes[static_cast<std::size_t>(kind_)].data();
}

std::string_view AudioStreamFailure::rawValue(Kind kind) noexcept {
  return codes[static_cast<std::size_t>(kind)];
}

std::optional<Kind> AudioStreamFailure::fromRawValue(std::string_view code) noexcept {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == code) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

Kind AudioStreamFailure::terminalError(const nlohmann::json* code) noexcept {
  if (!code || !code->is_string()) return Kind::unknown;
  const std::string& text = code->get_ref<const std::string&>();
  if (text.size() > 64) return Kind::unknown;
  const std::optional<Kind> kind = fromRawValue(text);
  // Relies on the enum order: the cases from invalidatedAccessRevoked (index 29) onward are not
  // valid ERROR codes. "INVALIDATED_EXPIRED" is found at index 30 and still becomes unknown.
  if (!kind || *kind >= Kind::invalidatedAccessRevoked) return Kind::unknown;
  return *kind;
}

// Reasons arrive without the INVALIDATED_ prefix, so "EXPIRED" is compared directly; fromRawValue
// would not find it.
Kind AudioStreamFailure::invalidation(const nlohmann::json* reason) noexcept {
  if (reason && reason->is_string()) {
    if (*reason == "ACCESS_REVOKED") return Kind::invalidatedAccessRevoked;
    if (*reason == "EXPIRED") return Kind::invalidatedExpired;
  }
  return Kind::invalidatedUnknown;
}

bool AudioStreamFailure::isLeaseTimeout(Kind kind) noexcept {
  return kind == Kind::socketLeaseExpired || kind == Kind::captureExpired ||
         kind == Kind::invalidatedExpired;
}

std::string_view AudioStreamFailure::statusSentence(Kind kind) noexcept {
  switch (kind) {
    case Kind::frameReplay:
      return "音声の送信位置がサーバーの記録と一致しなかったため、録音を停止しました。状態を更新し"
             "てか"
             "ら録音を再開してください。";
    case Kind::pilotSuspended:
      return "利用が停止されました。再開については運営にお問い合わせください。（PILOT_SUSPENDED）";
    case Kind::asrDictionaryRejected:
      return "辞書が長すぎるか認識先で受け付けられませんでした。用語を短くして新しい録音を開始して"
             "く"
             "ださい。";
    default:
      return "処理を完了できませんでした。収録・再生を停止しました。未送信の内容がある可能性があり"
             "ます"
             "。更新して状態を確認してください。";
  }
}

}  // namespace norvale
