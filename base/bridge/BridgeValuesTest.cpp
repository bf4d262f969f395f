/*
 * Checks the identity values of a Binding and the digest and UUID helpers against fixed
 * expectations. Random values cannot be compared with known ones, so those tests look at length,
 * alphabet and distinctness instead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "base/bridge/Binding.h"
#include "base/bridge/BridgeValues.h"
#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"

namespace norvale {
namespace {

bool isLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Binding, IsFreshLowerCaseAndSharesNothingWithTheNext) {
  Binding first;
  Binding second;
  for (const Binding* binding : {&first, &second}) {
    // A UUID is 32 hex digits and 4 hyphens, hence 36; the nonce is 32 bytes at two digits each,
    // hence 64.
    EXPECT_EQ(binding->sessionID().size(), 36u);
    EXPECT_EQ(binding->handle().size(), 36u);
    EXPECT_EQ(binding->nonce().size(), 64u);
    EXPECT_TRUE(isLowerHex(binding->nonce()));
    nlohmann::json sessionID = binding->sessionID();
    EXPECT_TRUE(isUUID(&sessionID));
    // Needed besides isUUID, which accepts upper case as well.
    EXPECT_EQ(binding->sessionID().find_first_of("ABCDEF"), std::string::npos);
  }
  std::set<std::string> values{first.sessionID(),  first.handle(),  first.nonce(),
                               second.sessionID(), second.handle(), second.nonce()};
  // A set drops duplicates, so six entries mean that no two values match, within a binding or
  // between the two.
  EXPECT_EQ(values.size(), 6u);
}

TEST(Binding, IsNeverMadeWithoutSecureRandomBytes) {
  // The failure lasts as long as this object, so it must be alive when the Binding is made.
  crypto::ScopedRandomFailureForTesting failure;
  EXPECT_THROW(Binding(), crypto::CryptoError);
}

TEST(BridgeValues, DigestIsLowerCaseSha256) {
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(BridgeValues, IsUUIDAcceptsEitherCaseOfTheHyphenatedFormOnly) {
  struct Case {
    nlohmann::json value;
    bool accepted;
  };
  const Case cases[] = {
      {"6f1c2a1e-3b4d-4c5e-8f70-0123456789ab", true},
      {"6F1C2A1E-3B4D-4C5E-8F70-0123456789AB", true},
      {"6f1c2a1e3b4d4c5e8f700123456789ab", false},
      {"6f1c2a1e-3b4d-4c5e-8f70-0123456789a", false},
      {"{6f1c2a1e-3b4d-4c5e-8f70-0123456789ab}", false},
      {"6f1c2a1e-3b4d-4c5e-8f70-0123456789ag", false},
      {"", false},
      {42, false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUUID(&c.value), c.accepted) << c.value.dump();
  // A null pointer stands for an absent value, unlike the JSON null in the table.
  EXPECT_FALSE(isUUID(nullptr));
}

}  // namespace
}  // namespace norvale
