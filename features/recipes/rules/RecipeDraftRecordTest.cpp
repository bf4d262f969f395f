/*
 * Tests the record's validation, its stored form and the scope it belongs to. Small builders
 * produce a record that was never saved, a saved one, and requests that fit them; a table then
 * breaks one aspect at a time and compares the outcome of validate(). Since the starting values
 * are valid, a refused row points at the rule it names. The last two tests take a full record
 * through JSON and back, and check how a scope treats its origin and ids.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "base/json/CanonicalJSON.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftRecord.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

// Canonical lower-case UUIDs, all different, so that one used in another's place is noticed. Some
// rows do this on purpose, for example kActor as a foreign workspace or kKey as another item.
constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kKey = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
constexpr const char* kDraft = "a8098c1a-f86e-41da-a4fb-11e7e2ecc0c4";

RecipeDraftScope scope() {
  return RecipeDraftScope("http://127.0.0.1:4317", kActor, kWorkspace);
}

RecipeDraftFields savableRecordFields(std::string name = "週次の振り返り") {
  RecipeDraftFields fields = RecipeDraftFields::blank();
  fields.name = std::move(name);
  fields.prompt = "決定事項を一覧にしてください。";
  return fields;
}

// A draft that was never saved: no item id, base version 0 and no acknowledged fields, the
// combination that CREATE and COPY need.
RecipeDraftRecord fresh() {
  return RecipeDraftRecord(scope(), *crypto::UUID::parse(kDraft), savableRecordFields());
}

// A draft of an existing item. Its content equals the acknowledged fields, and the default base
// version 3 is the one that deleteRequest() is built for.
RecipeDraftRecord saved(std::int64_t version = 3) {
  return RecipeDraftRecord(scope(), *crypto::UUID::parse(kDraft), savableRecordFields(),
                           std::string(kItem), version, savableRecordFields());
}

// Builds a CREATE or UPDATE that agrees with the record as it is at the time of the call: body,
// sequence, base version and submitted fields are copied from it. Finish changing the record
// first, because a later change to its base version, for instance, makes the pair invalid. An
// operation other than CREATE gets PUT and the item's path.
RecipeDraftRequest saveRequest(const RecipeDraftRecord& record, const std::string& operation) {
  RecipeDraftRequest request;
  request.operation = operation;
  request.method = operation == "CREATE" ? "POST" : "PUT";
  request.path = operation == "CREATE" ? std::string("/v1/templates-recipes")
                                       : std::string("/v1/templates-recipes/") + kItem;
  request.body = canonicalJSONData(json{{"workspace_id", kWorkspace},
                                        {"base_version", record.baseVersion},
                                        {"contents", record.fields.savedContents()}});
  request.key = kKey;
  request.submittedSeq = record.draftSeq;
  request.baseVersion = record.baseVersion;
  request.submittedFields = record.fields.normalized();
  return request;
}

// The path names the source item and the body sends its revision and a name, without full
// contents. Revision 4 is not tied to the record, whose base version stays 0.
RecipeDraftRequest copyRequest(std::string path = std::string("/v1/templates-recipes/") + kItem +
                                                  "/copies") {
  RecipeDraftRequest request;
  request.operation = "COPY";
  request.method = "POST";
  request.path = std::move(path);
  request.body = canonicalJSONData(json{
      {"workspace_id", kWorkspace}, {"source_revision", 4}, {"name", savableRecordFields().name}});
  request.key = kKey;
  request.submittedFields = savableRecordFields();
  return request;
}

// The argument goes into the body alone, while the request's own base version stays 3 to match
// saved(). deleteRequest(2) therefore breaks just the body's expected_version.
RecipeDraftRequest deleteRequest(std::int64_t expected) {
  RecipeDraftRequest request;
  request.operation = "DELETE";
  request.method = "DELETE";
  request.path = std::string("/v1/templates-recipes/") + kItem;
  request.body = canonicalJSONData(json{{"expected_version", expected}});
  request.key = kKey;
  request.submittedFields = savableRecordFields();
  request.confirmationId = kDraft;
  request.baseVersion = 3;
  return request;
}

// Changes the body as parsed JSON and writes it out again in canonical form, so a row alters a
// value without also breaking the syntax.
std::string body(const RecipeDraftRequest& request, const std::function<void(json&)>& change) {
  json parsed = json::parse(request.body);
  change(parsed);
  return canonicalJSONData(parsed);
}

// Keeps a body the strict parser rejects apart from a broken record rule, because validate() lets
// the parser's BridgeFailure through unchanged.
enum class Outcome { valid, invalid, parserFailure };

// Maps what validate() does to an Outcome. Exceptions of other types are not caught here, so they
// fail the test instead of passing as a refusal.
Outcome check(const RecipeDraftRecord& record) {
  try {
    record.validate();
    return Outcome::valid;
  } catch (const RecipeDraftFailure& failure) {
    EXPECT_EQ(failure.kind(), RecipeDraftFailure::Kind::invalid);
    return Outcome::invalid;
  } catch (const BridgeFailure&) {
    return Outcome::parserFailure;
  }
}

// make is a function, so the record is built when its row is checked and rows share no state.
struct RecordCase {
  const char* what;
  std::function<RecipeDraftRecord()> make;
  Outcome outcome;
};

TEST(RecipeDraftRecord, ValidationTable) {
  // 2^53 - 1, the largest integer up to which a double holds every whole number exactly. Adding 1
  // is still far from overflowing std::int64_t.
  constexpr std::int64_t kMax = 9007199254740991;
  const std::vector<RecordCase> cases = {
      {"new record", fresh, Outcome::valid},
      {"new with base version 1",
       [] {
         auto r = fresh();
         r.baseVersion = 1;
         return r;
       },
       Outcome::invalid},
      {"item without acknowledged fields",
       [] {
         auto r = saved();
         r.acknowledgedFields.reset();
         return r;
       },
       Outcome::invalid},
      {"item with base version 0", [] { return saved(0); }, Outcome::invalid},
      {"durable ahead of draft",
       [] {
         auto r = fresh();
         r.draftSeq = 5;
         r.durableSeq = 7;
         return r;
       },
       Outcome::invalid},
      {"acknowledged ahead of durable",
       [] {
         // Durable and acknowledged are each compared with the draft only, so 4 acknowledged with
         // 3 durable is accepted.
         auto r = fresh();
         r.draftSeq = 4;
         r.durableSeq = 3;
         r.acknowledgedSeq = 4;
         return r;
       },
       Outcome::valid},
      {"sequence -1",
       [] {
         auto r = fresh();
         r.acknowledgedSeq = -1;
         return r;
       },
       Outcome::invalid},
      {"sequence 2^53",
       [=] {
         auto r = fresh();
         r.draftSeq = kMax + 1;
         return r;
       },
       Outcome::invalid},
      {"sequence 2^53-1",
       [=] {
         auto r = fresh();
         r.draftSeq = kMax;
         return r;
       },
       Outcome::valid},
      {"base 2^53", [=] { return saved(kMax + 1); }, Outcome::invalid},
      {"schema 2",
       [] {
         auto r = fresh();
         r.schema = 2;
         return r;
       },
       Outcome::invalid},
      {"upper-case item id",
       [] {
         auto r = saved();
         r.itemId = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";
         return r;
       },
       Outcome::invalid},
      {"item id without hyphens",
       [] {
         auto r = saved();
         r.itemId = "16fd27068baf433b82eb8c7fada847da";
         return r;
       },
       Outcome::invalid},
      {"fields out of bounds",
       [] {
         auto r = fresh();
         r.fields.category = "x";
         return r;
       },
       Outcome::invalid},
      {"CR LF in acknowledged fields",
       [] {
         // Acknowledged fields must already be normalised, so a CR LF is refused here although the
         // same text is accepted in the edited fields of the next row.
         auto r = saved();
         r.acknowledgedFields->name = "a\r\nb";
         return r;
       },
       Outcome::invalid},
      {"CR LF in fields",
       [] {
         auto r = saved();
         r.fields.name = "a\r\nb";
         return r;
       },
       Outcome::valid},
      {"acknowledged fields not savable",
       [] {
         auto r = saved();
         r.acknowledgedFields->prompt = "";
         return r;
       },
       Outcome::invalid},
      {"conflict version 0",
       [] {
         auto r = saved();
         r.conflict = RecipeDraftConflict{0, savableRecordFields(), savableRecordFields()};
         return r;
       },
       Outcome::invalid},
      {"conflict with an empty server name",
       [] {
         auto r = saved();
         r.conflict = RecipeDraftConflict{4, savableRecordFields(), savableRecordFields("")};
         return r;
       },
       Outcome::invalid},
      {"conflict held",
       [] {
         auto r = saved();
         r.conflict = RecipeDraftConflict{4, savableRecordFields(), savableRecordFields("別")};
         return r;
       },
       Outcome::valid},
      {"receipt at base version",
       [] {
         // A receipt must be exactly one past the base version: with base 3, version 3 is refused
         // and the 4 of the next row is accepted.
         auto r = saved();
         r.deletionReceipt = RecipeDeletionReceipt{kItem, 3};
         return r;
       },
       Outcome::invalid},
      {"receipt one past base",
       [] {
         auto r = saved();
         r.deletionReceipt = RecipeDeletionReceipt{kItem, 4};
         return r;
       },
       Outcome::valid},
      {"receipt for another item",
       [] {
         auto r = saved();
         r.deletionReceipt = RecipeDeletionReceipt{kKey, 4};
         return r;
       },
       Outcome::invalid},
      {"receipt beside a pending request",
       [] {
         // Request and receipt would each be valid alone; a record may not hold both, as a receipt
         // means the deletion is settled.
         auto r = saved();
         r.pending = deleteRequest(3);
         r.deletionReceipt = RecipeDeletionReceipt{kItem, 4};
         return r;
       },
       Outcome::invalid},
      {"pending CREATE",
       [] {
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         return r;
       },
       Outcome::valid},
      {"CREATE with an extra body key",
       [] {
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->body = body(*r.pending, [](json& b) { b["extra"] = 1; });
         return r;
       },
       Outcome::invalid},
      {"CREATE with base_version as text",
       [] {
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->body = body(*r.pending, [](json& b) { b["base_version"] = "0"; });
         return r;
       },
       Outcome::invalid},
      {"CREATE for another workspace",
       [] {
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->body = body(*r.pending, [](json& b) { b["workspace_id"] = kActor; });
         return r;
       },
       Outcome::invalid},
      {"CREATE whose contents differ from the submitted fields",
       [] {
         // The body keeps the original name, so the request is well formed and fails only when its
         // contents are compared with the submitted fields.
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->submittedFields.name = "別の名前";
         return r;
       },
       Outcome::invalid},
      {"body of 262145 bytes",
       [] {
         // One byte over 256 * 1024. Blanks are not JSON either, so getting invalid and not
         // parserFailure shows that the size is checked before parsing.
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->body = std::string(262145, ' ');
         return r;
       },
       Outcome::invalid},
      {"body that is not JSON",
       [] {
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->body = "{not json";
         return r;
       },
       Outcome::parserFailure},
      {"submitted ahead of the draft",
       [] {
         // The draft is still at sequence 0, so a request made from sequence 1 cannot have come
         // from it.
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->submittedSeq = 1;
         return r;
       },
       Outcome::invalid},
      {"upper-case key",
       [] {
         auto r = fresh();
         r.pending = saveRequest(r, "CREATE");
         r.pending->key = "886313E1-3B8A-4372-9B90-0C9AEE199E5D";
         return r;
       },
       Outcome::invalid},
      {"pending UPDATE",
       [] {
         auto r = saved();
         r.pending = saveRequest(r, "UPDATE");
         return r;
       },
       Outcome::valid},
      {"UPDATE with POST",
       [] {
         auto r = saved();
         r.pending = saveRequest(r, "UPDATE");
         r.pending->method = "POST";
         return r;
       },
       Outcome::invalid},
      {"UPDATE without the item in the path",
       [] {
         auto r = saved();
         r.pending = saveRequest(r, "UPDATE");
         r.pending->path = "/v1/templates-recipes";
         return r;
       },
       Outcome::invalid},
      {"UPDATE with another base version",
       [] {
         // The body still says 3, as does the record; the request's own baseVersion is compared
         // separately and fails.
         auto r = saved();
         r.pending = saveRequest(r, "UPDATE");
         r.pending->baseVersion = 2;
         return r;
       },
       Outcome::invalid},
      {"pending COPY",
       [] {
         auto r = fresh();
         r.pending = copyRequest();
         return r;
       },
       Outcome::valid},
      {"COPY with a trailing slash",
       [] {
         // One trailing slash is accepted on the copy path, whereas the id inside the path must be
         // in lower case.
         auto r = fresh();
         r.pending = copyRequest(std::string("/v1/templates-recipes/") + kItem + "/copies/");
         return r;
       },
       Outcome::valid},
      {"COPY of an upper-case id",
       [] {
         auto r = fresh();
         r.pending =
             copyRequest("/v1/templates-recipes/16FD2706-8BAF-433B-82EB-8C7FADA847DA/copies");
         return r;
       },
       Outcome::invalid},
      {"COPY to copy",
       [] {
         auto r = fresh();
         r.pending = copyRequest(std::string("/v1/templates-recipes/") + kItem + "/copy");
         return r;
       },
       Outcome::invalid},
      {"COPY of revision 0",
       [] {
         auto r = fresh();
         r.pending = copyRequest();
         r.pending->body = body(*r.pending, [](json& b) { b["source_revision"] = 0; });
         return r;
       },
       Outcome::invalid},
      {"COPY with a CR LF name sent as submitted",
       [] {
         // The submitted name normalises to a, LF, b. A body that still carries CR LF differs from
         // that and is refused; the next row sends the normalised name and passes.
         auto r = fresh();
         r.pending = copyRequest();
         r.pending->submittedFields.name = "a\r\nb";
         r.pending->body = body(*r.pending, [](json& b) { b["name"] = "a\r\nb"; });
         return r;
       },
       Outcome::invalid},
      {"COPY with a CR LF name sent normalised",
       [] {
         auto r = fresh();
         r.pending = copyRequest();
         r.pending->submittedFields.name = "a\r\nb";
         r.pending->body = body(*r.pending, [](json& b) { b["name"] = "a\nb"; });
         return r;
       },
       Outcome::valid},
      {"pending DELETE",
       [] {
         auto r = saved();
         r.pending = deleteRequest(3);
         return r;
       },
       Outcome::valid},
      {"DELETE without confirmation",
       [] {
         auto r = saved();
         r.pending = deleteRequest(3);
         // UPDATE and CREATE refuse a confirmation id, but a deletion cannot do without one.
         r.pending->confirmationId.reset();
         return r;
       },
       Outcome::invalid},
      {"DELETE of another version",
       [] {
         auto r = saved();
         r.pending = deleteRequest(2);
         return r;
       },
       Outcome::invalid},
      {"unknown operation",
       [] {
         auto r = saved();
         r.pending = deleteRequest(3);
         r.pending = RecipeDraftRequest(*r.pending);
         // The rest of the request stays a valid deletion, so the refusal comes from the operation
         // matching none of the four known names.
         r.pending->operation = "PATCH";
         return r;
       },
       Outcome::invalid},
  };
  for (const RecordCase& c : cases) EXPECT_EQ(check(c.make()), c.outcome) << c.what;
}

TEST(RecipeDraftRecord, StoredFormRoundTrips) {
  RecipeDraftRecord record = saved();
  record.draftSeq = 6;
  record.durableSeq = 6;
  record.acknowledgedSeq = 2;
  // Set before saveRequest() so that the body and submitted fields include the chosen model.
  record.fields.modelPolicy = {"MANUAL", "model-a"};
  record.pending = saveRequest(record, "UPDATE");
  record.conflict =
      RecipeDraftConflict{5, savableRecordFields(), savableRecordFields("サーバー側")};
  const json stored = record.stored();
  // The id is written in upper case although it was parsed from lower case; the changed copy below
  // shows that either reads back to an equal record.
  EXPECT_EQ(stored["id"], "A8098C1A-F86E-41DA-A4FB-11E7E2ECC0C4");
  EXPECT_EQ(RecipeDraftRecord::fromStored(stored), record);

  json lower = stored;
  lower["id"] = kDraft;
  lower["unknown"] = "kept out";
  EXPECT_EQ(RecipeDraftRecord::fromStored(lower), record);

  // These rows concern presence and types: 6.5 is refused because a sequence must be whole, and
  // the pending body must be Base64 text, the form in which it is stored.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> refused = {
      {"no disclosureSuppressed", [](json& s) { s.erase("disclosureSuppressed"); }},
      {"sequence as text", [](json& s) { s["draftSeq"] = "6"; }},
      {"fractional sequence", [](json& s) { s["draftSeq"] = 6.5; }},
      {"id not a UUID", [](json& s) { s["id"] = "draft"; }},
      {"body not Base64", [](json& s) { s["pending"]["body"] = "@@@"; }},
      {"scope without origin", [](json& s) { s["scope"].erase("origin"); }},
  };
  for (const auto& [what, change] : refused) {
    json changed = stored;
    change(changed);
    EXPECT_THROW(RecipeDraftRecord::fromStored(changed), RecipeDraftFailure) << what;
  }
  // The confirmation id is optional in the stored form, so its absence reads as no value and not
  // as a failure.
  json noConfirmation = stored;
  noConfirmation["pending"].erase("confirmationId");
  EXPECT_FALSE(RecipeDraftRecord::fromStored(noConfirmation).pending->confirmationId);
}

// The scheme is lower-cased and the trailing slash dropped, so two spellings of one origin give
// the same scope. Ids are not converted in this way: an upper-case one is refused.
TEST(RecipeDraftScope, NormalisesTheOriginAndRequiresLowerCaseIds) {
  EXPECT_EQ(RecipeDraftScope("HTTP://127.0.0.1:4317/", kActor, kWorkspace).origin(),
            "http://127.0.0.1:4317");
  EXPECT_THROW(
      RecipeDraftScope("http://127.0.0.1", "0F8FAD5B-D9CB-469F-A165-70867728950E", kWorkspace),
      RecipeDraftFailure);
  EXPECT_THROW(RecipeDraftScope("http://127.0.0.1", kActor, "workspace"), RecipeDraftFailure);
  // A bad origin raises SessionFailure, not the RecipeDraftFailure used for bad ids, so code that
  // builds a scope from outside input has two types to handle.
  EXPECT_THROW(RecipeDraftScope("ftp://example.com", kActor, kWorkspace), SessionFailure);
}

}  // namespace
}  // namespace norvale
