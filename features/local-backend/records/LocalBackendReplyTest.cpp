/*
 * Tests the reply's wire format, the snapshot's derived properties and the failure message. Three
 * builders give one valid document per reply form, and with() changes a single field, so each
 * refused case can be tied to one rule. A randomized round trip then covers combinations that the
 * tables do not list. The last two tests leave the wire format and check derived answers and texts
 * against fixed expectations.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "base/crypto/UUID.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendFailurePresentation.h"
#include "features/local-backend/records/LocalBackendReply.h"

namespace norvale {
namespace reply_test {

using Kind = LocalBackendCoreFailure::Kind;
using Phase = LocalBackendOperationPhase;
using Code = LocalBackendErrorCode;

// The identifiers are valid lowercase UUIDs and differ from one another.
constexpr const char* kRequest = "01234567-89ab-4cde-8f01-23456789abcd";
constexpr const char* kInstallation = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOperation = "fedcba98-7654-4321-8fed-cba987654321";
constexpr const char* kRuntime = "abcdefab-cdef-4abc-8def-abcdefabcdef";
// 64 hex characters, the length the digest check demands.
const std::string kDigest(64, 'a');

// Gives the kind of failure, or nullopt when decoding succeeds. An exception of another type is
// not caught and fails the test.
std::optional<Kind> refusal(const nlohmann::json& document) {
  try {
    (void)LocalBackendReply::decode(document.dump());
    return std::nullopt;
  } catch (const LocalBackendCoreFailure& failure) {
    return failure.kind();
  }
}

// A READY_OWNED reply satisfies the strictest row of the phase table: operation and runtime
// present, no error, cleanup unconfirmed. Changing one of these is enough to break it.
nlohmann::json operationDocument() {
  return {{"version", 1},
          {"request_id", kRequest},
          {"installation_id", kInstallation},
          {"descriptor_sha256", kDigest},
          {"operation_id", kOperation},
          {"runtime_id", kRuntime},
          {"phase", "READY_OWNED"},
          {"stage", "READINESS"},
          {"error_code", nullptr},
          {"cleanup_confirmed", false}};
}

nlohmann::json descriptorFailure() {
  return {{"version", 1},
          {"request_id", kRequest},
          {"installation_id", nullptr},
          {"descriptor_sha256", nullptr},
          {"operation_id", nullptr},
          {"runtime_id", nullptr},
          {"phase", "ADMISSION_FAILED"},
          {"stage", "DESCRIPTOR"},
          {"error_code", "LOCAL_DESCRIPTOR_INVALID"},
          {"request_dispatched", false}};
}

// Starts from the descriptor failure because both forms share the same ten keys; only four values
// differ.
nlohmann::json journalFailure() {
  nlohmann::json document = descriptorFailure();
  document["installation_id"] = kInstallation;
  document["descriptor_sha256"] = kDigest;
  document["stage"] = "EXCLUSION";
  document["error_code"] = "LOCAL_RECOVERY_REQUIRED";
  return document;
}

// Takes the document by value, so calls can be nested without touching the builder's result.
// Assigning to a key that is not there adds it, which is how a case gets an eleventh key.
nlohmann::json with(nlohmann::json document, const char* key, nlohmann::json value) {
  document[key] = std::move(value);
  return document;
}

// Rows that expect invalidState have well-formed fields and fail in the snapshot's phase table.
// Those that expect invalidPayload fail on keys, types, names or the rules of the admission
// failures.
TEST(LocalBackendReply, DecodesTheThreeFormsAndRefusesTheRest) {
  struct Case {
    const char* name;
    nlohmann::json document;
    std::optional<Kind> refused;
  };
  // Removing a key is not the same as setting it to null: the missing key breaks the key set
  // (invalidPayload), while a null runtime breaks the phase table (invalidState).
  nlohmann::json missingRuntime = operationDocument();
  missingRuntime.erase("runtime_id");
  const Case cases[] = {
      {"operation", operationDocument(), std::nullopt},
      {"descriptor failure", descriptorFailure(), std::nullopt},
      {"journal failure", journalFailure(), std::nullopt},
      {"IDLE not cleaned up",
       with(with(with(with(operationDocument(), "phase", "IDLE"), "operation_id", nullptr),
                 "runtime_id", nullptr),
            "cleanup_confirmed", false),
       Kind::invalidState},
      {"UNKNOWN with START_FAILED",
       with(with(operationDocument(), "phase", "UNKNOWN"), "error_code", "LOCAL_START_FAILED"),
       Kind::invalidState},
      {"READY_OWNED without runtime", with(operationDocument(), "runtime_id", nullptr),
       Kind::invalidState},
      {"READY_OWNED missing runtime key", missingRuntime, Kind::invalidPayload},
      {"FAILED without a code", with(operationDocument(), "phase", "FAILED"), Kind::invalidState},
      {"unknown phase", with(operationDocument(), "phase", "RUNNING"), Kind::invalidPayload},
      {"cleanup as 0", with(operationDocument(), "cleanup_confirmed", 0), Kind::invalidPayload},
      {"version 2", with(operationDocument(), "version", 2), Kind::invalidPayload},
      {"request_dispatched on an operation reply",
       with(operationDocument(), "request_dispatched", false), Kind::invalidPayload},
      {"EXCLUSION dispatched", with(journalFailure(), "request_dispatched", true),
       Kind::invalidPayload},
      {"EXCLUSION with docker code",
       with(journalFailure(), "error_code", "LOCAL_DOCKER_UNAVAILABLE"), Kind::invalidPayload},
      {"EXCLUSION with an operation", with(journalFailure(), "operation_id", kOperation),
       Kind::invalidPayload},
      {"descriptor failure naming an installation",
       with(descriptorFailure(), "installation_id", kInstallation), Kind::invalidPayload},
      {"descriptor failure with a journal code",
       with(descriptorFailure(), "error_code", "LOCAL_RECOVERY_REQUIRED"), Kind::invalidPayload},
      {"descriptor failure at another stage", with(descriptorFailure(), "stage", "SERVICE"),
       Kind::invalidPayload},
      {"failure with cleanup_confirmed key",
       [] {
         // Swaps one key for another, so the count stays at ten and only the comparison of names
         // can catch it.
         nlohmann::json d = descriptorFailure();
         d.erase("request_dispatched");
         d["cleanup_confirmed"] = true;
         return d;
       }(),
       Kind::invalidPayload},
  };
  // The name is printed on a mismatch, since the loop itself would not show which row failed.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.document), c.refused) << c.name;
}

TEST(LocalBackendReply, RefusesOversizedReplies) {
  std::string text = operationDocument().dump();
  // Pads with trailing spaces, which JSON allows, to exactly 8193 bytes. Length is then the only
  // reason to refuse.
  text += std::string(8193 - text.size(), ' ');
  EXPECT_THROW((void)LocalBackendReply::decode(text), LocalBackendCoreFailure);
  // Now 8192 bytes, equal to rawLimit, which shows that the limit is inclusive.
  text.pop_back();
  EXPECT_NO_THROW((void)LocalBackendReply::decode(text));
}

TEST(LocalBackendReply, EncodingRefusesWhatItCannotWrite) {
  // A valid idle snapshot, so the request ID below is the only thing that can be refused.
  const auto snapshot = LocalBackendOperationSnapshot::make(kInstallation, kDigest, std::nullopt,
                                                            Phase::idle, LocalBackendStage::service,
                                                            std::nullopt, std::nullopt, true);
  // Building the reply succeeds; the throw comes from encoded().
  EXPECT_THROW((void)LocalBackendReply::operation("REQUEST", snapshot).encoded(),
               LocalBackendCoreFailure);
  // startFailed is a real code, but not one of the two that a descriptor failure may carry.
  EXPECT_THROW(
      (void)LocalBackendReply::descriptorAdmissionFailed(kRequest, Code::startFailed).encoded(),
      LocalBackendCoreFailure);
  EXPECT_EQ(LocalBackendReply::decode(
                LocalBackendReply::descriptorAdmissionFailed(kRequest, Code::descriptorRequired)
                    .encoded()),
            LocalBackendReply::descriptorAdmissionFailed(kRequest, Code::descriptorRequired));
}

// Every snapshot the phase table allows, built from random parts.
std::optional<LocalBackendOperationSnapshot> randomSnapshot(std::mt19937& random) {
  // Present or absent with equal chance, used for both the operation and the runtime identifier.
  auto maybe = [&random]() -> std::optional<std::string> {
    if (random() % 2) return crypto::UUID::random().lowercaseString();
    return std::nullopt;
  };
  std::optional<Code> code;
  // Indexing by the array's size brings a newly added code into the draw without a change here.
  if (random() % 2) code = kAllLocalBackendErrorCodes[random() % kAllLocalBackendErrorCodes.size()];
  // Parts are drawn with no regard for the phase table and make() decides, so the generator does
  // not repeat the rules it is testing.
  try {
    // The compiler may draw these random arguments in any order, so the same seed can give
    // different snapshots under different compilers.
    return LocalBackendOperationSnapshot::make(
        crypto::UUID::random().lowercaseString(),
        std::string(64, "0123456789abcdef"[random() % 16]), maybe(),
        kAllLocalBackendOperationPhases[random() % 7], kAllLocalBackendStages[random() % 10], code,
        maybe(), random() % 2 == 0);
  } catch (const LocalBackendCoreFailure&) {
    // An inconsistent draw is expected and is simply dropped by the caller.
    return std::nullopt;
  }
}

TEST(LocalBackendReply, EncodeThenDecodeGivesAnEqualValue) {
  // A fixed seed repeats the sequence of these draws; the UUIDs come from their own source.
  std::mt19937 random(48);
  // Counts the snapshots that survived, because a generator that produced none would let the loop
  // pass without testing an operation reply.
  int operations = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string requestID = crypto::UUID::random().lowercaseString();
    std::optional<LocalBackendReply> reply;
    // About 1000 of the 3000 rounds try an operation. Roughly 27 percent of those draws fit the
    // phase table, giving some 270 replies, well above the 150 asked for at the end.
    switch (random() % 3) {
      case 0:
        if (auto snapshot = randomSnapshot(random)) {
          reply = LocalBackendReply::operation(requestID, *snapshot);
          ++operations;
        }
        break;
      case 1:
        reply = LocalBackendReply::descriptorAdmissionFailed(
            requestID, random() % 2 ? Code::descriptorRequired : Code::descriptorInvalid);
        break;
      default:
        // Draws from the only two codes that fromFields() accepts; another would throw here
        // instead of testing the round trip.
        reply = LocalBackendReply::journalAdmissionFailed(
            LocalBackendJournalAdmissionRejection::fromFields(
                requestID, crypto::UUID::random().lowercaseString(), kDigest,
                random() % 2 ? Code::existingDataRequired : Code::recoveryRequired));
    }
    // The reply is empty when the snapshot draw was refused.
    if (reply) EXPECT_EQ(LocalBackendReply::decode(reply->encoded()), *reply);
  }
  // The generator must reach every phase often enough to mean something.
  EXPECT_GT(operations, 150);
}

TEST(LocalBackendOperationSnapshot, DerivedProperties) {
  // Fixes the identifiers and the stage, which neither property reads, so that a row shows only
  // the parts that matter.
  auto make = [](Phase phase, std::optional<std::string> operation,
                 std::optional<std::string> runtime, std::optional<Code> code, bool cleanup) {
    return LocalBackendOperationSnapshot::make(kInstallation, kDigest, std::move(operation), phase,
                                               LocalBackendStage::cleanup, code, std::move(runtime),
                                               cleanup);
  };
  struct Case {
    LocalBackendOperationSnapshot snapshot;
    bool allowsNewStart;
    bool settled;
  };
  // The failed rows change one condition at a time: adding a runtime or leaving cleanup
  // unconfirmed turns both answers to false. The recoveryRequired pair shows that a settled
  // receipt also needs an operation.
  const Case cases[] = {
      {make(Phase::idle, std::nullopt, std::nullopt, std::nullopt, true), true, false},
      {make(Phase::failed, kOperation, std::nullopt, Code::startFailed, true), true, true},
      {make(Phase::failed, kOperation, kRuntime, Code::startFailed, true), false, false},
      {make(Phase::failed, kOperation, std::nullopt, Code::startFailed, false), false, false},
      {make(Phase::updateRequired, kOperation, std::nullopt, Code::updateRequired, true), false,
       true},
      {make(Phase::updateRequired, kOperation, std::nullopt, Code::startFailed, true), false,
       false},
      {make(Phase::recoveryRequired, kOperation, std::nullopt, Code::recoveryRequired, true), false,
       true},
      {make(Phase::recoveryRequired, std::nullopt, std::nullopt, Code::recoveryRequired, true),
       false, false},
      {make(Phase::readyOwned, kOperation, kRuntime, std::nullopt, false), false, false},
  };
  // Both checks print the phase, which narrows a failure down to a few rows.
  for (const Case& c : cases) {
    EXPECT_EQ(c.snapshot.allowsNewStart(), c.allowsNewStart) << rawValue(c.snapshot.phase());
    EXPECT_EQ(c.snapshot.hasSettledReceipt(), c.settled) << rawValue(c.snapshot.phase());
  }
}

// Full strings are compared, so a changed label, sentence or bracket shows up here.
TEST(LocalBackendFailurePresentation, JoinsLabelAndSentence) {
  EXPECT_EQ(
      LocalBackendFailurePresentation::message(Code::startFailed, LocalBackendStage::cleanup),
      "ローカルサーバーの起動（起動処理の終了確認）："
      "サーバーを起動できませんでした。表示された段階を配布元に伝え、状態を確認してください。");
  EXPECT_EQ(
      LocalBackendFailurePresentation::message(Code::dockerUnavailable, LocalBackendStage::image),
      "ローカルサーバーの起動（実行イメージ）："
      "Dockerの利用可能な応答を確認できません。Dockerを手動で起動し、状態を確認してください。");
  // Raw values round-trip and are distinct.
  for (Code code : kAllLocalBackendErrorCodes)
    EXPECT_EQ(localBackendErrorCode(rawValue(code)), code);
  // Two members with the same raw value would fail this, because the lookup could return only one
  // of them.
  for (LocalBackendStage stage : kAllLocalBackendStages)
    EXPECT_EQ(localBackendStage(rawValue(stage)), stage);
  // Lookup is case-sensitive; the lowercase spelling of a real code is unknown.
  EXPECT_EQ(localBackendErrorCode("local_start_failed"), std::nullopt);
}

}  // namespace reply_test
}  // namespace norvale
