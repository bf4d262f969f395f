#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace norvale::crypto {

// An MD5 digest fed in pieces, for comparing files with what the package
// manager recorded of them when it installed them (dpkg keeps MD5 sums). It
// proves nothing against someone who could write the record too: never use
// it to authenticate. One object per digest, one thread at a time. Throws
// CryptoError (internal) only if the crypto library itself fails.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything fed so far as 32 lower-case hexadecimal
  // characters; the object takes no more input afterwards.
  std::string hexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool finished_ = false;
};

}  // namespace norvale::crypto
