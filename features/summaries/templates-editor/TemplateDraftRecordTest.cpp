/*
 * Tests the rules for a draft record and its pending request, without disk or network. Small
 * builders give a saved draft, a new one and a matching request of each kind; a table of cases
 * then changes one or a few members at a time and states which failure validate() should end in.
 * Since each row starts from a combination that is valid, or nearly so, its outcome can be put
 * down to the change. Two further tests cover the default kind and the stored forms of request and
 * record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftRecord.h"

namespace norvale {
namespace {

using nlohmann::json;
using Kind = TemplateDraftFailure::Kind;

constexpr const char* kOrigin = "http://127.0.0.1:4317";
constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kSource = "9b2e8f10-1c4d-4a55-9a61-3f0e2b7c8d11";
constexpr const char* kKey = "c56a4180-65aa-42ec-a945-5fd21dec0538";
constexpr const char* kConfirmation = "e2f1a3b4-5c6d-4e7f-8091-a2b3c4d5e6f7";

// Content without field errors and already in normalised form, which is why saved() can use it as
// acknowledged content too. Changing it here affects both the records and the request bodies built
// from it.
TemplateDraftFields recordContent() {
  return TemplateDraftFields{"週次定例",
                             "",
                             "note",
                             "TEAM",
                             {"AUTO", {}},
                             "毎週月曜の進捗確認",
                             {{"a0000000-0000-4000-8000-000000000001", "決定事項", "列挙する"}}};
}

TemplateDraftScope scope() {
  return TemplateDraftScope(kOrigin, kActor, kWorkspace);
}

crypto::UUID draftID() {
  return *crypto::UUID::parse("5f2b0f0e-3d1c-4b8a-9e7f-6a5b4c3d2e1f");
}

// A draft that exists on the service at version 3, edited twice since.
TemplateDraftRecord saved() {
  // In order, the numbers are draftSeq 5, acknowledgedSeq 3 and baseVersion 3. The update and
  // delete builders below repeat 5 and 3, so all of these have to change together.
  return TemplateDraftRecord(scope(), draftID(), recordContent(), kItem, 5, 3, 3, recordContent());
}

// A draft the service does not know yet: no item id, draftSeq 2, nothing acknowledged and version
// 0. It is the base for the create and copy cases.
TemplateDraftRecord fresh() {
  return TemplateDraftRecord(scope(), draftID(), recordContent(), {}, 2, 0, 0);
}

std::string body(const json& object) {
  return canonicalJSONData(object);
}

// Fits fresh(): submitted at sequence 2 on version 0, with the same version repeated in the body.
TemplateDraftRequest createRequest() {
  return TemplateDraftRequest("POST", "/v1/templates-recipes",
                              body({{"workspace_id", kWorkspace},
                                    {"base_version", 0},
                                    {"contents", recordContent().savedContents()}}),
                              kKey, 2, 0);
}

TemplateDraftRequest updateRequest() {
  return TemplateDraftRequest("PUT", std::string("/v1/templates-recipes/") + kItem,
                              body({{"workspace_id", kWorkspace},
                                    {"base_version", 3},
                                    {"contents", recordContent().savedContents()}}),
                              kKey, 5, 3);
}

// Names its kind and confirmation explicitly. The body holds only the expected version, which must
// match the 3 in saved().
TemplateDraftRequest deleteRequest() {
  return TemplateDraftRequest("DELETE", std::string("/v1/templates-recipes/") + kItem,
                              body({{"expected_version", 3}}), kKey, 5, 3, "DELETE", kConfirmation);
}

// The path names the template copied from, not an item of the record, and the name in the body
// equals the one in recordContent(). With submittedSeq 0 it fits a draft at any valid sequence.
TemplateDraftRequest copyRequest() {
  return TemplateDraftRequest(
      "POST", std::string("/v1/templates-recipes/") + kSource + "/copies",
      body({{"workspace_id", kWorkspace}, {"source_revision", 4}, {"name", "週次定例"}}), kKey, 0,
      0, "COPY");
}

// Turns the outcome of validate() into a value the table can compare: nothing for a valid record,
// the kind for a draft failure. The more specific handler must stay first, or a draft failure that
// derives from std::exception would be reported as unknown.
std::optional<Kind> failureOf(const TemplateDraftRecord& record) {
  try {
    record.validate();
  } catch (const TemplateDraftFailure& failure) {
    return failure.kind();
  } catch (const std::exception&) {
    return Kind::unknown;  // another layer's refusal passed on
  }
  return std::nullopt;
}

TEST(TemplateDraftRequestTest, KindDefaultsByMethodSoADeletionMustNameIt) {
  EXPECT_EQ(TemplateDraftRequest("POST", "/p", "{}", kKey, 0, 0).kind, "CREATE");
  EXPECT_EQ(TemplateDraftRequest("PUT", "/p", "{}", kKey, 0, 0).kind, "UPDATE");
  // The trap: a DELETE built without its kind is an update.
  EXPECT_EQ(TemplateDraftRequest("DELETE", "/p", "{}", kKey, 0, 0).kind, "UPDATE");
  EXPECT_EQ(deleteRequest().kind, "DELETE");

  // Erasing "kind" from a stored update imitates a request of the first format. Reading must leave
  // the kind absent, while operation() still answers "UPDATE" from the PUT method.
  json stored = updateRequest().stored();
  EXPECT_FALSE(stored.contains("confirmationId"));
  stored.erase("kind");
  const TemplateDraftRequest read = TemplateDraftRequest::fromStored(stored);
  EXPECT_FALSE(read.kind.has_value());
  EXPECT_EQ(read.operation(), "UPDATE");
  EXPECT_EQ(read.body, updateRequest().body);

  // Only the first character of the key differs, which must be enough to make two requests
  // unequal.
  TemplateDraftRequest otherKey = updateRequest();
  otherKey.key = "d56a4180-65aa-42ec-a945-5fd21dec0538";
  EXPECT_FALSE(otherKey == updateRequest());
  EXPECT_EQ(TemplateDraftRequest::fromStored(deleteRequest().stored()), deleteRequest());
}

TEST(TemplateDraftRecordTest, ValidationRules) {
  struct Case {
    const char* label;
    std::function<TemplateDraftRecord()> make;
    std::optional<Kind> failure;  // nullopt: valid; unknown: another layer's error
  };
  // Builds a row from a base record and a change. The lambda is mutable because it changes its own
  // captured copy; the builder's next call starts afresh, but calling the same row twice would
  // apply the change twice.
  auto with = [](TemplateDraftRecord record, std::function<void(TemplateDraftRecord&)> change) {
    return [record, change]() mutable {
      change(record);
      return record;
    };
  };
  // Rows run from the record's own members through saves, deletions and copies to receipts. The
  // pair 9007199254740991 and 9007199254740992 is 2^53 - 1 and 2^53, the last accepted sequence
  // and the first refused. For a receipt the accepted version is 4, one above the saved draft's 3,
  // and 5 is refused.
  const std::vector<Case> cases{
      {"new local draft", [] { return fresh(); }, std::nullopt},
      {"saved draft", [] { return saved(); }, std::nullopt},
      {"schema 0", with(fresh(), [](auto& r) { r.schema = 0; }), Kind::invalid},
      {"schema 3", with(fresh(), [](auto& r) { r.schema = 3; }), Kind::invalid},
      {"largest safe draftSeq", with(fresh(), [](auto& r) { r.draftSeq = 9007199254740991; }),
       std::nullopt},
      {"draftSeq past safe", with(fresh(), [](auto& r) { r.draftSeq = 9007199254740992; }),
       Kind::invalid},
      {"draftSeq negative", with(fresh(), [](auto& r) { r.draftSeq = -1; }), Kind::invalid},
      {"acknowledged above draft", with(fresh(), [](auto& r) { r.acknowledgedSeq = 3; }),
       Kind::invalid},
      {"upper-case item id",
       with(saved(), [](auto& r) { r.itemId = "16FD2706-8BAF-433B-82EB-8C7FADA847DA"; }),
       Kind::invalid},
      {"item id with braces",
       with(saved(), [](auto& r) { r.itemId = std::string("{") + kItem + "}"; }), Kind::invalid},
      {"item id with version 0", with(saved(), [](auto& r) { r.baseVersion = 0; }), Kind::invalid},
      {"item id without acknowledged content",
       with(saved(), [](auto& r) { r.acknowledgedFields.reset(); }), Kind::invalid},
      {"no item id with version 1", with(fresh(), [](auto& r) { r.baseVersion = 1; }),
       Kind::invalid},
      {"acknowledged content not normalised",
       with(saved(), [](auto& r) { r.acknowledgedFields->description = "a\r\nb"; }), Kind::invalid},
      {"acknowledged content with field errors",
       with(saved(), [](auto& r) { r.acknowledgedFields->name = ""; }), Kind::invalid},
      {"fields with field errors are kept", with(fresh(), [](auto& r) { r.fields.name = ""; }),
       std::nullopt},
      {"fields past a raw limit", with(fresh(), [](auto& r) { r.fields.category = "x"; }),
       Kind::invalid},
      {"pending create", with(fresh(), [](auto& r) { r.pending = createRequest(); }), std::nullopt},
      {"pending create with a draft edited since",
       with(fresh(),
            [](auto& r) {
              // The request was submitted at sequence 2 and the draft has moved to 4 with an empty
              // name. It stays valid because a save is judged by the contents in its own body, not
              // by the fields as they are now.
              r.pending = createRequest();
              r.draftSeq = 4;
              r.fields.name = "";
            }),
       std::nullopt},
      {"create on a saved draft", with(saved(), [](auto& r) { r.pending = createRequest(); }),
       Kind::invalid},
      {"pending update", with(saved(), [](auto& r) { r.pending = updateRequest(); }), std::nullopt},
      {"update path with a trailing slash",
       with(saved(),
            [](auto& r) {
              // The rest of the path is right; one extra character shows that it is compared
              // exactly.
              r.pending = updateRequest();
              r.pending->path += "/";
            }),
       Kind::invalid},
      {"update submitted after the draft",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // The saved draft is at sequence 5, so 6 would mean the request was built from an
              // edit that does not exist.
              r.pending->submittedSeq = 6;
            }),
       Kind::invalid},
      {"update on another base",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // Only the request's own copy of the version changes; its body still says 3. The
              // request must agree with the record by itself.
              r.pending->baseVersion = 2;
            }),
       Kind::invalid},
      {"upper-case idempotency key",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // The same UUID in upper case. Keys have to be canonical, so it is refused although
              // it names the same value.
              r.pending->key = "C56A4180-65AA-42EC-A945-5FD21DEC0538";
            }),
       Kind::invalid},
      {"update body for another workspace",
       with(saved(),
            [](auto& r) {
              // Starts from the valid body and replaces one member with another well-formed UUID,
              // so the refusal comes from the mismatch and not from the shape.
              json b = json::parse(updateRequest().body);
              b["workspace_id"] = kActor;
              r.pending = updateRequest();
              r.pending->body = body(b);
            }),
       Kind::invalid},
      {"update body with expected_version",
       with(saved(),
            [](auto& r) {
              json b = json::parse(updateRequest().body);
              // The added value is the correct version, yet the body is refused: a save may not
              // carry the member that belongs to deletions.
              b["expected_version"] = 3;
              r.pending = updateRequest();
              r.pending->body = body(b);
            }),
       Kind::invalid},
      {"update body that is not JSON",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // The parser's own error passes through validate() unchanged, and failureOf reports
              // it as unknown instead of invalid.
              r.pending->body = "{";
            }),
       Kind::unknown},
      {"update contents with a field error",
       with(saved(),
            [](auto& r) {
              json b = json::parse(updateRequest().body);
              // The record's fields remain valid here; the empty name is only in the contents the
              // request would send.
              b["contents"]["name"] = "";
              r.pending = updateRequest();
              r.pending->body = body(b);
            }),
       Kind::invalid},
      {"body of 524289 bytes",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // One byte over the limit. Together with the next row this fixes the limit at 524288
              // bytes inclusive.
              r.pending->body.resize(524289, ' ');
            }),
       Kind::invalid},
      {"body padded to 524288 bytes still parses",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // Trailing spaces are legal JSON whitespace, so a valid body filled up to exactly
              // the limit is still read.
              r.pending->body.resize(524288, ' ');
            }),
       std::nullopt},
      {"schema 2 request without kind",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // The constructor always fills in a kind, so it has to be removed after construction
              // to reach this state.
              r.pending->kind.reset();
            }),
       Kind::invalid},
      {"schema 1 request without kind",
       with(saved(),
            [](auto& r) {
              r.schema = 1;
              r.pending = updateRequest();
              // The same request as in the row before, accepted because format 1 lets the kind
              // follow from PUT.
              r.pending->kind.reset();
            }),
       std::nullopt},
      {"schema 1 deletion",
       with(saved(),
            [](auto& r) {
              r.schema = 1;
              // The kind is present and correct for format 2, but format 1 knows only creates and
              // updates.
              r.pending = deleteRequest();
            }),
       Kind::invalid},
      {"pending delete", with(saved(), [](auto& r) { r.pending = deleteRequest(); }), std::nullopt},
      {"delete built without its kind",
       with(saved(),
            [](auto& r) {
              r.pending = deleteRequest();
              r.pending->kind.reset();
              // Rebuilding with six arguments lets the constructor choose "UPDATE" and drops the
              // confirmation id. The request is then judged as a save and fails because its method
              // is not PUT.
              r.pending = TemplateDraftRequest(r.pending->method, r.pending->path, r.pending->body,
                                               r.pending->key, r.pending->submittedSeq,
                                               r.pending->baseVersion);
            }),
       Kind::invalid},
      {"delete without confirmation",
       with(saved(),
            [](auto& r) {
              r.pending = deleteRequest();
              r.pending->confirmationId.reset();
            }),
       Kind::invalid},
      {"delete with upper-case confirmation",
       with(saved(),
            [](auto& r) {
              r.pending = deleteRequest();
              // Accepted, in contrast to the upper-case key above, because a confirmation id only
              // has to parse.
              r.pending->confirmationId = "E2F1A3B4-5C6D-4E7F-8091-A2B3C4D5E6F7";
            }),
       std::nullopt},
      {"delete expecting another version",
       with(saved(),
            [](auto& r) {
              r.pending = deleteRequest();
              // The body holds the boolean true where the record's version is the number 3, so it
              // has to be refused for its type as well as its value.
              r.pending->body = body({{"expected_version", true}});
            }),
       Kind::invalid},
      {"pending copy",
       with(fresh(),
            [](auto& r) {
              // Puts the draft at the same sequence as the copy request. The copy rows below leave
              // it at 2, which is just as valid since 0 is not above 2, so their refusals have
              // other causes.
              r.draftSeq = 0;
              r.pending = copyRequest();
            }),
       std::nullopt},
      {"copy named otherwise",
       with(fresh(),
            [](auto& r) {
              r.pending = copyRequest();
              // Here the record's name moves away from the request's; a later row changes the name
              // in the body instead. Both directions must be refused.
              r.fields.name = "別名";
            }),
       Kind::invalid},
      {"copy of revision 0",
       with(fresh(),
            [](auto& r) {
              r.pending = copyRequest();
              // Rewrites the whole body with only the revision changed from 4 to 0, which shows
              // that a copy needs a revision above zero.
              r.pending->body = body(
                  {{"workspace_id", kWorkspace}, {"source_revision", 0}, {"name", "週次定例"}});
            }),
       Kind::invalid},
      {"copy with a field error",
       with(fresh(),
            [](auto& r) {
              r.pending = copyRequest();
              // The name still matches, so it is the error in another field that stops the copy.
              r.fields.meetingContext = "";
            }),
       Kind::invalid},
      {"copy path without copies",
       with(fresh(),
            [](auto& r) {
              r.pending = copyRequest();
              // Without the last segment the path is that of an item, which a copy may not
              // address.
              r.pending->path = std::string("/v1/templates-recipes/") + kSource;
            }),
       Kind::invalid},
      // The same text to the page and the service: a name written with a
      // combining mark is the name of the record's fields.
      {"copy naming the name in its decomposed form",
       with(fresh(),
            [](auto& r) {
              // The first character is three bytes here and six in the body, where a base
              // character and a combining mark spell it. A plain byte comparison of the names
              // would refuse this row.
              r.fields.name = "\xE3\x81\x8C定例";  // が precomposed
              r.pending = copyRequest();
              r.pending->body = body({{"workspace_id", kWorkspace},
                                      {"source_revision", 4},
                                      {"name", "\xE3\x81\x8B\xE3\x82\x99定例"}});
            }),
       std::nullopt},
      {"copy naming another name",
       with(fresh(),
            [](auto& r) {
              r.pending = copyRequest();
              r.pending->body = body(
                  {{"workspace_id", kWorkspace}, {"source_revision", 4}, {"name", "月次定例"}});
            }),
       Kind::invalid},
      {"unknown kind",
       with(saved(),
            [](auto& r) {
              r.pending = updateRequest();
              // A kind outside the four known ones matches no branch of the dispatch and is
              // refused there, even though method, path and body form a valid update.
              r.pending->kind = "PATCH";
            }),
       Kind::invalid},
      {"deletion receipt",
       with(saved(), [](auto& r) { r.deletionReceipt = TemplateDeletionReceipt(kItem, 4); }),
       std::nullopt},
      {"receipt of another version",
       with(saved(), [](auto& r) { r.deletionReceipt = TemplateDeletionReceipt(kItem, 5); }),
       Kind::invalid},
      {"receipt with a pending request",
       with(saved(),
            [](auto& r) {
              r.deletionReceipt = TemplateDeletionReceipt(kItem, 4);
              // Receipt and request are each valid for this draft alone; together they contradict
              // each other, as a settled deletion leaves nothing to send.
              r.pending = deleteRequest();
            }),
       Kind::invalid},
      {"receipt in another state",
       with(saved(),
            [](auto& r) {
              r.deletionReceipt = TemplateDeletionReceipt(kItem, 4);
              // The receipt's constructor leaves it in the accepted state, so the state is
              // overwritten afterwards.
              r.deletionReceipt->state = "ACTIVE";
            }),
       Kind::invalid},
      {"receipt under schema 1",
       with(saved(),
            [](auto& r) {
              r.schema = 1;
              r.deletionReceipt = TemplateDeletionReceipt(kItem, 4);
            }),
       Kind::invalid},
  };
  for (const Case& c : cases) {
    // Adds the row's label to a failure message; without it, a mismatch would show only two kinds
    // and not the row.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failureOf(c.make()), c.failure);
  }
}

// Uses a pending deletion so that the nested request, with its kind and confirmation id, goes
// through the round trip too.
TEST(TemplateDraftRecordTest, StoredFormRoundTripsAndLeavesOutAbsentMembers) {
  TemplateDraftRecord record = saved();
  record.pending = deleteRequest();
  const json stored = record.stored();
  EXPECT_EQ(stored["schema"], 2);
  EXPECT_EQ(stored["id"], "5f2b0f0e-3d1c-4b8a-9e7f-6a5b4c3d2e1f");
  EXPECT_FALSE(stored.contains("deletionReceipt"));
  EXPECT_EQ(TemplateDraftRecord::fromStored(stored), record);

  // Three liberties in one stored record: a null optional counts as absent, an unknown key is
  // skipped and an upper-case id is read as the same UUID. The result must equal the plain new
  // draft.
  json lenient = fresh().stored();
  EXPECT_FALSE(lenient.contains("itemId"));
  EXPECT_FALSE(lenient.contains("pending"));
  lenient["itemId"] = nullptr;
  lenient["future"] = "ignored";
  lenient["id"] = "5F2B0F0E-3D1C-4B8A-9E7F-6A5B4C3D2E1F";
  EXPECT_EQ(TemplateDraftRecord::fromStored(lenient), fresh());

  json missing = fresh().stored();
  // Sequence numbers are required when reading: a missing one is refused and not taken as 0.
  missing.erase("acknowledgedSeq");
  EXPECT_THROW(TemplateDraftRecord::fromStored(missing), TemplateDraftFailure);
}

}  // namespace
}  // namespace norvale
