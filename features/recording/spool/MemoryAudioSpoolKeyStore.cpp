/*
 * Implements the key store on the public map `keys`, with the lower-case session id as the key for
 * every operation.
 */
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"

#include "base/crypto/UUID.h"

namespace norvale {

std::optional<std::vector<std::uint8_t>> MemoryAudioSpoolKeyStore::read(
    const crypto::UUID& sessionID) {
  const auto found = keys.find(sessionID.lowercaseString());
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

void MemoryAudioSpoolKeyStore::write(std::span<const std::uint8_t> key,
                                     const crypto::UUID& sessionID) {
  keys[sessionID.lowercaseString()] = std::vector<std::uint8_t>(key.begin(), key.end());
}

void MemoryAudioSpoolKeyStore::remove(const crypto::UUID& sessionID) {
  // Erasing an absent id does nothing, which meets the rule that removing a missing key succeeds.
  keys.erase(sessionID.lowercaseString());
}

std::vector<crypto::UUID> MemoryAudioSpoolKeyStore::sessionsWithKeys() {
  std::vector<crypto::UUID> sessions;
  // An id a test puts into `keys` by hand must parse as a UUID, because the result is dereferenced
  // unchecked.
  for (const auto& [id, key] : keys) sessions.push_back(*crypto::UUID::parse(id));
  return sessions;
}

}  // namespace norvale
