/*
 * Encrypts a record and gives out its JSON envelope as a stream. The constructor draws the nonce,
 * prepares the cipher and works out the exact length. read() then copies from a pending buffer and
 * calls produce() whenever that runs empty. produce() gives the opening, the ciphertext and the
 * closing fields in that order; the tag stands near the end because it is known only after the
 * last plaintext byte. An object serves for one pass.
 */
#include "features/notes/images/staging/NoteImageStagingSealing.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/crypto/AESGCM.h"
#include "base/crypto/Base64.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;

// Ciphertext turned into Base64 at a time: a multiple of 3 bytes, so the
// texts of the stretches join into the text of the whole.
constexpr std::size_t kStretch = 49152;

// The envelope is canonical JSON with its keys in order; Base64 and a UUID
// need no escaping, so it is written out directly around the ciphertext.
constexpr std::string_view kHead = "{\"ciphertext\":\"";
constexpr std::string_view kKeyID = "\",\"key_id\":\"";
constexpr std::string_view kNonce = "\",\"nonce\":\"";
constexpr std::string_view kTag = "\",\"tag\":\"";
constexpr std::string_view kEnd = "\",\"version\":1}";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64Of(std::span<const std::uint8_t> bytes) {
  return crypto::base64(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

NoteImageStagingSealing::NoteImageStagingSealing(const NoteImageStagingRecord& record,
                                                 const NoteImageStagingKey& key,
                                                 const NoteImageStagingRandom& random)
    : record_(record), keyID_(key.id()) {
  const auto nonce = random(crypto::aesGcmNonceSize);
  // GCM loses its protection when a nonce repeats under one key, so a buffer left at zero must not
  // be used as one.
  if (nonce.size() != crypto::aesGcmNonceSize ||
      std::all_of(nonce.begin(), nonce.end(), [](auto b) { return b == 0; })) {
    failStaging(Kind::durability);
  }
  nonce_ = base64Of(nonce);
  // Taken from the object's own copy of the record, so that nothing in the text depends on how
  // long the caller's record lives.
  text_ = record_.text();
  const std::string aad = record_.scope().aad(record_.intent());
  cipher_ = std::make_unique<crypto::AesGcmSealing>(key.key(), nonce);
  // GCM takes in associated data ahead of the message, so this must come before the first seal().
  cipher_->addAssociatedData(bytesOf(aad));
  const std::size_t plaintext = text_.head.size() + text_.image.size() + text_.tail.size();
  // GCM ciphertext is as long as its plaintext, so the length is known before anything is
  // encrypted. The terms must match what produce() writes.
  size_ = kHead.size() + crypto::base64Length(plaintext) + kKeyID.size() + keyID_.size() +
          kNonce.size() + nonce_.size() + kTag.size() +
          crypto::base64Length(crypto::aesGcmTagSize) + kEnd.size();
  if (size_ > static_cast<std::size_t>(NoteImageStagingLimits::envelope)) failStaging(Kind::quota);
}

NoteImageStagingSealing::~NoteImageStagingSealing() = default;

bool NoteImageStagingSealing::produce() {
  pending_.clear();
  pendingOffset_ = 0;
  if (!headGiven_) {
    headGiven_ = true;
    pending_ = kHead;
    return true;
  }
  const std::string_view parts[] = {text_.head, text_.image, text_.tail};
  ciphertext_.resize(kStretch);
  std::size_t filled = 0;
  // Fills the stretch across part borders: after a 100-byte head, the first stretch takes 49052
  // bytes of the image. Stopping at a border could leave a length not divisible by 3 and put
  // Base64 padding in the middle of the text.
  while (filled < kStretch && part_ < 3) {
    const std::string_view part = parts[part_];
    if (offset_ == part.size()) {
      ++part_;
      offset_ = 0;
      continue;
    }
    const std::size_t take = std::min(part.size() - offset_, kStretch - filled);
    cipher_->seal(bytesOf(part.substr(offset_, take)), ciphertext_.data() + filled);
    filled += take;
    offset_ += take;
  }
  if (filled > 0) {
    // A full stretch of 49152 bytes becomes 65536 characters.
    pending_.resize(crypto::base64Length(filled));
    crypto::encodeBase64To(
        std::string_view(reinterpret_cast<const char*>(ciphertext_.data()), filled),
        pending_.data());
    return true;
  }
  // Reached once the plaintext is used up. The flag makes sure that finish() runs only once.
  if (tailGiven_) return false;
  tailGiven_ = true;
  const auto tag = cipher_->finish();
  pending_.append(kKeyID).append(keyID_).append(kNonce).append(nonce_).append(kTag);
  crypto::appendBase64(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()),
                       pending_);
  pending_.append(kEnd);
  return true;
}

std::size_t NoteImageStagingSealing::read(std::span<std::uint8_t> room) {
  std::size_t filled = 0;
  while (filled < room.size()) {
    // produce() clears the buffer, so it may run only after the buffer has been copied out
    // completely.
    if (pendingOffset_ == pending_.size() && !produce()) break;
    const std::size_t count = std::min(room.size() - filled, pending_.size() - pendingOffset_);
    std::memcpy(room.data() + filled, pending_.data() + pendingOffset_, count);
    filled += count;
    pendingOffset_ += count;
  }
  return filled;
}

}  // namespace norvale
