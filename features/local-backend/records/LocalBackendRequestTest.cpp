/*
 * Checks the request's rules from both sides: documents given to decode(), and fields given to
 * make(). Two builders supply a valid STATUS and a valid START document, and the table of cases
 * alters one key at a time, so a refusal can be traced to that key. Failures of the strict scanner
 * are expected as their own type, apart from invalidPayload. The last two tests fix the encoded
 * text and run random requests through encoded() and decode().
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "base/crypto/UUID.h"
#include "base/json/StrictJSONFailure.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {
namespace request_test {

using Action = LocalBackendRequest::Action;
using Kind = LocalBackendCoreFailure::Kind;

constexpr const char* kRequest = "01234567-89ab-4cde-8f01-23456789abcd";
constexpr const char* kInstallation = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOperation = "fedcba98-7654-4321-8fed-cba987654321";
const std::string kDigest(64, 'a');

// Gives nullopt for an accepted text and the kind of a core failure otherwise. Any other exception
// passes through, so scanner failures are tested with EXPECT_THROW instead.
std::optional<Kind> refusal(const std::string& text) {
  try {
    (void)LocalBackendRequest::decode(text);
    return std::nullopt;
  } catch (const LocalBackendCoreFailure& failure) {
    return failure.kind();
  }
}

// The operation is an explicit null, because a STATUS that lacks the key is refused.
nlohmann::json statusDocument() {
  return {{"version", 1},
          {"request_id", kRequest},
          {"installation_id", kInstallation},
          {"action", "STATUS"},
          {"operation_id", nullptr}};
}

nlohmann::json startDocument() {
  return {{"version", 1},      {"request_id", kRequest},     {"installation_id", kInstallation},
          {"action", "START"}, {"operation_id", kOperation}, {"descriptor_sha256", kDigest}};
}

TEST(LocalBackendRequest, DecodesOnlyExactDocuments) {
  struct Case {
    const char* name;
    nlohmann::json document;
    bool accepted;
  };
  // The document is taken by value, so each case changes its own copy. Assigning through the key
  // replaces a value or adds a new one, which serves both the wrong-value and the surplus-key
  // cases.
  auto with = [](nlohmann::json document, const char* key, nlohmann::json value) {
    document[key] = std::move(value);
    return document;
  };
  auto without = [](nlohmann::json document, const char* key) {
    document.erase(key);
    return document;
  };
  // The same digits as kRequest, so letter case is the only thing that can cause a refusal.
  const std::string upper = "01234567-89AB-4CDE-8F01-23456789ABCD";
  const Case cases[] = {
      {"status with null operation", statusDocument(), true},
      {"status with operation", with(statusDocument(), "operation_id", kOperation), true},
      {"start", startDocument(), true},
      {"status with a digest: one key too many",
       with(statusDocument(), "descriptor_sha256", kDigest), false},
      {"status without operation_id", without(statusDocument(), "operation_id"), false},
      {"start without operation", with(startDocument(), "operation_id", nullptr), false},
      {"start without digest", without(startDocument(), "descriptor_sha256"), false},
      {"version 2", with(statusDocument(), "version", 2), false},
      {"version true", with(statusDocument(), "version", true), false},
      {"version text", with(statusDocument(), "version", "1"), false},
      {"upper-case request id", with(statusDocument(), "request_id", upper), false},
      {"upper-case installation", with(statusDocument(), "installation_id", upper), false},
      {"upper-case operation", with(startDocument(), "operation_id", upper), false},
      {"upper-case digest", with(startDocument(), "descriptor_sha256", std::string(64, 'A')),
       false},
      {"short digest", with(startDocument(), "descriptor_sha256", std::string(63, 'a')), false},
      {"other action", with(statusDocument(), "action", "STOP"), false},
      {"lower-case action", with(statusDocument(), "action", "status"), false},
      {"extra key", with(statusDocument(), "force", true), false},
      {"array root", nlohmann::json::array({statusDocument()}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!refusal(c.document.dump()).has_value(), c.accepted) << c.name;
    // Refused rows must also give invalidPayload; a different kind fails the test even though the
    // document was turned down.
    if (!c.accepted) EXPECT_EQ(refusal(c.document.dump()), Kind::invalidPayload) << c.name;
  }
}

TEST(LocalBackendRequest, RefusesBadBytesBeforeReading) {
  const std::string valid = statusDocument().dump();
  // Duplicate keys are the scanner's refusal, which keeps its own type.
  const std::string duplicate = R"({"version":1,"version":1,"request_id":")" +
                                std::string(kRequest) + R"(","installation_id":")" + kInstallation +
                                R"(","action":"STATUS","operation_id":null})";
  EXPECT_THROW((void)LocalBackendRequest::decode(duplicate), StrictJSONFailure);
  // Forty balanced levels, so depth is what is wrong with the brackets. An array root that got
  // through parsing would give invalidPayload, so the expected type shows that the scanner stopped
  // it first.
  std::string deep(40, '[');
  deep += std::string(40, ']');
  EXPECT_THROW((void)LocalBackendRequest::decode(deep), StrictJSONFailure);
  // The byte 0xff never occurs in UTF-8, so the text is refused before the action is compared.
  EXPECT_THROW((void)LocalBackendRequest::decode("{\"action\":\"STATUS\xff\"}"), StrictJSONFailure);
  // 4097 bytes (padding with spaces keeps the document valid otherwise).
  std::string padded = valid + std::string(4097 - valid.size(), ' ');
  EXPECT_EQ(refusal(padded), Kind::invalidPayload);
  // Dropping one space leaves 4096 bytes, exactly rawLimit, which is still accepted: the limit is
  // inclusive.
  padded.pop_back();
  EXPECT_EQ(refusal(padded), std::nullopt);
}

TEST(LocalBackendRequest, InitialiserRules) {
  // True only for invalidPayload, so each EXPECT_TRUE below fixes the kind of failure as well as
  // the refusal.
  auto refused = [](Action action, std::optional<std::string> operation,
                    std::optional<std::string> digest) {
    try {
      (void)LocalBackendRequest::make(kRequest, kInstallation, action, operation, digest);
      return false;
    } catch (const LocalBackendCoreFailure& failure) {
      return failure.kind() == Kind::invalidPayload;
    }
  };
  EXPECT_FALSE(refused(Action::start, kOperation, kDigest));
  EXPECT_TRUE(refused(Action::start, std::nullopt, kDigest));
  EXPECT_TRUE(refused(Action::start, kOperation, std::nullopt));
  EXPECT_FALSE(refused(Action::status, std::nullopt, std::nullopt));
  EXPECT_FALSE(refused(Action::status, kOperation, std::nullopt));
  EXPECT_TRUE(refused(Action::status, std::nullopt, kDigest));
  // STATUS may omit the operation id, but one that is given must still be well formed.
  EXPECT_TRUE(refused(Action::status, "not-a-uuid", std::nullopt));
}

TEST(LocalBackendRequest, EncodesSortedCompactWithNullOperation) {
  const auto request = LocalBackendRequest::make(kRequest, kInstallation, Action::status,
                                                 std::nullopt, std::nullopt);
  // Comparing the whole text fixes the key order, the absence of spaces, the explicit null and the
  // missing digest key all at once.
  EXPECT_EQ(request.encoded(), std::string(R"({"action":"STATUS","installation_id":")") +
                                   kInstallation + R"(","operation_id":null,"request_id":")" +
                                   kRequest + R"(","version":1})");
}

TEST(LocalBackendRequest, EncodeThenDecodeGivesAnEqualValue) {
  // The fixed seed repeats the choice of actions, operations and digests from run to run; the
  // UUIDs do not draw on this generator.
  std::mt19937 random(48);
  for (int i = 0; i < 500; ++i) {
    const bool start = random() % 2 == 0;
    std::optional<std::string> operation;
    // START always gets an operation, as make() requires; STATUS gets one about half the time, so
    // both of its forms are exercised.
    if (start || random() % 2 == 0) operation = crypto::UUID::random().lowercaseString();
    std::optional<std::string> digest;
    if (start) {
      // An empty string has to exist before digits can be appended. Sixty-four lower-case hex
      // digits are what make() accepts.
      digest.emplace();
      for (int d = 0; d < 64; ++d) digest->push_back("0123456789abcdef"[random() % 16]);
    }
    const auto request = LocalBackendRequest::make(
        crypto::UUID::random().lowercaseString(), crypto::UUID::random().lowercaseString(),
        start ? Action::start : Action::status, operation, digest);
    EXPECT_EQ(LocalBackendRequest::decode(request.encoded()), request);
  }
}

}  // namespace request_test
}  // namespace norvale
