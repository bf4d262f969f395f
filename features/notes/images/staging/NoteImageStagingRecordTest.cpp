/*
 * Tests the staging record as a value: building its first document, reading stored documents back,
 * moving it through its states, and judging whether one record may follow another. Tests start
 * from the shared fixtures, initial() for a new record and advancedTo() for a later state, then
 * alter the JSON or call a transition. Refusals come as exceptions, which failureOf turns into a
 * failure kind to compare. Where an altered part is covered by a digest, the digest is recomputed,
 * unless the stale digest is itself the point of the row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/json/CanonicalJSON.h"
#include "features/notes/images/staging/NoteImageStagingDocument.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = NoteImageStagingFailure::Kind;
using State = NoteImageStagingState;
using namespace staging_testing;

// The record's document with `change` applied, read back as a stored record.
std::optional<Kind> storedWith(const NoteImageStagingRecord& record,
                               const std::function<void(json&)>& change) {
  // The change is made on a copy, so the record a case table points at stays as it was for later
  // rows. Encoding the result canonically again keeps the form of the text from being a ground for
  // refusal, which leaves only the change itself.
  json value = record.value();
  change(value);
  const std::string text = canonicalJSONData(value);
  // Scope and intent come from the same record, so a mismatch with them cannot be the cause of a
  // failure here. The span only borrows `text`, which outlives the call.
  return failureOf([&] {
    NoteImageStagingRecord(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), record.scope(),
        record.intent());
  });
}

TEST(NoteImageStagingRecord, InitialBuildsTheFirstDocument) {
  const auto raw = initial();
  EXPECT_EQ(raw.state(), State::ready);
  // Counts the top-level keys of a raw document. An enhanced one has 36, so a field added to the
  // document must be reflected in both numbers.
  EXPECT_EQ(raw.value().size(), 35u);
  EXPECT_EQ(raw.beginBody()["filename"], "image.png");
  EXPECT_EQ(raw.beginBody()["owner_kind"], "RAW_NOTE");
  EXPECT_TRUE(raw.beginBody()["snapshot_context"].is_null());
  EXPECT_EQ(raw.sourceData(), png());
  // 86400000 ms is 24 hours, counted from the creation time.
  EXPECT_EQ(raw.expiresAt(), kCreatedAt + 86400000);

  const auto enhanced = initial(scope(NoteImageDocumentKind::enhanced));
  EXPECT_EQ(enhanced.value().size(), 36u);
  EXPECT_EQ(enhanced.value()["note_kind"], "ENHANCED");
  EXPECT_EQ(enhanced.value()["schema_version"], 2);
  EXPECT_EQ(enhanced.beginBody()["owner_kind"], "ENHANCED_NOTE");

  // These six bytes begin with the JPEG signature but are no complete image. That they are
  // accepted shows that initial() does not decode the picture; the dimensions come later, with the
  // verified metadata.
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2};
  const auto photo =
      NoteImageStagingRecord::initial(scope(), kIntent, jpeg, "image/jpeg", 0, "begin-key-0001",
                                      "upload-key-0001", "complete-key-01");
  // The file name follows from the media type: image/png gives image.png, image/jpeg gives
  // image.jpg.
  EXPECT_EQ(photo.beginBody()["filename"], "image.jpg");
}

// Each row spoils one input and names the kind expected for it: `size` for length and time limits,
// `invalidMedia` for a label that is not supported or does not fit the bytes, `corrupt` for a
// malformed intent or key.
TEST(NoteImageStagingRecord, InitialRefusesUnusableInput) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> source;
    const char* mediaType;
    std::int64_t createdAt;
    const char* intent;
    const char* beginKey;
    Kind failure;
  };
  // The limits are exact. 20971521 is 20 * 1024 * 1024 + 1 bytes. A creation time of
  // 9007199168340992 plus the 86400000 ms of life gives 2^53, one more than the largest integer
  // that survives as a JSON number in every reader using doubles.
  const Case cases[] = {
      {"empty", {}, "image/png", 0, kIntent, "begin-key-0001", Kind::size},
      {"over 20 MiB", png(20971521), "image/png", 0, kIntent, "begin-key-0001", Kind::size},
      {"negative time", png(), "image/png", -1, kIntent, "begin-key-0001", Kind::size},
      {"time past the last day", png(), "image/png", 9007199168340992, kIntent, "begin-key-0001",
       Kind::size},
      {"PNG labelled JPEG", png(), "image/jpeg", 0, kIntent, "begin-key-0001", Kind::invalidMedia},
      {"GIF", png(), "image/gif", 0, kIntent, "begin-key-0001", Kind::invalidMedia},
      {"upper-case intent", png(), "image/png", 0, "886313E1-3B8A-4372-9B90-0C9AEE199E5D",
       "begin-key-0001", Kind::corrupt},
      {"short key", png(), "image/png", 0, kIntent, "short", Kind::corrupt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] {
                NoteImageStagingRecord::initial(scope(), c.intent, c.source, c.mediaType,
                                                c.createdAt, c.beginKey, "upload-key-0001",
                                                "complete-key-01");
              }),
              c.failure)
        << c.name;
  }
  // The counterpart of the rows above: the largest size and the latest time are accepted, even
  // together. The expiry is then 9007199168340991 + 86400000 = 2^53 - 1.
  EXPECT_FALSE(failureOf([] {
    NoteImageStagingRecord::initial(scope(), kIntent, png(20971520), "image/png", 9007199168340991,
                                    "begin-key-0001", "upload-key-0001", "complete-key-01");
  }));
}

// Reads altered documents back through the storing constructor. Rows marked accepted pin down the
// allowed side of a rule, so that a check made too strict fails here as well as one made too
// loose.
TEST(NoteImageStagingRecord, StoredDocumentsBreakingARuleAreCorrupt) {
  const auto ready = initial();
  // A committed record already carries the upload and placement receipts that the last rows alter.
  const auto placed = advancedTo(State::committed);
  struct Case {
    const char* name;
    // Borrowed, not owned: the records are locals declared before the table and must outlive it.
    const NoteImageStagingRecord* record;
    std::function<void(json&)> change;
    bool accepted;
  };
  // Captures by value, because the returned function runs after width and height have gone out of
  // scope. The limit is on the product: 8000 * 5000 is exactly 40000000 pixels and passes, while
  // 8001 * 5000 is 40005000 and does not.
  auto metadataWith = [](std::int64_t width, std::int64_t height) {
    return [=](json& v) {
      v["verified_metadata"]["width"] = width;
      v["verified_metadata"]["height"] = height;
    };
  };
  const auto placementReady = advancedTo(State::placementReady);
  // The unchanged row is the control: it shows that the round trip in storedWith is accepted by
  // itself. Among the receipts, the upload version must exceed the begin version and the saved
  // revision must exceed the base revision, but the saved order version may equal its base, since
  // placing a block need not alter it.
  const Case cases[] = {
      {"unchanged", &ready, [](json&) {}, true},
      {"expiry a millisecond off", &ready, [](json& v) { v["expires_at"] = kCreatedAt + 86400001; },
       false},
      {"raw schema 2", &ready, [](json& v) { v["schema_version"] = 2; }, false},
      {"extra key", &ready, [](json& v) { v["extra"] = nullptr; }, false},
      {"note_id in a raw document", &ready,
       [](json& v) {
         // Renaming the key instead of adding one keeps the count at 35, so the refusal must come
         // from the key's name and not from the number of keys.
         v["note_id"] = v["raw_note_id"];
         v.erase("raw_note_id");
       },
       false},
      {"filename of 500 scalars", &ready,
       [](json& v) {
         // The character takes three bytes in UTF-8, so this name is 1500 bytes long and still
         // accepted: the limit counts Unicode scalars, not bytes.
         std::string name;
         for (int i = 0; i < 500; ++i) name += "画";
         v["begin_body"]["filename"] = name;
         // Without a new digest the document would be refused for a stale one, and the length rule
         // would never be what decides.
         v["begin_body_sha256"] = NoteImageStagingDocument::digest(v["begin_body"]);
       },
       true},
      {"filename of 501 scalars", &ready,
       [](json& v) {
         // At 501 bytes this is far shorter than the accepted name above, yet it has one scalar
         // too many.
         v["begin_body"]["filename"] = std::string(501, 'a');
         v["begin_body_sha256"] = NoteImageStagingDocument::digest(v["begin_body"]);
       },
       false},
      {"filename with NUL", &ready,
       [](json& v) {
         // The explicit length of 3 is needed: built from the literal alone, the string would end
         // at the NUL and hold just "a".
         v["begin_body"]["filename"] = std::string("a\0b", 3);
         v["begin_body_sha256"] = NoteImageStagingDocument::digest(v["begin_body"]);
       },
       false},
      {"begin body digest stale", &ready, [](json& v) { v["begin_body"]["filename"] = "x.png"; },
       false},
      {"source digest wrong", &ready, [](json& v) { v["source_sha256"] = std::string(64, 'a'); },
       false},
      {"last safe code listed", &ready, [](json& v) { v["last_safe_code"] = "IMAGE_TIMEOUT"; },
       true},
      {"last safe code unlisted", &ready, [](json& v) { v["last_safe_code"] = "NOPE"; }, false},
      {"40 MP exactly", &placementReady, metadataWith(8000, 5000), true},
      {"over 40 MP", &placementReady, metadataWith(8001, 5000), false},
      {"metadata media differs from source", &placementReady,
       [](json& v) { v["verified_metadata"]["media_type"] = "image/jpeg"; }, true},
      {"upload version equal to begin", &placed,
       [](json& v) { v["upload_receipt"]["version"] = 1; }, false},
      {"saved revision equal to base", &placed,
       [](json& v) { v["placement_receipt"]["saved_revision"] = 4; }, false},
      {"saved order version equal to base", &placed,
       [](json& v) { v["placement_receipt"]["saved_order_version"] = 2; }, true},
      {"committed without receipt", &placed, [](json& v) { v["placement_receipt"] = nullptr; },
       false},
  };
  for (const auto& c : cases) {
    const auto failure = storedWith(*c.record, c.change);
    // Acceptance is compared first, then the kind if there was a failure. A refused row must
    // report `corrupt`, whichever rule it broke.
    EXPECT_EQ(!failure.has_value(), c.accepted) << c.name;
    if (failure) EXPECT_EQ(*failure, Kind::corrupt) << c.name;
  }
}

TEST(NoteImageStagingRecord, StoredDocumentOfAnotherScopeOrIntentIsCorrupt) {
  const auto record = initial();
  // Kept in a named string because the span below borrows its bytes for both checks.
  const std::string text = record.data();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The bytes are the valid text of a record, so the refusal comes from comparing them with the
  // note the caller expected, not from the document.
  EXPECT_EQ(failureOf([&] {
              NoteImageStagingRecord(bytes, scope(NoteImageDocumentKind::raw, kOtherNote), kIntent);
            }),
            Kind::corrupt);
  // The other intent is itself a well-formed UUID, so what is refused is the mismatch and not its
  // form.
  EXPECT_EQ(failureOf([&] {
              NoteImageStagingRecord(bytes, scope(), "16fd2706-8baf-433b-82eb-8c7fada847da");
            }),
            Kind::corrupt);
}

// Tries placement bodies on a record that is ready for one. The accepted body inserts the record's
// own image once. The refused ones carry two images, a version or operation kind not meant for a
// new block, a different attachment, or a list that is empty or too long.
TEST(NoteImageStagingRecord, PlacementBodyRules) {
  struct Case {
    const char* name;
    json body;
    bool accepted;
  };
  // A DELETE names something to remove, so carrying a block with it is refused even next to a
  // correct image insertion.
  json deleteWithBlock = insertOperation(imageBlock(kAttachment, kOperation), 1, "DELETE");
  std::vector<json> many(501, insertOperation(imageBlock()));
  const Case cases[] = {
      {"one image", placementBody(), true},
      {"two images",
       placementBody(json::array(
           {insertOperation(imageBlock()), insertOperation(imageBlock(kAttachment, kOperation))})),
       false},
      {"image at version 1", placementBody(json::array({insertOperation(imageBlock(), 1)})), false},
      {"image as update", placementBody(json::array({insertOperation(imageBlock(), 1, "UPDATE")})),
       false},
      {"another attachment", placementBody(json::array({insertOperation(imageBlock(kOtherNote))})),
       false},
      {"no operations", placementBody(json::array()), false},
      {"501 operations", placementBody(json(many)), false},
      {"delete carrying a block",
       placementBody(json::array({insertOperation(imageBlock()), deleteWithBlock})), false},
  };
  // A new record is made for each row, because an accepted placement moves it on to
  // placementUnknown and the next row needs placementReady again.
  for (const auto& c : cases) {
    auto record = advancedTo(State::placementReady);
    const auto failure = failureOf(
        [&] { record.preparePlacement(kOperation, "placement-key-01", c.body, kCreatedAt + 1); });
    EXPECT_EQ(!failure.has_value(), c.accepted) << c.name;
    // The state shows that a refusal leaves the record where it was, so the caller can try again
    // with a corrected body.
    EXPECT_EQ(record.state(), c.accepted ? State::placementUnknown : State::placementReady)
        << c.name;
  }
}

TEST(NoteImageStagingRecord, TimeCheckedOperationsExpireAtTheDeadline) {
  const std::int64_t expires = kCreatedAt + 86400000;
  auto record = initial();
  // The deadline itself is already too late: a dispatch at `expires` fails and one at `expires -
  // 1` passes.
  EXPECT_EQ(failureOf([&] { record.markDispatch(expires); }), Kind::expired);
  // A negative time also counts as expired here, whereas initial() reports a negative creation
  // time as `size`.
  EXPECT_EQ(failureOf([&] { record.markDispatch(-1); }), Kind::expired);
  EXPECT_EQ(record.state(), State::ready);
  record.markDispatch(expires - 1);
  EXPECT_EQ(record.state(), State::beginUnknown);
  // Replies carry no time: a late one is still recorded.
  record.acknowledgeBegin(receipt("UPLOADING", 1));
  EXPECT_EQ(record.state(), State::beginAck);
}

// Runs transitions that must fail, either because the state does not allow them or because the
// reply does not fit the record, and checks that a failed one leaves no trace in the document.
TEST(NoteImageStagingRecord, TransitionsRefuseWrongStatesAndReceiptsWithoutChange) {
  struct Case {
    const char* name;
    State from;
    std::function<void(NoteImageStagingRecord&)> operation;
  };
  const Case cases[] = {
      {"begin receipt SCANNING", State::beginUnknown,
       [](auto& r) { r.acknowledgeBegin(receipt("SCANNING", 1)); }},
      {"upload version not grown", State::uploadUnknown,
       [](auto& r) { r.acknowledgeUpload(receipt("UPLOADING", 1)); }},
      {"upload of another attachment", State::uploadUnknown,
       [](auto& r) { r.acknowledgeUpload(receipt("UPLOADING", 2, kOtherNote)); }},
      {"complete still UPLOADING", State::completeUnknown,
       [](auto& r) { r.acknowledgeComplete(receipt("UPLOADING", 3)); }},
      {"metadata width 0", State::completeAck,
       [](auto& r) { r.acceptVerifiedMetadata(metadata(0, 10)); }},
      {"dispatch from placement ready", State::placementReady,
       [](auto& r) { r.markDispatch(kCreatedAt + 1); }},
      {"dispatch from committed", State::committed,
       [](auto& r) { r.markDispatch(kCreatedAt + 1); }},
      {"reject in doubt", State::beginUnknown, [](auto& r) { r.rejectUnsent(Kind::quota); }},
      {"placement of 1001 blocks", State::placementUnknown,
       [](auto& r) {
         // Copying the first block 1000 times on top of those already there gives at least 1001
         // blocks.
         json note = savedNote();
         for (int i = 0; i < 1000; ++i) note["blocks"].push_back(note["blocks"][0]);
         r.acknowledgePlacement(note);
       }},
      {"placement note with extra key", State::placementUnknown,
       [](auto& r) {
         json note = savedNote();
         note["extra"] = 1;
         r.acknowledgePlacement(note);
       }},
      {"placement without the image block", State::placementUnknown,
       [](auto& r) { r.acknowledgePlacement(savedNote(5, imageBlock(kOtherNote))); }},
      {"placement at the base revision", State::placementUnknown,
       [](auto& r) { r.acknowledgePlacement(savedNote(4)); }},
  };
  for (const auto& c : cases) {
    // Each row gets a record of its own in the state it names, so rows cannot influence one
    // another.
    auto record = advancedTo(c.from);
    // Comparing the complete text catches a field that was written before the check that failed,
    // which a comparison of states alone would miss.
    const std::string before = record.data();
    std::optional<std::string> error;
    // Only the fact of an exception matters here, not its kind, so anything derived from
    // std::exception counts as a refusal.
    try {
      c.operation(record);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    EXPECT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(record.data(), before) << c.name;
  }
}

TEST(NoteImageStagingRecord, InDoubtStepsRepeatDiscardAndResume) {
  auto record = advancedTo(State::beginUnknown);
  const std::string before = record.data();
  // The later time is accepted but not recorded. That lets a step whose outcome is unknown be sent
  // again without the stored record having to be rewritten.
  record.markDispatch(kCreatedAt + 2);
  EXPECT_EQ(record.data(), before) << "a repeated dispatch changes nothing";

  // Discarding must remember the state it left, since resuming returns to exactly that one:
  // uploadUnknown comes back as uploadUnknown, placementUnknown as placementUnknown.
  for (State inDoubt : {State::uploadUnknown, State::placementUnknown}) {
    auto r = advancedTo(inDoubt);
    r.discardPending();
    EXPECT_EQ(r.state(), State::discarded);
    r.resumeDiscarded(kCreatedAt + 5);
    EXPECT_EQ(r.state(), inDoubt);
  }
  // An acknowledged step leaves nothing in doubt, so rejection is allowed from uploadAck, while
  // the table above refuses it from beginUnknown.
  auto ack = advancedTo(State::uploadAck);
  ack.rejectUnsent(Kind::size);
  EXPECT_EQ(ack.state(), State::rejected);
  // The failure kind is stored as its code text: Kind::size becomes SIZE_LIMIT.
  EXPECT_EQ(ack.value()["last_safe_code"], "SIZE_LIMIT");
}

TEST(NoteImageStagingRecord, PermitsOnlyListedSuccessors) {
  const auto ready = initial();
  const auto beginUnknown = advancedTo(State::beginUnknown);
  const auto beginAck = advancedTo(State::beginAck);
  const auto committed = advancedTo(State::committed);
  // Discards a copy, because beginUnknown is still needed in the table as a starting point and as
  // a target.
  auto discarded = beginUnknown;
  discarded.discardPending();
  auto rejected = advancedTo(State::uploadAck);
  rejected.rejectUnsent(Kind::quota);
  struct Case {
    const char* name;
    const NoteImageStagingRecord* from;
    const NoteImageStagingRecord* to;
    bool permitted;
  };
  const auto otherIntent = initial(scope(), "16fd2706-8baf-433b-82eb-8c7fada847da");
  // An unchanged record is its own permitted successor, even once committed. Steps cannot be
  // skipped: ready may go to beginUnknown but not straight to beginAck. Going back to beginUnknown
  // is allowed from discarded, which resumes there, but not from beginAck, where it would lose a
  // receipt.
  const Case cases[] = {
      {"unchanged committed", &committed, &committed, true},
      {"ready to begin unknown", &ready, &beginUnknown, true},
      {"ready to begin ack", &ready, &beginAck, false},
      {"begin unknown to discarded", &beginUnknown, &discarded, true},
      {"discarded to its resume state", &discarded, &beginUnknown, true},
      {"begin ack back to begin unknown (receipt cleared)", &beginAck, &beginUnknown, false},
      {"upload ack to rejected", &rejected, &rejected, true},
      {"committed to ready", &committed, &ready, false},
      {"another intent", &ready, &otherIntent, false},
  };
  for (const auto& c : cases) {
    // permitsSuccessor answers by throwing; a return without an exception means the move is
    // permitted.
    const auto failure = failureOf([&] { c.from->permitsSuccessor(*c.to); });
    EXPECT_EQ(!failure.has_value(), c.permitted) << c.name;
  }
  // A changed fixed field is refused even on an otherwise permitted move.
  json changed = beginUnknown.value();
  // The starting record has image.png here. The digest is renewed below so that the altered
  // document is valid taken alone.
  changed["begin_body"]["filename"] = "x.png";
  changed["begin_body_sha256"] = NoteImageStagingDocument::digest(changed["begin_body"]);
  const std::string text = canonicalJSONData(changed);
  // Built outside failureOf on purpose: if the document were refused on loading, the test would
  // fail here and not pass for the wrong reason at the comparison.
  const NoteImageStagingRecord renamed(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), scope(), kIntent);
  EXPECT_EQ(failureOf([&] { ready.permitsSuccessor(renamed); }), Kind::corrupt);
}

}  // namespace
}  // namespace norvale
