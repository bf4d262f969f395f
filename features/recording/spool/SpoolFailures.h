#pragma once

#include <cstddef>

#include "platform/audio/AudioCaptureFailure.h"

// Failures and sizes the spool's files share.
namespace norvale::spool {

// The size of the key that seals a spool's files, in bytes.
inline constexpr std::size_t keySize = 32;

[[noreturn]] inline void fail(AudioCaptureFailure::Kind kind) {
  throw AudioCaptureFailure(kind);
}

// The spool's storage failed.
[[noreturn]] inline void fail() {
  fail(AudioCaptureFailure::Kind::spoolFailure);
}

// A spool file that cannot be read as the spool wrote it.
[[noreturn]] inline void unreadable() {
  fail(AudioCaptureFailure::Kind::spoolFailure);
}

// A request the spool's state does not allow.
[[noreturn]] inline void refuse() {
  fail(AudioCaptureFailure::Kind::invalidState);
}

}  // namespace norvale::spool
