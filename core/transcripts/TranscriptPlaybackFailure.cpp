/*
 * Gives each kind of playback failure a fixed text code, with playback, transcript, access and
 * session causes sharing one flat set of strings.
 */
#include "core/transcripts/TranscriptPlaybackFailure.h"

namespace norvale {

// The view points at string literals, so it remains valid after the failure object is gone.
std::string_view TranscriptPlaybackFailure::code() const noexcept {
  // Has no default label, which lets a compiler warn when a new kind has no case.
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
  // Reached for a value outside the enumerators, which then reads like Kind::failed.
  return "PLAYBACK_FAILED";
}

}  // namespace norvale
