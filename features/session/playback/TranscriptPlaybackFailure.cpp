/*
 * Gives each playback failure kind a code of its own and a Japanese message, and turns a code back
 * into a failure. Messages are shared between related kinds, so only the code identifies the kind.
 * The reverse lookup has no table: it compares the text with code() for one kind after another, so
 * the code strings are kept in one place.
 */
#include "features/session/playback/TranscriptPlaybackFailure.h"

namespace norvale {

std::string_view TranscriptPlaybackFailure::code() const noexcept {
  // With no default label, a compiler that checks enum switches can report a kind left out here.
  switch (kind_) {
    case Kind::stale:
      return "TRANSCRIPT_PLAYBACK_STALE";
    case Kind::notFinal:
      return "TRANSCRIPT_PLAYBACK_NOT_FINAL";
    case Kind::mappingUnavailable:
      return "TRANSCRIPT_PLAYBACK_MAPPING_UNAVAILABLE";
    case Kind::gap:
      return "TRANSCRIPT_PLAYBACK_GAP";
    case Kind::limit:
      return "TRANSCRIPT_PLAYBACK_LIMIT";
    case Kind::sourceUnsupported:
      return "TRANSCRIPT_PLAYBACK_SOURCE_UNSUPPORTED";
    case Kind::recordingActive:
      return "PLAYBACK_RECORDING_ACTIVE";
    case Kind::responseInvalid:
      return "PLAYBACK_RESPONSE_INVALID";
    case Kind::outputUnavailable:
      return "PLAYBACK_OUTPUT_UNAVAILABLE";
    case Kind::networkUnavailable:
      return "PLAYBACK_NETWORK_UNAVAILABLE";
    case Kind::failed:
      return "PLAYBACK_FAILED";
    case Kind::audioForbidden:
      return "AUDIO_FORBIDDEN";
    case Kind::transcriptForbidden:
      return "TRANSCRIPT_FORBIDDEN";
    case Kind::audioInvalidated:
      return "AUDIO_INVALIDATED";
    case Kind::unauthenticated:
      return "UNAUTHENTICATED";
    case Kind::sessionRevoked:
      return "SESSION_REVOKED";
    case Kind::notFound:
      return "NOT_FOUND";
  }
  // Reached only when kind_ holds a value outside the enumerators; it then reads as failed.
  return "PLAYBACK_FAILED";
}

std::string_view TranscriptPlaybackFailure::message() const noexcept {
  switch (kind_) {
    case Kind::stale:
    case Kind::notFinal:
      // The adjacent literals join into one sentence with no line break in it.
      return "選択した発言の版または確定状態が変わりました。文字起こしを更新し、時刻を選び直してく"
             "ださい"
             "。";
    case Kind::mappingUnavailable:
    case Kind::gap:
    case Kind::sourceUnsupported:
      return "この発言と保存音声の対応を確認できません。本文はそのまま利用できます。別の発言を選ん"
             "でく"
             "ださい。";
    case Kind::limit:
      return "再生位置の確認範囲が上限を超えました。文字起こしを更新し、別の発言を選んでください。";
    case Kind::recordingActive:
      return "録音を一時停止してから、再生する時刻を選んでください。";
    case Kind::responseInvalid:
      return "音声の形式または応答範囲を確認できません。状態を更新してから時刻を選び直してください"
             "。";
    case Kind::outputUnavailable:
      return "音声出力先を確認できません。システム設定で出力機器を確認し、時刻を選び直してください"
             "。";
    case Kind::networkUnavailable:
    case Kind::failed:
      return "音声を読み込めません。接続と出力先を確認し、時刻を選び直してください。";
    case Kind::audioForbidden:
    case Kind::transcriptForbidden:
    case Kind::audioInvalidated:
    case Kind::unauthenticated:
    case Kind::sessionRevoked:
    case Kind::notFound:
      // Six kinds share this text, so the message does not tell which of them occurred.
      return "再生権限または音声の保存期間を確認できません。状態を更新し、利用できる発言を選んでく"
             "ださ"
             "い。";
  }
  return "音声を読み込めません。接続と出力先を確認し、時刻を選び直してください。";
}

std::optional<TranscriptPlaybackFailure> TranscriptPlaybackFailure::fromRawValue(
    std::string_view raw) noexcept {
  // Relies on Kind being numbered from 0 without gaps and with notFound last; a kind added after
  // notFound would never be found here.
  for (int at = 0; at <= static_cast<int>(Kind::notFound); ++at) {
    TranscriptPlaybackFailure failure(static_cast<Kind>(at));
    // The match is exact, so lower-case or empty text runs through the loop and yields nullopt.
    if (failure.code() == raw) return failure;
  }
  return std::nullopt;
}

}  // namespace norvale
