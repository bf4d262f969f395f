#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/transcripts/TranscriptPlaybackTarget.h"

namespace norvale {
namespace {

// 32 bytes of 0x00 ... 0x1f, canonical unpadded base64url.
const std::string kProof = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(TranscriptPlaybackTarget, AcceptsCanonicalTokens) {
  const std::vector<std::string> accepted = {
      "AQ." + kProof,                         // the shortest: one byte, 46 bytes in all
      "eyJ0YXJnZXQiOjF9-_8." + kProof,        // "-" and "_" of base64url
      std::string(4052, 'A') + "." + kProof,  // exactly 4096 bytes
  };
  for (const auto& token : accepted)
    EXPECT_TRUE(TranscriptPlaybackTarget::canonicalToken(token)) << token;
}

TEST(TranscriptPlaybackTarget, RefusesEverythingElse) {
  const std::vector<std::string> refused = {
      "",
      kProof,                                 // one segment
      "AQ." + kProof + ".AQ",                 // three segments
      "." + kProof,                           // empty first segment
      "AQ=." + kProof,                        // padding
      "A+." + kProof,                         // "+" is not base64url
      "AR." + kProof,                         // stray trailing bits
      "a." + kProof,                          // a lone sextet is no whole byte
      "AQ." + kProof.substr(0, 42) + "9",     // second segment not canonical
      "AQ." + kProof + "A",                   // second segment 44 characters
      "AQ." + kProof.substr(0, 42),           // 42 characters
      std::string(4054, 'A') + "." + kProof,  // 4098 bytes
  };
  for (const auto& token : refused)
    EXPECT_FALSE(TranscriptPlaybackTarget::canonicalToken(token)) << token;
}

}  // namespace
}  // namespace norvale
