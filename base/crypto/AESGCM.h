#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct evp_cipher_ctx_st;

namespace norvale::crypto {

class SymmetricKey;

// AES-256-GCM sealing with a fresh 12-byte random nonce per seal and a 16-byte
// tag. The sealed ("combined") form is nonce ‖ ciphertext ‖ tag; files on disk
// rely on this layout, so it never changes. Stateless; any thread.
// aesGcmOpen trusts nothing in `combined`: any change to the nonce, the
// ciphertext, the tag or the associated data makes it throw
// CryptoError(authenticationFailed), and a form shorter than nonce plus tag
// throws invalidInput. No plaintext is returned unless the tag verified.
inline constexpr std::size_t aesGcmNonceSize = 12;
inline constexpr std::size_t aesGcmTagSize = 16;

std::vector<std::uint8_t> aesGcmSeal(const SymmetricKey& key,
                                     std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t> associatedData);

// The same seal written into `combined`, resized to nonce + ciphertext + tag.
// Its capacity stays, so a caller sealing chunk after chunk reuses one buffer
// instead of fresh memory each time.
void aesGcmSealInto(const SymmetricKey& key, std::span<const std::uint8_t> plaintext,
                    std::span<const std::uint8_t> associatedData,
                    std::vector<std::uint8_t>& combined);

// The same seal under a nonce the caller drew from its own random source
// (exactly 12 bytes, else invalidInput), for stores whose random source is
// injected. The caller must never pass one nonce twice under one key.
std::vector<std::uint8_t> aesGcmSealWithNonce(const SymmetricKey& key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> plaintext,
                                              std::span<const std::uint8_t> associatedData);

// One AES-256-GCM seal fed a piece at a time, for inputs too large to hold
// twice: the ciphertext and tag are those of one seal of the concatenation.
// All associated data comes before the first plaintext piece. With
// associated data alone the tag is a GMAC of it. The caller owns the nonce
// rule (never one nonce twice under one key for two plaintexts). Throws
// CryptoError(invalidInput) for a nonce that is not 12 bytes or a use out of
// order, CryptoError(internal) when the library fails. One thread at a time.
class AesGcmSealing {
 public:
  AesGcmSealing(const SymmetricKey& key, std::span<const std::uint8_t> nonce);
  ~AesGcmSealing();
  AesGcmSealing(const AesGcmSealing&) = delete;
  AesGcmSealing& operator=(const AesGcmSealing&) = delete;

  void addAssociatedData(std::span<const std::uint8_t> bytes);
  // Writes plaintext.size() ciphertext bytes from `ciphertext` on.
  void seal(std::span<const std::uint8_t> plaintext, std::uint8_t* ciphertext);
  std::array<std::uint8_t, aesGcmTagSize> finish();

 private:
  evp_cipher_ctx_st* context_ = nullptr;
  bool sealing_ = false;
  bool finished_ = false;
};

std::vector<std::uint8_t> aesGcmOpen(const SymmetricKey& key,
                                     std::span<const std::uint8_t> combined,
                                     std::span<const std::uint8_t> associatedData);

// Test-only: seals under the given 12-byte nonce so known-answer vectors can be
// checked. Reusing a nonce under one key breaks GCM; never call this outside tests.
std::vector<std::uint8_t> aesGcmSealWithNonceForTesting(
    const SymmetricKey& key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associatedData);

}  // namespace norvale::crypto
