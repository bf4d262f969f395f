/*
 * Exercises UUID from outside: values drawn from the random source, singly and in batches, then
 * text turned into bytes and back. Random results are judged both by their bytes and by the text
 * made from them, so an error in either view shows. The parsing tests take either letter case,
 * while the canonical check is stricter and takes lower case alone. The one shared state is the
 * forced random failure, which a scoped object switches on for the end of the batch test.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/UUID.h"

namespace norvale::crypto {
namespace {

TEST(UUID, RandomIsVersion4WithRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const UUID uuid = UUID::random();
    // The version is the high half of byte 6, and the variant is the top two bits of byte 8.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 0b10);
    const std::string text = uuid.lowercaseString();
    // Two groups and two hyphens come first (8 + 1 + 4 + 1), so index 14 is the version digit;
    // index 19 opens the fourth group, where leading bits 10 leave only 8, 9, a or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(UUID::parse(text), uuid);
    seen.insert(text);
  }
  // The set drops duplicates, so a single repeated value would make it smaller than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UUID, RandomBatchIsDistinctVersion4UUIDsOrFailsWhole) {
  const auto batch = UUID::randomBatch(500);
  ASSERT_EQ(batch.size(), 500u);
  std::set<std::string> seen;
  for (const auto& uuid : batch) {
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 0b10);
    seen.insert(uuid.lowercaseString());
  }
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_TRUE(UUID::randomBatch(0).empty());

  // Declared only now because the batches above need a working source; it stays in force to the
  // end of the test.
  ScopedRandomFailureForTesting failure;
  try {
    UUID::randomBatch(8);
    // Reached only when nothing was thrown, since a batch must fail as a whole and not return some
    // of its eight values.
    ADD_FAILURE() << "a failed random source produced UUIDs";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.kind(), CryptoError::Kind::randomSourceFailed);
  }
}

TEST(UUID, FormatsBothCasesFromTheSameBytes) {
  // Letter case is mixed even within a group, so the output shows that case comes from the
  // formatter and not from the input.
  const auto uuid = UUID::parse("0123abcd-EF01-4a5B-89cD-00FFfe0a1b2c");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->lowercaseString(), "0123abcd-ef01-4a5b-89cd-00fffe0a1b2c");
  EXPECT_EQ(uuid->uppercaseString(), "0123ABCD-EF01-4A5B-89CD-00FFFE0A1B2C");
  const std::array<std::uint8_t, 16> expected = {0x01, 0x23, 0xab, 0xcd, 0xef, 0x01, 0x4a, 0x5b,
                                                 0x89, 0xcd, 0x00, 0xff, 0xfe, 0x0a, 0x1b, 0x2c};
  EXPECT_EQ(uuid->bytes(), expected);
  EXPECT_EQ(UUID::parse(uuid->uppercaseString()), uuid);
  EXPECT_NE(UUID::parse("0123abcd-ef01-4a5b-89cd-00fffe0a1b2d"), uuid);
}

TEST(UUID, ParseAcceptsOnlyTheHyphenatedForm) {
  const struct {
    // A std::string, not a C string, so that the last case can carry a zero byte as its 36th
    // character: the length is right and only the digit itself is wrong.
    std::string text;
    bool accepted;
  } cases[] = {
      {"00000000-0000-0000-0000-000000000000", true},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true},
      {"123e4567-e89b-12d3-a456-426614174000", true},  // not version 4: still a UUID
      {"", false},
      {"123e4567e89b12d3a456426614174000", false},        // no hyphens
      {"{123e4567-e89b-12d3-a456-426614174000}", false},  // braces
      {"urn:uuid:123e4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},    // one digit short
      {"123e4567-e89b-12d3-a456-4266141740000", false},  // one digit long
      {"123e4567-e89b-12d3-a4564-26614174000", false},   // hyphen moved
      {"123e4567-e89b-12d3-a456_426614174000", false},   // wrong separator
      {"123e4567-e89b-12d3-a456-42661417400g", false},   // not hex
      {" 23e4567-e89b-12d3-a456-426614174000", false},   // white space
      {"123e4567-e89b-12d3-a456-426614174000 ", false},  // trailing white space
      {"+23e4567-e89b-12d3-a456-426614174000", false},   // sign
      {std::string("123e4567-e89b-12d3-a456-42661417400\0", 36), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UUID::parse(c.text).has_value(), c.accepted) << '"' << c.text << '"';
  }
}

TEST(UUID, CanonicalIsTheLowerCaseForm) {
  EXPECT_TRUE(UUID::isCanonical("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_FALSE(UUID::isCanonical("123E4567-e89b-12d3-a456-426614174000"));
  EXPECT_FALSE(UUID::isCanonical("123e4567e89b12d3a456426614174000"));
  EXPECT_FALSE(UUID::isCanonical(""));
  // Several of these keep the full length of 36, so a length check alone would not turn them away.
  for (const char* text : {
           "123e4567-e89b-12d3-a456-42661417400g",   // not a hex digit
           "123e4567-e89b-12d3-a456-42661417400F",   // upper case at the end
           "123e4567e-89b-12d3-a456-426614174000",   // hyphen moved
           "123e4567-e89b-12d3-a456-4266141740000",  // one digit too many
           "123e4567-e89b-12d3-a456-42661417400",    // one too few
           "123e4567-e89b-12d3-a456-426614174-00",   // hyphen for a digit
           "{23e4567-e89b-12d3-a456-426614174000",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(UUID::isCanonical(text));
  }
  EXPECT_TRUE(UUID::isCanonical("00000000-0000-0000-0000-000000000000"));
  EXPECT_TRUE(UUID::isCanonical("ffffffff-ffff-ffff-ffff-ffffffffffff"));
}

}  // namespace
}  // namespace norvale::crypto
