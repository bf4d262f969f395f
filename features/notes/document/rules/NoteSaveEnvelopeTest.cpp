/*
 * Exercises NoteSaveEnvelope from construction to the judging of replies. The helpers build a
 * valid request with base revision 4 and base order version 2, and each test varies one thing from
 * there, so a refusal can be put down to that change. The refusal tests go through refused(),
 * which accepts a badFrame failure only.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/Sha256.h"
#include "base/json/BridgeFailure.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kEnvelopeMeeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kEnvelopeEdit = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The ids are canonical lower-case UUID texts, as check() demands of the edit and operation ids;
// the refusal table below respells two of them.
constexpr const char* kEnvelopeOperation = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The meeting and NoteKind::raw are what validResult() compares with the returned note; the
// session lifetime gets a fresh random id on each call.
NoteSaveRecoveryOwner owner() {
  return {7,
          NativeSessionLifetime{crypto::UUID::random(), 2},
          "actor",
          "workspace",
          9,
          "session",
          "handle",
          kEnvelopeMeeting,
          NoteKind::raw,
          3};
}

// The envelope requires each entry to be an object and does not look at its fields, so one shape
// serves all tests.
json operation() {
  return {{"block_id", kEnvelopeEdit},
          {"base_block_version", 1},
          {"action", "UPDATE"},
          {"block", nullptr},
          {"after_block_id", nullptr}};
}

// The bases 4 and 2 are the figures the result tables below are measured against.
json body(int operations = 1) {
  json list = json::array();
  for (int i = 0; i < operations; ++i) list.push_back(operation());
  return {{"base_revision", 4}, {"base_order_version", 2}, {"block_operations", list}};
}

// False both when nothing is thrown and when a BridgeFailure has another kind. An exception of
// another type escapes and fails the test, so EXPECT_FALSE(refused(...)) does not hide it.
bool refused(const std::function<void()>& build) {
  try {
    build();
  } catch (const BridgeFailure& failure) {
    return failure.kind() == BridgeFailure::Kind::badFrame;
  }
  return false;
}

TEST(NoteSaveEnvelope, FreezesTheCanonicalBytes) {
  json request = body();
  const NoteSaveEnvelope envelope(request, kEnvelopeEdit, 5, owner(), kEnvelopeOperation);
  // Compared with the canonical writer's output, not with dump(), since the canonical text is what
  // gets sent.
  EXPECT_EQ(envelope.requestData(), canonicalJSONData(request));
  EXPECT_EQ(envelope.requestSHA256(), crypto::sha256Hex(envelope.requestData()));
  // SHA-256 has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(envelope.requestSHA256().size(), 64u);
  EXPECT_EQ(envelope.baseRevision(), 4);
  EXPECT_EQ(envelope.baseOrderVersion(), 2);
  EXPECT_EQ(envelope.request(), request);
  // A copy sends the very same bytes, even after the caller's body changed.
  request["base_revision"] = 99;
  const NoteSaveEnvelope copy = envelope;
  EXPECT_EQ(copy.requestData(), envelope.requestData());
  EXPECT_EQ(copy.request().at("base_revision"), 4);
}

TEST(NoteSaveEnvelope, ConstructionRefusals) {
  // The returned lambda captures by copy, so it stays valid after the arguments are gone, and the
  // constructor runs inside refused(), where its exception is caught.
  const auto build = [](json request, std::string edit = kEnvelopeEdit, std::int64_t revision = 0,
                        std::string op = kEnvelopeOperation) {
    return [=] { NoteSaveEnvelope(request, edit, revision, owner(), op); };
  };
  // Replaces a key of the valid body or adds a new one, so the same helper makes wrong values and
  // surplus keys.
  const auto with = [](const char* key, json value) {
    json request = body();
    request[key] = std::move(value);
    return request;
  };
  // The same UUID in upper case, without hyphens and, for the operation, in braces: only the
  // hyphenated lower-case spelling is accepted.
  EXPECT_TRUE(refused(build(body(), "7C9E6679-7425-40DE-944B-E07FC1F90AE7")));
  EXPECT_TRUE(refused(build(body(), "7c9e6679742540de944be07fc1f90ae7")));
  EXPECT_TRUE(refused(build(body(), kEnvelopeEdit, 0, "{16fd2706-8baf-433b-82eb-8c7fada847da}")));
  EXPECT_TRUE(refused(build(body(), kEnvelopeEdit, 0, "16FD2706-8BAF-433B-82EB-8C7FADA847DA")));
  EXPECT_TRUE(refused(build(body(), kEnvelopeEdit, -1)));
  // 9007199254740992 is 2^53, the first value past the limit; one less is the largest accepted.
  EXPECT_TRUE(refused(build(body(), kEnvelopeEdit, 9007199254740992LL)));
  EXPECT_FALSE(refused(build(body(), kEnvelopeEdit, 9007199254740991LL)));
  EXPECT_TRUE(refused(build(with("extra", nullptr))));
  json missing = body();
  missing.erase("base_order_version");
  EXPECT_TRUE(refused(build(missing)));
  // A boolean, a fraction, a negative number, 2^53 and a digit in quotes: none of them may be
  // converted silently into a revision.
  for (json value : {json(true), json(1.5), json(-1), json(9007199254740992LL), json("1")}) {
    EXPECT_TRUE(refused(build(with("base_revision", value)))) << value;
  }
  EXPECT_FALSE(refused(build(with("base_revision", 0))));
  EXPECT_FALSE(refused(build(with("base_revision", 9007199254740991LL))));
  // Both sides of the operation limit, 500 and 501; the empty array next covers the lower end.
  EXPECT_FALSE(refused(build(body(500))));
  EXPECT_TRUE(refused(build(body(501))));
  EXPECT_TRUE(refused(build(with("block_operations", json::array()))));
  EXPECT_TRUE(refused(build(with("block_operations", json::array({1})))));
  EXPECT_TRUE(refused(build(with("block_operations", json::array({"x"})))));
  EXPECT_TRUE(refused(build(with("block_operations", json::object()))));
}

TEST(NoteSaveEnvelope, OversizedBodyIsRefused) {
  // 40 operations of 1 MiB each: over the 32 MiB body limit.
  json request = body();
  json big = operation();
  big["block"] = std::string(1 << 20, 'x');
  request["block_operations"] = json::array();
  // 33 blocks of 1,048,576 characters make 34,603,008 bytes before any other JSON text, past the
  // limit of 33,554,432. The count of operations stays far below 500, so size alone causes the
  // refusal.
  for (int i = 0; i < 33; ++i) request["block_operations"].push_back(big);
  EXPECT_TRUE(
      refused([&] { NoteSaveEnvelope(request, kEnvelopeEdit, 0, owner(), kEnvelopeOperation); }));
}

TEST(NoteSaveEnvelope, ATamperedByteCanNeverBeSent) {
  NoteSaveEnvelope envelope(body(), kEnvelopeEdit, 0, owner(), kEnvelopeOperation);
  envelope.corruptRequestDataForTesting(5);
  // request() must throw by itself here, since the constructor has already accepted the body.
  EXPECT_TRUE(refused([&] { envelope.request(); }));
}

TEST(NoteSaveEnvelope, ValidResultTable) {
  const NoteSaveEnvelope envelope(body(), kEnvelopeEdit, 0, owner(), kEnvelopeOperation);
  // A note exactly at the base 4/2 is acceptable; below, revision 3 and order version 1 each fail
  // on their own.
  EXPECT_TRUE(envelope.validResult(noteForTesting(kEnvelopeMeeting, "RAW", 4, 2)));
  EXPECT_TRUE(envelope.validResult(noteForTesting(kEnvelopeMeeting, "RAW", 5, 3, {"本文"})));
  EXPECT_FALSE(envelope.validResult(noteForTesting(kEnvelopeMeeting, "RAW", 3, 2)));
  EXPECT_FALSE(envelope.validResult(noteForTesting(kEnvelopeMeeting, "RAW", 4, 1)));
  EXPECT_FALSE(envelope.validResult(noteForTesting(kEnvelopeMeeting, "ENHANCED", 4, 2)));
  // An eighth key makes the note unacceptable even though its value is harmless, and so does
  // leaving one of the seven out.
  json extra = noteForTesting(kEnvelopeMeeting, "RAW", 4, 2);
  extra["id"] = kEnvelopeMeeting;
  EXPECT_FALSE(envelope.validResult(extra));
  json missing = noteForTesting(kEnvelopeMeeting, "RAW", 4, 2);
  missing.erase("evidence_links");
  EXPECT_FALSE(envelope.validResult(missing));
  EXPECT_FALSE(envelope.validResult(json::array()));
}

// The service's reply to the save itself must show the save stored: a
// revision past the base. A reply at the base stored nothing of it.
TEST(NoteSaveEnvelope, SavedResultNeedsTheRevisionToAdvance) {
  const NoteSaveEnvelope envelope(body(), kEnvelopeEdit, 0, owner(), kEnvelopeOperation);
  struct Case {
    std::int64_t revision;
    std::int64_t orderVersion;
    bool saved;
  };
  // The row 4/3 shows that a newer order version does not stand in for a newer revision; 5/1 shows
  // that a newer revision does not excuse an order version below the base of 2.
  for (const Case& row : {Case{5, 2, true}, Case{6, 3, true}, Case{4, 2, false}, Case{4, 3, false},
                          Case{3, 2, false}, Case{5, 1, false}}) {
    SCOPED_TRACE(testing::Message() << row.revision << "/" << row.orderVersion);
    EXPECT_EQ(envelope.savedResult(noteForTesting(kEnvelopeMeeting, "RAW", row.revision,
                                                  row.orderVersion, {"本文"})),
              row.saved);
  }
  // Revision 5 would count as saved, so the surplus key is the sole reason for the refusal.
  json extra = noteForTesting(kEnvelopeMeeting, "RAW", 5, 2);
  extra["id"] = kEnvelopeMeeting;
  EXPECT_FALSE(envelope.savedResult(extra));
}

}  // namespace
}  // namespace norvale
