/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP calls. The one-shot seals
 * and the piecewise class share the same helpers and keep one order: a context set up with key and
 * nonce, then associated data, then the text, then the tag. Opening runs these steps in decrypt
 * mode and hands out plaintext only after the final call accepts the tag. Library failures surface
 * as CryptoError of kind internal, while wrong sizes and calls out of order are invalidInput.
 */
#include "base/crypto/AESGCM.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/SymmetricKey.h"

namespace norvale::crypto {

namespace {

// EVP update calls take int lengths; longer inputs go through in pieces.
constexpr std::size_t maximumPiece = std::size_t{1} << 30;

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// Never returns, so the code after a failed check runs only when the library call succeeded.
[[noreturn]] void fail(const char* what) {
  throw CryptoError(CryptoError::Kind::internal, what);
}

// Returns a context ready for associated data or text. Callers have already fixed the nonce at 12
// bytes, so the cast of its size to int cannot overflow. The unique_ptr frees the context if a
// later step throws.
Context makeContext(bool encrypt, const SymmetricKey& key, std::span<const std::uint8_t> nonce) {
  Context context(EVP_CIPHER_CTX_new());
  if (!context) fail("AES-GCM context allocation failed");
  const int mode = encrypt ? 1 : 0;
  // Initialisation takes two rounds. The cipher is chosen first without key or nonce, because the
  // nonce length can be set only on a context that has a cipher, and it must be set before the
  // nonce itself is read.
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.bytes().data(), nonce.data(), mode) !=
          1) {
    fail("AES-GCM initialisation failed");
  }
  return context;
}

void addAssociatedData(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> associatedData) {
  for (std::size_t offset = 0; offset < associatedData.size(); offset += maximumPiece) {
    const std::size_t piece = std::min(associatedData.size() - offset, maximumPiece);
    int written = 0;
    // A null output marks the bytes as associated data: they count towards the tag but yield no
    // ciphertext.
    if (EVP_CipherUpdate(context, nullptr, &written, associatedData.data() + offset,
                         static_cast<int>(piece)) != 1) {
      fail("AES-GCM associated data failed");
    }
  }
}

// Runs `input` through the cipher into `output` (same length; GCM is a stream mode).
void transform(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> input, std::uint8_t* output) {
  // The context carries its counter from one update to the next, so the pieces form one stream:
  // 2^30 + 5 bytes go through as 2^30 and then 5. Empty input makes no call at all.
  for (std::size_t offset = 0; offset < input.size(); offset += maximumPiece) {
    const std::size_t piece = std::min(input.size() - offset, maximumPiece);
    int written = 0;
    if (EVP_CipherUpdate(context, output + offset, &written, input.data() + offset,
                         static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece) {
      fail("AES-GCM update failed");
    }
  }
}

// Expects a nonce of exactly aesGcmNonceSize bytes, checked or built by the callers. None of the
// input spans may point into combined, since the resize can move its storage and the nonce is
// written over its start. If a step throws, combined is left resized with unfinished contents.
void sealWithNonce(const SymmetricKey& key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> plaintext,
                   std::span<const std::uint8_t> associatedData,
                   std::vector<std::uint8_t>& combined) {
  Context context = makeContext(true, key, nonce);
  addAssociatedData(context.get(), associatedData);

  // For 10 bytes of plaintext this makes 38: the nonce at 0 to 11, the ciphertext at 12 to 21 and
  // the tag at 22 to 37.
  combined.resize(aesGcmNonceSize + plaintext.size() + aesGcmTagSize);
  std::copy(nonce.begin(), nonce.end(), combined.begin());
  std::uint8_t* ciphertext = combined.data() + aesGcmNonceSize;
  transform(context.get(), plaintext, ciphertext);

  int finalLength = 0;
  std::uint8_t* tag = ciphertext + plaintext.size();
  // GCM holds back no partial block, so the final call must report zero bytes. It completes the
  // tag, which can be fetched only after it.
  if (EVP_EncryptFinal_ex(context.get(), tag, &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGcmTagSize),
                          tag) != 1) {
    fail("AES-GCM finalisation failed");
  }
}

}  // namespace

void aesGcmSealInto(const SymmetricKey& key, std::span<const std::uint8_t> plaintext,
                    std::span<const std::uint8_t> associatedData,
                    std::vector<std::uint8_t>& combined) {
  std::array<std::uint8_t, aesGcmNonceSize> nonce{};
  fillSecureRandom(nonce);
  sealWithNonce(key, nonce, plaintext, associatedData, combined);
}

std::vector<std::uint8_t> aesGcmSeal(const SymmetricKey& key,
                                     std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t> associatedData) {
  std::vector<std::uint8_t> combined;
  aesGcmSealInto(key, plaintext, associatedData, combined);
  return combined;
}

std::vector<std::uint8_t> aesGcmSealWithNonceForTesting(
    const SymmetricKey& key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associatedData) {
  return aesGcmSealWithNonce(key, nonce, plaintext, associatedData);
}

std::vector<std::uint8_t> aesGcmSealWithNonce(const SymmetricKey& key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> plaintext,
                                              std::span<const std::uint8_t> associatedData) {
  if (nonce.size() != aesGcmNonceSize) {
    throw CryptoError(CryptoError::Kind::invalidInput, "an AES-GCM nonce must be 12 bytes");
  }
  std::vector<std::uint8_t> combined;
  sealWithNonce(key, nonce, plaintext, associatedData, combined);
  return combined;
}

AesGcmSealing::AesGcmSealing(const SymmetricKey& key, std::span<const std::uint8_t> nonce) {
  if (nonce.size() != aesGcmNonceSize) {
    throw CryptoError(CryptoError::Kind::invalidInput, "an AES-GCM nonce must be 12 bytes");
  }
  // Ownership passes to the raw member, which the destructor frees. If makeContext throws, that
  // destructor does not run, and the context has already been freed by its unique_ptr.
  context_ = makeContext(true, key, nonce).release();
}

AesGcmSealing::~AesGcmSealing() {
  EVP_CIPHER_CTX_free(context_);
}

void AesGcmSealing::addAssociatedData(std::span<const std::uint8_t> bytes) {
  if (sealing_ || finished_) {
    throw CryptoError(CryptoError::Kind::invalidInput, "associated data after the plaintext");
  }
  ::norvale::crypto::addAssociatedData(context_, bytes);
}

void AesGcmSealing::seal(std::span<const std::uint8_t> plaintext, std::uint8_t* ciphertext) {
  if (finished_) throw CryptoError(CryptoError::Kind::invalidInput, "plaintext after the tag");
  // Set even for an empty piece, so any seal call closes the phase for associated data.
  sealing_ = true;
  transform(context_, plaintext, ciphertext);
}

std::array<std::uint8_t, aesGcmTagSize> AesGcmSealing::finish() {
  if (finished_) throw CryptoError(CryptoError::Kind::invalidInput, "the tag was taken");
  // Set before the library calls, so that a finish that throws cannot be repeated or followed by
  // more plaintext.
  finished_ = true;
  std::array<std::uint8_t, aesGcmTagSize> tag{};
  int finalLength = 0;
  if (EVP_EncryptFinal_ex(context_, tag.data(), &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGcmTagSize),
                          tag.data()) != 1) {
    fail("AES-GCM finalisation failed");
  }
  return tag;
}

std::vector<std::uint8_t> aesGcmOpen(const SymmetricKey& key,
                                     std::span<const std::uint8_t> combined,
                                     std::span<const std::uint8_t> associatedData) {
  // Must come before the slicing below, whose unsigned subtraction would wrap for shorter input.
  // At exactly 28 bytes the ciphertext is empty and the tag starts at offset 12.
  if (combined.size() < aesGcmNonceSize + aesGcmTagSize) {
    throw CryptoError(CryptoError::Kind::invalidInput, "sealed data too short for nonce and tag");
  }
  const auto nonce = combined.first(aesGcmNonceSize);
  const auto ciphertext =
      combined.subspan(aesGcmNonceSize, combined.size() - aesGcmNonceSize - aesGcmTagSize);
  const auto tag = combined.last(aesGcmTagSize);

  Context context = makeContext(false, key, nonce);
  addAssociatedData(context.get(), associatedData);

  // Decryption fills this buffer before the tag is checked, so its contents must not leave the
  // function until the final call succeeds.
  std::vector<std::uint8_t> plaintext(ciphertext.size());
  transform(context.get(), ciphertext, plaintext.data());

  // The library takes the expected tag through a non-const pointer but only reads it.
  std::array<std::uint8_t, aesGcmTagSize> expectedTag{};
  std::copy(tag.begin(), tag.end(), expectedTag.begin());
  int finalLength = 0;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(aesGcmTagSize),
                          expectedTag.data()) != 1) {
    fail("AES-GCM tag setup failed");
  }
  // The final call compares the tag computed over associated data and ciphertext with the expected
  // one, which therefore has to be set beforehand. A wrong key, nonce or associated data ends here
  // just like altered ciphertext.
  if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + plaintext.size(), &finalLength) != 1) {
    // Unauthenticated plaintext must not linger in freed memory either.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    throw CryptoError(CryptoError::Kind::authenticationFailed, "AES-GCM authentication failed");
  }
  return plaintext;
}

}  // namespace norvale::crypto
