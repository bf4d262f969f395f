#pragma once

#include <cerrno>
#include <cstddef>

#include "platform/audio/AudioCaptureFailure.h"

// Failures and sizes the spool's files share.
namespace norvale::spool {

// The size of the key that seals a spool's files, in bytes.
inline constexpr std::size_t keySize = 32;

// Why the spool's storage failed, so the user is told what to put right.
enum class FailureCause {
  folder,         // the spool folder or a file in it is missing, foreign or refused
  diskFull,       // no space (or quota) left for the audio
  damagedFile,    // a spool file cannot be read as the spool wrote it
  secretStore,    // the secret store holding the session keys refused or is unreachable
  heldElsewhere,  // another instance of the program holds the session
};

// A spoolFailure with its cause; callers that only care for the code catch
// it as AudioCaptureFailure.
class SpoolFailure final : public AudioCaptureFailure {
 public:
  explicit SpoolFailure(FailureCause cause) noexcept
      : AudioCaptureFailure(Kind::spoolFailure), cause_(cause) {}
  FailureCause cause() const noexcept { return cause_; }

 private:
  FailureCause cause_;
};

[[noreturn]] inline void fail(AudioCaptureFailure::Kind kind) {
  if (kind == AudioCaptureFailure::Kind::spoolFailure) throw SpoolFailure(FailureCause::folder);
  throw AudioCaptureFailure(kind);
}

[[noreturn]] inline void fail(FailureCause cause) {
  throw SpoolFailure(cause);
}

// The spool's storage failed.
[[noreturn]] inline void fail() {
  fail(FailureCause::folder);
}

// The system call just made failed: a full disk (or quota) is told apart by
// its errno, read at once.
[[noreturn]] inline void failedCall() {
  fail(errno == ENOSPC || errno == EDQUOT ? FailureCause::diskFull : FailureCause::folder);
}

// A spool file that cannot be read as the spool wrote it.
[[noreturn]] inline void unreadable() {
  fail(FailureCause::damagedFile);
}

// A request the spool's state does not allow.
[[noreturn]] inline void refuse() {
  fail(AudioCaptureFailure::Kind::invalidState);
}

}  // namespace norvale::spool
