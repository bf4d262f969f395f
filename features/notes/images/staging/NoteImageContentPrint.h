#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace norvale {

namespace crypto {
class AesGcmSealing;
}

// A keyed fingerprint of bytes taken a piece at a time, so the store can
// tell that a file holds exactly what it wrote or read without keeping tens
// of megabytes to compare: the GMAC of the bytes (AES-GCM's tag over them as
// associated data, their length included) under a key and nonce drawn once
// per process and never written anywhere. Two prints are equal for unequal
// bytes only by a collision of a universal hash whose key nobody outside the
// process sees: below 2^-100 for files of this size. It runs at gigabytes a
// second with the processor's AES and carry-less multiply, where SHA-256
// manages a tenth of that. Throws CryptoError when the library fails; one
// thread at a time per print.
class NoteImageContentPrint {
 public:
  using Value = std::array<std::uint8_t, 16>;

  NoteImageContentPrint();
  ~NoteImageContentPrint();
  NoteImageContentPrint(const NoteImageContentPrint&) = delete;
  NoteImageContentPrint& operator=(const NoteImageContentPrint&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  // The print of everything added; once.
  Value finish();

  static Value of(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<crypto::AesGcmSealing> gmac_;
};

}  // namespace norvale
