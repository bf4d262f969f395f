#pragma once

#include <cstdint>

namespace norvale {

// The size and count limits of note image staging.
struct NoteImageStagingLimits {
  NoteImageStagingLimits() = delete;

  // The JSON text of one staging record, and the ciphertext of one envelope.
  static constexpr std::int64_t record = 67108864;
  // The staged image itself.
  static constexpr std::int64_t source = 20971520;
  // The JSON text of the note edit that places the image.
  static constexpr std::int64_t placement = 33554432;
  // One sealed envelope file: the Base64 length of `record` plus 4096.
  static constexpr std::int64_t envelope = 89482584;
  // All staged files of one account.
  static constexpr std::int64_t account = 536870912;
  // Staged images (intents) of one account.
  static constexpr std::int64_t intents = 8;
  // What one intent reserves of `account`: a record and its replacement.
  static constexpr std::int64_t reservation = 2 * envelope;
  // Entries one staging directory may hold, and files one account may hold.
  static constexpr std::int64_t directoryEntries = 64;
  static constexpr std::int64_t accountFiles = 32;
  // A staging document lives this long after its creation.
  static constexpr std::int64_t lifetimeMilliseconds = 86400000;
};

}  // namespace norvale
