/*
 * Pins down which spellings the staging value types accept and the exact text and hashes they
 * produce, without touching the disk. Tests hand a value to a constructor or parser and read the
 * outcome through failureOf(), which is empty on success and otherwise gives the failure's kind.
 * Strictness matters because origins, ids and intents go into associated data and hashes: two
 * spellings of one thing would name two different things. The expected strings are written out as
 * literals, so a change of format shows up here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "features/notes/images/staging/NoteImageAttachmentReceipt.h"
#include "features/notes/images/staging/NoteImageAttachmentState.h"
#include "features/notes/images/staging/NoteImageOwnedContext.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingScope.h"
#include "features/notes/images/staging/NoteImageStagingState.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = NoteImageStagingFailure::Kind;
using namespace staging_testing;

TEST(NoteImageStagingScope, AcceptsOnlyCanonicalOrigins) {
  struct Case {
    const char* origin;
    bool accepted;
  };
  const Case cases[] = {
      {"https://notes.example.jp", true},
      {"https://notes.example.jp:8443", true},
      {"http://127.0.0.1:4317", true},
      {"http://127.0.0.1:4318", false},
      {"http://127.0.0.1:4317/", false},
      {"http://localhost:4317", false},
      {"https://notes.example.jp:443", false},
      {"https://notes.example.jp:08443", false},
      {"https://notes.example.jp:", false},
      {"https://Notes.example.jp", false},
      {"https://notes.example.jp/", false},
      {"https://notes.example.jp?x", false},
      {"https://user@notes.example.jp", false},
      {"https://notes.example.jp#f", false},
      {"https://notes%2eexample.jp", false},
      {"http://notes.example.jp", false},
      {"https://", false},
      {"https://notes .example.jp", false},
  };
  for (const auto& c : cases) {
    const auto failure = failureOf([&] {
      NoteImageStagingScope(c.origin, kActor, kWorkspace, kMeeting, kNote,
                            NoteImageDocumentKind::raw);
    });
    // An accepted row expects no failure, a refused one a failure, which then has to be `corrupt`.
    EXPECT_EQ(!failure.has_value(), c.accepted) << c.origin;
    if (failure) EXPECT_EQ(*failure, Kind::corrupt) << c.origin;
  }
  // The prefix has 8 characters, so the origin comes to 2049, one more than 2048.
  EXPECT_TRUE(failureOf([] {
    NoteImageStagingScope(std::string("https://") + std::string(2041, 'a'), kActor, kWorkspace,
                          kMeeting, kNote, NoteImageDocumentKind::raw);
  }));
}

TEST(NoteImageStagingScope, RefusesIdsThatAreNotCanonicalLowerCaseUUIDs) {
  // Three other spellings of one UUID: upper case, in braces, without hyphens.
  const std::string upper = "6FA459EA-EE8A-4CA4-894E-DB77E160355E";
  const std::string braces = "{6fa459ea-ee8a-4ca4-894e-db77e160355e}";
  const std::string bare = "6fa459eaee8a4ca4894edb77e160355e";
  for (int field = 0; field < 4; ++field) {
    for (const auto& bad : {upper, braces, bare}) {
      // Rebuilt on each pass so that exactly one id is wrong, giving 4 x 3 = 12 refusals that each
      // test a single field.
      std::string ids[4] = {kActor, kWorkspace, kMeeting, kNote};
      ids[field] = bad;
      EXPECT_EQ(failureOf([&] {
                  NoteImageStagingScope(kOrigin, ids[0], ids[1], ids[2], ids[3],
                                        NoteImageDocumentKind::raw);
                }),
                Kind::corrupt)
          << field << " " << bad;
    }
  }
}

TEST(NoteImageStagingScope, HashesAreDigestsOfTheVersionedArrays) {
  const auto raw = scope(NoteImageDocumentKind::raw);
  const auto enhanced = scope(NoteImageDocumentKind::enhanced);
  // These hashes name the folders of the staging root, so a different digest for the same scope
  // would leave records already stored under a path no longer looked up.
  EXPECT_EQ(raw.accountHash(), "ccbb27f4ac3a5931764fea0c610e52353a7d494f9737941c848d962ac19a0a2c");
  EXPECT_EQ(raw.workspaceHash(),
            "bd299f9bb39b06e0e1cbfa3ed3d496298c28bd9ff58c5ba214951d95a80d38e1");
  EXPECT_EQ(raw.noteHash(), "f71379a1a3e4593a731801412ea6533c1921a1bf39e34fdf79f9bd592cb6a3a9");
  // The ids are the same as for the raw note, so the document kind alone separates the two note
  // folders.
  EXPECT_EQ(enhanced.noteHash(),
            "69f992cd7b36293a5f6ad9d4b54afa13a988589d1b8b133239def9086403e5b4");
}

TEST(NoteImageStagingScope, MeetingIsBoundOnlyInTheEnhancedAssociatedData) {
  const char* otherMeeting = "9b2c1c7e-6a4d-4d3e-8f6a-2b1c0d9e8f7a";
  for (auto kind : {NoteImageDocumentKind::raw, NoteImageDocumentKind::enhanced}) {
    const auto one = scope(kind);
    const auto two = scope(kind, kNote, otherMeeting);
    EXPECT_EQ(one.accountHash(), two.accountHash());
    EXPECT_EQ(one.workspaceHash(), two.workspaceHash());
    EXPECT_EQ(one.noteHash(), two.noteHash());
    // For a raw note the two texts are equal and the right side is true; for an enhanced note they
    // differ and it is false. A record sealed for an enhanced note is thus tied to its meeting,
    // though the folder hashes are the same.
    EXPECT_EQ(one.aad(kIntent) == two.aad(kIntent), kind == NoteImageDocumentKind::raw);
  }
  // The whole text is compared, since order, quoting and the leading version number are all part
  // of what a record is bound to.
  EXPECT_EQ(scope().aad(kIntent),
            std::string("[1,\"zunka.note-image-staging\",\"https://notes.example.jp\",\"") +
                kActor + "\",\"" + kWorkspace + "\",\"" + kNote + "\",\"" + kIntent + "\"]");
  // The intent goes into the text too, so it has to be in its canonical lower-case form.
  EXPECT_EQ(failureOf([] { scope().aad("886313E1-3B8A-4372-9B90-0C9AEE199E5D"); }), Kind::corrupt);
}

TEST(NoteImageStagingJSON, ParseAcceptsOnlyCanonicalObjectsWithPlainIntegers) {
  struct Case {
    std::string text;
    std::optional<Kind> failure;
  };
  // Accepted text is what a canonical writer would produce: sorted keys, no spaces, no needless
  // escapes, no key twice. Integers run from 0 to 9007199254740991 (2^53 - 1), and the next one up
  // is refused. The second row shows that digits inside a string are not held to the rule against
  // leading zeros. Empty text fails as `size`, before its form matters.
  const Case cases[] = {
      {"{}", std::nullopt},
      {"{\"a\":1,\"b\":\"2024-01-01 0123\"}", std::nullopt},
      {"{\"a\":9007199254740991}", std::nullopt},
      {"{\"a\":0}", std::nullopt},
      {"", Kind::size},
      {"{ }", Kind::corrupt},
      {"{\"b\":1,\"a\":2}", Kind::corrupt},
      {"{\"a\":1.5}", Kind::corrupt},
      {"{\"a\":-1}", Kind::corrupt},
      {"{\"a\":01}", Kind::corrupt},
      {"{\"a\":1e3}", Kind::corrupt},
      {"{\"a\":9007199254740992}", Kind::corrupt},
      {"[1]", Kind::corrupt},
      {"{\"a\":\"\\/\"}", Kind::corrupt},
      {"{\"a\":1,\"a\":1}", Kind::corrupt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { NoteImageStagingJSON::parse(c.text, 1024); }), c.failure) << c.text;
  }
  // The text is valid but 7 characters long against a limit of 6, so it fails for its size alone.
  EXPECT_EQ(failureOf([] { NoteImageStagingJSON::parse(std::string_view("{\"a\":1}"), 6); }),
            Kind::size);
}

TEST(NoteImageStagingJSON, Base64MustBeCanonicalAndWithinBounds) {
  const json twelve = "AAECAwQFBgcICQoL";  // bytes 0 ... 11
  EXPECT_EQ(NoteImageStagingJSON::base64(&twelve, 12, 12).size(), 12u);
  // In order: empty, a trailing newline, 11 bytes, unused bits that are not zero, a number instead
  // of a string, and 13 bytes where 12 are wanted.
  const json refused[] = {
      "", "AAECAwQFBgcICQoL\n", "AAECAwQFBgcICQo=", "QR==", 12, "AAECAwQFBgcICQoLDA=="};
  for (const auto& value : refused) {
    EXPECT_EQ(failureOf([&] { NoteImageStagingJSON::base64(&value, 12, 12); }), Kind::corrupt)
        << value.dump();
  }
  // The same twelve bytes are too few for the bound of 16 and, on the next line, too many for the
  // limit of 11.
  EXPECT_EQ(failureOf([&] { NoteImageStagingJSON::base64(&twelve, 12, 16); }), Kind::corrupt);
  EXPECT_EQ(failureOf([&] { NoteImageStagingJSON::base64(&twelve, 11); }), Kind::corrupt);
}

TEST(NoteImageStagingJSON, KeysAndHashes) {
  // The shortest and the longest key allowed, 8 and 128 characters; '~' is the last printable
  // ASCII character.
  const json keysAccepted[] = {"abcdefgh", std::string(128, '~')};
  // One character too short, one too long, a space, a control character just past '~', and a
  // number that has eight digits but is not a string.
  const json keysRefused[] = {"abcdefg", std::string(129, 'a'), "abcd efgh", "abcdefg\x7f",
                              12345678};
  for (const auto& k : keysAccepted) EXPECT_TRUE(NoteImageStagingJSON::key(&k)) << k.dump();
  for (const auto& k : keysRefused) EXPECT_FALSE(NoteImageStagingJSON::key(&k)) << k.dump();
  // A hash is 64 hexadecimal digits in lower case; one digit fewer or upper case is refused.
  EXPECT_TRUE(NoteImageStagingJSON::hash(std::string(64, 'f')));
  EXPECT_FALSE(NoteImageStagingJSON::hash(std::string(63, 'f')));
  EXPECT_FALSE(NoteImageStagingJSON::hash(std::string(64, 'F')));
}

TEST(NoteImageAttachmentReceipt, TakesExactlyTheThreeKeys) {
  const json good = {{"id", kAttachment}, {"state", "SCANNING"}, {"version", 1}};
  EXPECT_EQ(NoteImageAttachmentReceipt(good).wire(), good);
  std::vector<json> refused;
  // Each pair spoils the good reply in one place. `true` must not pass as version 1, and
  // 9007199254740992 is one above the largest integer allowed.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, json>>{{"version", 0},
                                                 {"version", 9007199254740992},
                                                 {"version", true},
                                                 {"state", "DONE"},
                                                 {"id", "A8098C1A-F86E-41D4-B6C6-0E7BD9E2D5F6"},
                                                 {"extra", 1}}) {
    json bad = good;
    // Overwrites a key the reply has, or adds `extra`, which makes a fourth key.
    bad[key] = value;
    refused.push_back(bad);
  }
  // Erasing is done apart from the list, which can only set values.
  json missing = good;
  missing.erase("state");
  refused.push_back(missing);
  for (const auto& reply : refused) {
    EXPECT_EQ(failureOf([&] { NoteImageAttachmentReceipt{reply}; }), Kind::corrupt) << reply.dump();
  }
}

TEST(NoteImageAttachmentReceipt, ReadsOnlyTheServicesStateNamesAndWritesThemBackAsRead) {
  using State = NoteImageAttachmentState;
  // Names match exactly: lower case, an unknown name, a trailing space and an empty string are
  // refused, as are values that are not strings.
  const std::pair<json, std::optional<State>> cases[] = {
      {"UPLOADING", State::uploading},
      {"SCANNING", State::scanning},
      {"AVAILABLE", State::available},
      {"REJECTED", State::rejected},
      {"INVALIDATED", State::invalidated},
      {"uploading", std::nullopt},
      {"PROCESSING", std::nullopt},
      {"AVAILABLE ", std::nullopt},
      {"", std::nullopt},
      {1, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [state, expected] : cases) {
    const json reply = {{"id", kAttachment}, {"state", state}, {"version", 1}};
    // The name lookup takes a string, and get<std::string>() would throw on the number and the
    // null; those two go to the receipt only.
    if (state.is_string())
      EXPECT_EQ(noteImageAttachmentStateFromWire(state.get<std::string>()), expected) << state;
    if (!expected) {
      EXPECT_EQ(failureOf([&] { NoteImageAttachmentReceipt{reply}; }), Kind::corrupt) << state;
      continue;
    }
    const NoteImageAttachmentReceipt receipt(reply);
    EXPECT_EQ(receipt.state(), *expected) << state;
    // Writing the receipt gives back the reply it was read from, so the state name survives the
    // trip through the enum.
    EXPECT_EQ(receipt.wire(), reply) << state;
  }
}

TEST(NoteImageOwnedContext, RefusesAnotherMeetingOrFormAsSelectionChanged) {
  const json good = {{"meeting_id", kMeeting}, {"raw_note_id", kNote}};
  const NoteImageOwnedContext context(good, kMeeting, NoteImageDocumentKind::raw);
  EXPECT_EQ(context.note(), kNote);
  // A good reply for the wrong document kind, another meeting, a note id in upper case, and an
  // extra key. They fail as `stale`, where the receipt reports a malformed reply as `corrupt`.
  const std::pair<json, NoteImageDocumentKind> refused[] = {
      {good, NoteImageDocumentKind::enhanced},
      {json{{"meeting_id", kOtherNote}, {"raw_note_id", kNote}}, NoteImageDocumentKind::raw},
      {json{{"meeting_id", kMeeting}, {"raw_note_id", "6FA459EA-EE8A-4CA4-894E-DB77E160355E"}},
       NoteImageDocumentKind::raw},
      {json{{"meeting_id", kMeeting}, {"raw_note_id", kNote}, {"x", 1}},
       NoteImageDocumentKind::raw},
  };
  for (const auto& [value, kind] : refused) {
    const auto failure = failureOf([&] { NoteImageOwnedContext(value, kMeeting, kind); });
    ASSERT_EQ(failure, Kind::stale) << value.dump();
    EXPECT_EQ(NoteImageStagingFailure(*failure).code(), "SELECTION_CHANGED");
  }
}

TEST(NoteImageStagingState, RawValuesAndInDoubtStates) {
  int unknown = 0;
  for (auto state : allNoteImageStagingStates) {
    // Each state has to come back from its own raw value, so two states sharing one would fail
    // here.
    EXPECT_EQ(noteImageStagingState(rawValue(state)), state);
    if (isUnknown(state)) ++unknown;
  }
  // Adding a state in doubt changes this count.
  EXPECT_EQ(unknown, 4);
  EXPECT_FALSE(isUnknown(NoteImageStagingState::discarded));
  EXPECT_EQ(rawValue(NoteImageStagingState::placementReady), "READY_FOR_PLACEMENT");
  // "ready" is the enumerator's name, not its stored value, so reading it gives nothing.
  EXPECT_FALSE(noteImageStagingState("ready"));
  EXPECT_EQ(NoteImageStagingFailure::fromCode("IMAGE_STAGING_DURABILITY_FAILED"), Kind::durability);
  // A code from outside the staging failures gives an empty result, not a nearest kind.
  EXPECT_FALSE(NoteImageStagingFailure::fromCode("IMAGE_TIMEOUT"));
}

}  // namespace
}  // namespace norvale
