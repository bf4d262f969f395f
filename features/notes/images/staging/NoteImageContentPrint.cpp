#include "features/notes/images/staging/NoteImageContentPrint.h"

#include <vector>

#include "base/crypto/AESGCM.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/SymmetricKey.h"

namespace norvale {

namespace {

struct ProcessKey {
  crypto::SymmetricKey key = crypto::SymmetricKey::generate();
  // One nonce for every print is sound here: the tags never leave the
  // process, so nothing can be learnt from two of them.
  std::vector<std::uint8_t> nonce = crypto::secureRandomBytes(crypto::aesGcmNonceSize);
};

const ProcessKey& processKey() {
  static const ProcessKey key;
  return key;
}

}  // namespace

NoteImageContentPrint::NoteImageContentPrint()
    : gmac_(std::make_unique<crypto::AesGcmSealing>(processKey().key, processKey().nonce)) {}

NoteImageContentPrint::~NoteImageContentPrint() = default;

void NoteImageContentPrint::add(std::span<const std::uint8_t> bytes) {
  gmac_->addAssociatedData(bytes);
}

NoteImageContentPrint::Value NoteImageContentPrint::finish() {
  return gmac_->finish();
}

NoteImageContentPrint::Value NoteImageContentPrint::of(std::span<const std::uint8_t> bytes) {
  NoteImageContentPrint print;
  print.add(bytes);
  return print.finish();
}

}  // namespace norvale
