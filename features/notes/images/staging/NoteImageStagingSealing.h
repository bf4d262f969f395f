#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "features/notes/images/staging/NoteImageStagingKey.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"

namespace norvale {

namespace crypto {
class AesGcmSealing;
}

// One seal of a record, the envelope text handed out a piece at a time as
// it is written: the record's text is encrypted from its parts and the
// ciphertext turned into Base64 48 KiB at a time, so neither the plaintext,
// the ciphertext nor the 37 MB envelope of a large image is ever held
// whole. The text is exactly NoteImageStagingCrypto::seal's, and so are the
// failures, all raised before the first byte: `durability` for a nonce that
// is not 12 bytes or all zero, `quota` for an envelope over the limit.
class NoteImageStagingSealing {
 public:
  NoteImageStagingSealing(const NoteImageStagingRecord& record, const NoteImageStagingKey& key,
                          const NoteImageStagingRandom& random);
  ~NoteImageStagingSealing();
  NoteImageStagingSealing(const NoteImageStagingSealing&) = delete;
  NoteImageStagingSealing& operator=(const NoteImageStagingSealing&) = delete;

  // The whole envelope's length.
  std::size_t size() const { return size_; }
  // The nonce's Base64, as the envelope carries it.
  const std::string& nonce() const { return nonce_; }
  // Copies the next bytes of the envelope to the start of `room`; how many
  // (0 once all were given).
  std::size_t read(std::span<std::uint8_t> room);

 private:
  // Makes the next stretch of envelope text; false at the end.
  bool produce();

  NoteImageStagingRecord record_;
  NoteImageStagingRecord::Text text_;
  std::string keyID_;
  std::string nonce_;
  std::unique_ptr<crypto::AesGcmSealing> cipher_;
  std::size_t size_ = 0;
  // Where the plaintext stands: a part of text_ and an offset in it.
  int part_ = 0;
  std::size_t offset_ = 0;
  bool headGiven_ = false;
  bool tailGiven_ = false;
  std::vector<std::uint8_t> ciphertext_;
  std::string pending_;
  std::size_t pendingOffset_ = 0;
};

}  // namespace norvale
