#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/crypto/SymmetricKey.h"

namespace norvale {

// A source of random bytes: a count in, that many bytes out; may throw.
using NoteImageStagingRandom = std::function<std::vector<std::uint8_t>(std::size_t)>;

// One account's staging key as read from its key item: the canonical JSON
// {"key_base64", "key_id", "version": 1} of at most 512 bytes. The parse
// trusts nothing: bad JSON is `size` or `corrupt`, wrong keys, version or id
// `keyUnavailable`, a key that is not 32 Base64 bytes `corrupt`. Any thread.
class NoteImageStagingKey {
 public:
  explicit NoteImageStagingKey(std::span<const std::uint8_t> item);

  const std::string& id() const { return id_; }
  const crypto::SymmetricKey& key() const { return key_; }

  // The item of a new key: 32 bytes from `random` (`keyUnavailable` when they
  // are not 32 or all zero) under a fresh UUID.
  static std::vector<std::uint8_t> fresh(const NoteImageStagingRandom& random);
  // `count` bytes of the system's secure random source; `keyUnavailable` when
  // it fails.
  static std::vector<std::uint8_t> systemRandom(std::size_t count);

 private:
  std::string id_;
  crypto::SymmetricKey key_;
};

}  // namespace norvale
