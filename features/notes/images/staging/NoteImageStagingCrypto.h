#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "features/notes/images/staging/NoteImageStagingKey.h"

namespace norvale {

class NoteImageStagingRecord;
class NoteImageStagingScope;

// Sealing a staging record into the envelope the store writes, and opening
// one back: AES-256-GCM of the record's canonical JSON under the account key,
// bound to the scope and intent by the associated data; the envelope is the
// canonical JSON {"ciphertext", "key_id", "nonce", "tag", "version": 1}.
// Every seal draws a new nonce. Stateless; any thread.
class NoteImageStagingCrypto {
 public:
  NoteImageStagingCrypto() = delete;

  // Throws `durability` for a nonce that is not 12 bytes or all zero,
  // `quota` for an envelope over the envelope limit.
  static std::string seal(const NoteImageStagingRecord& record, const NoteImageStagingKey& key,
                          const NoteImageStagingRandom& random);
  // Throws `keyUnavailable` for an envelope of another form or another key,
  // `corrupt` for bad fields or a failed authentication, and the record's
  // own failure for a plaintext the record refuses.
  static NoteImageStagingRecord open(std::span<const std::uint8_t> envelope,
                                     const NoteImageStagingKey& key,
                                     const NoteImageStagingScope& scope, const std::string& intent);
};

}  // namespace norvale
