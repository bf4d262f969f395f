/*
 * Pins the decisions behind opening, reloading and recovering a note, mostly as tables in which
 * each row changes one input of an accepted case. Expected values are exact, so near misses such
 * as a numeric 1 for a boolean or an ID in the wrong case show where a rule is strict. The
 * implicit entry loader is driven through scripted fetches on a ManualExecutor, which record the
 * order of the requests. Rows rely on the defaults of the shared meeting and note builders, so a
 * change to those defaults can move many results at once.
 */
#include <gtest/gtest.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/TaskTesting.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/ImplicitNoteEntryLoader.h"
#include "features/notes/document/rules/NoteDisplayTitle.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteHistoryComparisonReason.h"
#include "features/notes/document/rules/NoteHistoryInitializationObservation.h"
#include "features/notes/document/rules/NoteMetadataPresentation.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteReloadFence.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using nlohmann::json;

// These IDs are lower-case on purpose: some tests pass the same ID in upper case to show which
// checks compare the text exactly and which ignore case.
constexpr const char* kRulesMeeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kActor = "00000000-0000-4000-8000-00000000a001";

TEST(NoteReloadFence, OnlyTheNewestTicketForWhatIsShownIsAccepted) {
  NoteReloadFence fence;
  const NoteReloadTarget target{kRulesMeeting, NoteKind::raw, 3, "7"};
  const NoteReloadFence::Ticket first = fence.begin(target);
  EXPECT_EQ(first.revision, 1);
  EXPECT_TRUE(fence.accepts(first, target, true, false));
  // A second begin for the very same target is enough to outdate the first ticket, so two
  // overlapping reloads cannot both be accepted.
  const NoteReloadFence::Ticket second = fence.begin(target);
  EXPECT_FALSE(fence.accepts(first, target, true, false));
  EXPECT_TRUE(fence.accepts(second, target, true, false));
  // Either flag alone blocks the newest ticket: the third argument must be true and the fourth
  // false.
  EXPECT_FALSE(fence.accepts(second, target, false, false));
  EXPECT_FALSE(fence.accepts(second, target, true, true));
  // Each moved target differs from the ticket's in exactly one member, so a comparison that
  // forgets a member fails on its own row.
  for (NoteReloadTarget moved : {NoteReloadTarget{kOther, NoteKind::raw, 3, "7"},
                                 NoteReloadTarget{kRulesMeeting, NoteKind::enhanced, 3, "7"},
                                 NoteReloadTarget{kRulesMeeting, NoteKind::raw, 4, "7"},
                                 NoteReloadTarget{kRulesMeeting, NoteKind::raw, 3, "8"}}) {
    EXPECT_FALSE(fence.accepts(second, moved, true, false));
  }
  // Two begins give revision 2; the many accepts calls in between must not advance it.
  EXPECT_EQ(fence.revision(), 2);
}

TEST(NoteDisplayTitle, BlankOrMissingTitlesShowUntitled) {
  EXPECT_EQ(displayTitle({{"title", " 定例会議 "}}), " 定例会議 ");
  // The ideographic space U+3000 counts as blank just like the ASCII space, line feed and tab,
  // while the outer spaces of a title with text are kept.
  EXPECT_EQ(displayTitle({{"title", " \n\u3000\t"}}), "無題のノート");
  EXPECT_EQ(displayTitle({{"title", ""}}), "無題のノート");
  EXPECT_EQ(displayTitle({{"title", 5}}), "無題のノート");
  EXPECT_EQ(displayTitle(json::object()), "無題のノート");
  // An array has no members at all, so the lookup has to cope with metadata that is not an object.
  EXPECT_EQ(displayTitle(json::array()), "無題のノート");
}

TEST(NoteMetadataPresentation, CaptionTable) {
  const std::string upperActor = "00000000-0000-4000-8000-00000000A001";
  struct Case {
    json meeting;
    std::string actor;
    bool self;
    std::string caption;
  };
  // The user counts as present through either "self_attended" or an author ID equal to the actor,
  // whatever the letter case; an explicit false does not cancel the author match. With the user as
  // author and two labels the caption is "自分、ほか2人", while with another author the same labels give
  // "2人", so that author is not counted. One label that is not text voids the whole list: {"田中",
  // 3} adds nobody instead of one person.
  const Case cases[] = {
      {{{"self_attended", true}}, kActor, true, "自分"},
      {{{"self_attended", false}, {"author", {{"user_id", upperActor}}}}, kActor, true, "自分"},
      {{{"author", {{"user_id", kActor}}}, {"participant_labels", {"田中", "佐藤"}}},
       kActor,
       true,
       "自分、ほか2人"},
      {{{"author", {{"user_id", kOther}}}, {"participant_labels", {"田中", "佐藤"}}},
       kActor,
       false,
       "2人"},
      {{{"author", {{"user_id", kActor}}}}, "not-a-uuid", false, "参加者を追加"},
      {{{"self_attended", 1}, {"author", {{"user_id", 5}}}}, kActor, false, "参加者を追加"},
      {{{"self_attended", true}, {"participant_labels", {"田中", 3}}}, kActor, true, "自分"},
      {{{"participant_labels", "田中"}}, kActor, false, "参加者を追加"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteMetadataPresentation::includesSelf(c.meeting, c.actor), c.self) << c.meeting;
    EXPECT_EQ(NoteMetadataPresentation::attendeesCaption(c.meeting, c.actor), c.caption)
        << c.meeting;
  }
}

TEST(NoteReplyRules, AcceptedKindTable) {
  const json meeting = meetingForTesting(kRulesMeeting, kWorkspace);
  const json raw = noteForTesting(kRulesMeeting, "RAW", 1, 1);
  const json enhanced = noteForTesting(kRulesMeeting, "ENHANCED", 1, 1);
  json otherWorkspace = meeting;
  otherWorkspace["workspace_id"] = kOther;
  json otherMeeting = raw;
  otherMeeting["meeting_id"] = kOther;
  json oddKind = raw;
  oddKind["kind"] = "DRAFT";
  // The rows hold references, so the JSON values above must be declared before the table and
  // outlive it.
  struct Case {
    const json& meeting;
    const json& note;
    const char* requested;
    bool implicit;
    std::optional<std::string> kind;
  };
  // An ENHANCED reply to a RAW request is refused when `implicit` is false and accepted when it is
  // true, and the result is then the reply's own kind. The flag loosens nothing else: the unknown
  // kind "DRAFT" is refused even with it, and the requested kind must match in letter case.
  const Case cases[] = {
      {meeting, raw, "RAW", false, "RAW"},
      {meeting, enhanced, "RAW", false, std::nullopt},
      {meeting, enhanced, "RAW", true, "ENHANCED"},
      {meeting, raw, "ENHANCED", true, "RAW"},
      {otherWorkspace, raw, "RAW", false, std::nullopt},
      {meeting, otherMeeting, "RAW", false, std::nullopt},
      {meeting, oddKind, "RAW", true, std::nullopt},
      {meeting, raw, "raw", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteReplyRules::acceptedKind(c.meeting, c.note, kRulesMeeting, kWorkspace,
                                           c.requested, c.implicit),
              c.kind)
        << c.note << " " << c.requested;
  }
}

TEST(NoteReplyRules, EditNoteIsThreeWay) {
  using Flag = NoteReplyRules::Flag;
  // A null pointer is valid input and reads as absent, the same as a record without the member.
  EXPECT_EQ(NoteReplyRules::editNote(nullptr), Flag::absent);
  const json cases[] = {json::object(),
                        {{"effective_access", true}},
                        {{"effective_access", {{"edit_note", 1}}}},
                        {{"effective_access", {{"edit_note", true}}}},
                        {{"effective_access", {{"edit_note", false}}}}};
  // Runs parallel to `cases`: a new case needs its flag at the same index, since the loop is
  // bounded by `cases` alone. The number 1 reads as absent, neither true nor false.
  const Flag expected[] = {Flag::absent, Flag::absent, Flag::absent, Flag::isTrue, Flag::isFalse};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(NoteReplyRules::editNote(&cases[i]), expected[i]) << cases[i];
  }
}

TEST(NoteReplyRules, AcceptableNoteBounds) {
  const json note = noteForTesting(kRulesMeeting, "RAW", 8, 3, {"議事録"});
  // The last two arguments are lower bounds, both inclusive: a note built with 8 and 3 passes at 8
  // and 3, and at 0 and 0, but fails as soon as one bound rises to 9 or 4.
  EXPECT_TRUE(NoteReplyRules::acceptableNote(note, kRulesMeeting, "RAW", 8, 3));
  EXPECT_TRUE(NoteReplyRules::acceptableNote(noteForTesting(kRulesMeeting, "RAW", 8, 3),
                                             kRulesMeeting, "RAW", 0, 0));
  EXPECT_FALSE(NoteReplyRules::acceptableNote(note, kRulesMeeting, "RAW", 9, 3));
  EXPECT_FALSE(NoteReplyRules::acceptableNote(note, kRulesMeeting, "RAW", 8, 4));
  EXPECT_FALSE(NoteReplyRules::acceptableNote(note, kRulesMeeting, "ENHANCED", 0, 0));
  EXPECT_FALSE(NoteReplyRules::acceptableNote(note, kOther, "RAW", 0, 0));
  // The member set is exact: one extra member refuses the note just as one missing member does.
  json extra = note;
  extra["id"] = kRulesMeeting;
  EXPECT_FALSE(NoteReplyRules::acceptableNote(extra, kRulesMeeting, "RAW", 0, 0));
  json missing = note;
  missing.erase("evidence_links");
  EXPECT_FALSE(NoteReplyRules::acceptableNote(missing, kRulesMeeting, "RAW", 0, 0));
  // With both bounds at 0, 8.5 would satisfy any comparison, so the refusal shows that the
  // revision must be an integer.
  json fractional = note;
  fractional["revision"] = 8.5;
  EXPECT_FALSE(NoteReplyRules::acceptableNote(fractional, kRulesMeeting, "RAW", 0, 0));
}

// The 252 texts of 100000 bytes come to 25200000, already 34176 above 24 MiB (25165824) before any
// JSON around them. The test then shortens the last text by the exact excess, which works because
// each 'x' is one byte in the output.
TEST(NoteReplyRules, ResultSizeLimitIsExact) {
  // {"note": N} of exactly 24 MiB passes; one byte more does not.
  json note = noteForTesting(kRulesMeeting, "RAW", 1, 1,
                             std::vector<std::string>(252, std::string(100000, 'x')));
  const std::size_t wrapped = canonicalJSONData(json{{"note", note}}).size();
  ASSERT_GT(wrapped, NoteReplyRules::kResultLimit);
  // The excess must be smaller than the last text, or the subtraction below would wrap around to a
  // huge length.
  ASSERT_LT(wrapped - NoteReplyRules::kResultLimit, 100000u);
  // A reference into `note`, so assigning to it changes the note that is measured and checked
  // afterwards.
  json& last = note["blocks"][251]["block"]["inlines"][0]["text"];
  last = std::string(100000 - (wrapped - NoteReplyRules::kResultLimit), 'x');
  ASSERT_EQ(canonicalJSONData(json{{"note", note}}).size(), NoteReplyRules::kResultLimit);
  EXPECT_TRUE(NoteReplyRules::acceptableNote(note, kRulesMeeting, "RAW", 0, 0));
  last = last.get<std::string>() + "x";
  EXPECT_FALSE(NoteReplyRules::acceptableNote(note, kRulesMeeting, "RAW", 0, 0));
}

TEST(NoteReplyRules, TitleReplyTable) {
  using Reply = NoteReplyRules::TitleReply;
  json good = meetingForTesting(kRulesMeeting, kWorkspace, 4);
  good["title"] = "週次定例";
  // Copies the good record and changes one member; a discarded JSON value is the signal to erase
  // the key, which keeps "missing" apart from any value a reply could hold.
  auto with = [&](const char* key, json value) {
    json copy = good;
    if (value.is_discarded()) {
      copy.erase(key);
    } else {
      copy[key] = std::move(value);
    }
    return copy;
  };
  const json gone(json::value_t::discarded);
  struct Case {
    json reply;
    Reply expected;
  };
  // The version must lie from 1 to 9007199254740991, so 0 and one above the top are both invalid.
  // A "can_manage" that is false, missing or the number 1 gives manageForbidden, not invalid: only
  // a real true passes.
  const Case cases[] = {
      {good, Reply::ok},
      {with("id", kOther), Reply::invalid},
      {with("workspace_id", kOther), Reply::invalid},
      {with("title", 5), Reply::invalid},
      {with("version", 0), Reply::invalid},
      {with("version", 9007199254740992LL), Reply::invalid},
      {with("can_manage", false), Reply::manageForbidden},
      {with("can_manage", gone), Reply::manageForbidden},
      {with("can_manage", 1), Reply::manageForbidden},
  };
  for (const Case& c : cases) {
    const auto [reply, title] = NoteReplyRules::titleReply(c.reply, kRulesMeeting, kWorkspace);
    EXPECT_EQ(reply, c.expected) << c.reply;
    // A title comes back for ok alone, so a refused reply leaves nothing to apply by mistake.
    EXPECT_EQ(title.has_value(), c.expected == Reply::ok);
  }
  EXPECT_EQ(NoteReplyRules::titleReply(good, kRulesMeeting, kWorkspace).second,
            (NoteReplyRules::Title{"週次定例", 4}));
}

TEST(NoteRecoveryAccessPolicy, DeniesTable) {
  struct Case {
    std::exception_ptr error;
    bool denies;
  };
  const auto http = [](int status, std::optional<std::string> code = std::nullopt) {
    return std::make_exception_ptr(HTTPFailure(status, std::move(code)));
  };
  // The status by itself never denies here: 401, 403 and 404 without a code are all false, and the
  // code has to be one that denies. So 404 "NOT_FOUND" denies but "SUMMARY_VARIANT_NOT_FOUND" does
  // not. A timeout, status 0 and a null pointer say nothing about access and leave it standing.
  const Case cases[] = {
      {std::make_exception_ptr(NoteRecoveryAccessFailure()), true},
      {http(401, "UNAUTHENTICATED"), true},
      {http(401, "SESSION_REVOKED"), true},
      {http(401, "ACCOUNT_UNAVAILABLE"), true},
      {http(401), false},
      {http(403, "EDIT_FORBIDDEN"), true},
      {http(403, "PILOT_REQUIRED"), true},
      {http(403, "MANAGE_FORBIDDEN"), false},
      {http(403), false},
      {http(404, "NOT_FOUND"), true},
      {http(404, "SUMMARY_VARIANT_NOT_FOUND"), false},
      {http(404), false},
      {http(410, "NOTE_REVISION_UNAVAILABLE"), false},
      {http(410), false},
      {http(0), false},
      {std::make_exception_ptr(TransportError(TransportErrorKind::timedOut)), false},
      {nullptr, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is printed because an exception_ptr has no readable form.
    EXPECT_EQ(NoteRecoveryAccessPolicy::denies(cases[i].error), cases[i].denies) << i;
  }
}

TEST(NoteRecoveryAccessPolicy, CurrentEditPermission) {
  json meeting = meetingForTesting(kRulesMeeting, kWorkspace);
  EXPECT_TRUE(NoteRecoveryAccessPolicy::currentEditPermission(meeting, kRulesMeeting, kWorkspace));
  // A genuine false is an answer and is returned; only a record that cannot be relied on throws,
  // as the cases below show.
  meeting["effective_access"]["edit_note"] = false;
  EXPECT_FALSE(NoteRecoveryAccessPolicy::currentEditPermission(meeting, kRulesMeeting, kWorkspace));
  // True only for an HTTPFailure with status 0 and no code, which the table above treats as no
  // denial, so a malformed record is not mistaken for lost access. An exception of another type
  // escapes and fails the test.
  const auto refused = [](json record, const std::string& id) {
    try {
      NoteRecoveryAccessPolicy::currentEditPermission(record, id, kWorkspace);
    } catch (const HTTPFailure& failure) {
      return failure.status() == 0 && !failure.safeCode();
    }
    return false;
  };
  json numeric = meeting;
  numeric["effective_access"]["edit_note"] = 1;
  json noAccess = meeting;
  noAccess.erase("effective_access");
  json otherWorkspace = meeting;
  otherWorkspace["workspace_id"] = kOther;
  EXPECT_TRUE(refused(numeric, kRulesMeeting));
  EXPECT_TRUE(refused(noAccess, kRulesMeeting));
  EXPECT_TRUE(refused(otherWorkspace, kRulesMeeting));
  EXPECT_TRUE(refused(meeting, "0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

// The implicit entry fetch against scripted replies.
struct ImplicitScript {
  // By default the ENHANCED note is empty and the RAW note has text, so an unchanged script goes
  // through all three fetches.
  json meeting = meetingForTesting(kRulesMeeting, kWorkspace);
  json enhanced = noteForTesting(kRulesMeeting, "ENHANCED", 1, 1);
  json raw = noteForTesting(kRulesMeeting, "RAW", 1, 1, {"メモ"});
  bool draft = false;
  std::vector<std::string> fetched;
};

// Takes the script by reference so that the caller can read `fetched` afterwards. The note stays
// current throughout, so Superseded cannot come from here.
AuthoritativeNoteLoader::Result fetchImplicit(ImplicitScript& script,
                                              const std::string& meetingID = kRulesMeeting) {
  ManualExecutor executor;
  return runTaskForTesting(executor, ImplicitNoteEntryLoader::fetch(
                                         meetingID,
                                         [&]() -> Task<json> {
                                           script.fetched.push_back("meeting");
                                           co_return script.meeting;
                                         },
                                         [&](std::string kind) -> Task<json> {
                                           script.fetched.push_back(kind);
                                           co_return kind == "RAW" ? script.raw : script.enhanced;
                                         },
                                         [] { return true; }, [&] { return script.draft; }));
}

// A result other than Loaded gives an empty text, so the comparison fails with a message instead
// of throwing.
std::string chosenKind(const AuthoritativeNoteLoader::Result& result) {
  const auto* loaded = std::get_if<AuthoritativeNoteLoader::Loaded>(&result);
  return loaded ? loaded->note.at("kind").get<std::string>() : "";
}

TEST(ImplicitNoteEntryLoader, ChoosesTheNoteWithContent) {
  ImplicitScript script;
  EXPECT_EQ(chosenKind(fetchImplicit(script)), "RAW");
  EXPECT_EQ(script.fetched, (std::vector<std::string>{"meeting", "ENHANCED", "RAW"}));

  ImplicitScript enhancedFull;
  enhancedFull.enhanced = noteForTesting(kRulesMeeting, "ENHANCED", 1, 1, {"要約"});
  EXPECT_EQ(chosenKind(fetchImplicit(enhancedFull)), "ENHANCED");
  // Content in the ENHANCED note ends the search: RAW is never requested, not merely ignored.
  EXPECT_EQ(enhancedFull.fetched, (std::vector<std::string>{"meeting", "ENHANCED"}));

  // With both notes empty the RAW one is fetched but not chosen, and the result falls back to
  // ENHANCED.
  ImplicitScript rawEmpty;
  rawEmpty.raw = noteForTesting(kRulesMeeting, "RAW", 1, 1);
  EXPECT_EQ(chosenKind(fetchImplicit(rawEmpty)), "ENHANCED");

  ImplicitScript noRawRight;
  noRawRight.meeting["effective_access"]["raw_read"] = false;
  EXPECT_EQ(chosenKind(fetchImplicit(noRawRight)), "ENHANCED");
  // Two requests, meeting and ENHANCED: without the right to read it, the RAW note must not even
  // be asked for.
  EXPECT_EQ(noRawRight.fetched.size(), 2u);

  ImplicitScript draft;
  draft.draft = true;
  EXPECT_TRUE(
      std::holds_alternative<AuthoritativeNoteLoader::DraftPreserved>(fetchImplicit(draft)));
}

TEST(ImplicitNoteEntryLoader, RefusesWhatDoesNotValidate) {
  // The script is taken by value, so a case cannot leak its request log or changes into another.
  // Only the loader's own Failure counts; other exceptions escape and fail the test.
  const auto invalid = [](ImplicitScript script, const std::string& id = kRulesMeeting) {
    try {
      fetchImplicit(script, id);
    } catch (const ImplicitNoteEntryLoader::Failure&) {
      return true;
    }
    return false;
  };
  ImplicitScript numericRight;
  numericRight.meeting["effective_access"]["raw_read"] = 1;
  EXPECT_TRUE(invalid(numericRight));
  ImplicitScript otherID;
  otherID.meeting["id"] = kOther;
  EXPECT_TRUE(invalid(otherID));
  EXPECT_TRUE(invalid(ImplicitScript{}, "0F8FAD5B-D9CB-469F-A165-70867728950E"));
  ImplicitScript badEnhanced;
  // A well-formed note of the wrong kind is refused too: the reply must match the kind that was
  // requested.
  badEnhanced.enhanced["kind"] = "RAW";
  EXPECT_TRUE(invalid(badEnhanced));
  // Reached only because the default ENHANCED note is empty; with content there, the broken RAW
  // note would never be fetched.
  ImplicitScript badRaw;
  badRaw.raw.erase("evidence_links");
  EXPECT_TRUE(invalid(badRaw));
  // The unchanged script passes, which shows that the refusals above come from the changed values.
  EXPECT_FALSE(invalid(ImplicitScript{}));
}

TEST(ImplicitNoteEntryLoader, StaleAfterAnyStepSupersedes) {
  // The loader asks four times on this path: before the first fetch and after the meeting,
  // ENHANCED and RAW. With staleAt 1 the first question gets 1 < 1, false, and nothing is fetched;
  // with staleAt 4 the first three pass and the one after RAW fails.
  for (int staleAt = 1; staleAt <= 4; ++staleAt) {
    ImplicitScript script;
    int calls = 0;
    ManualExecutor executor;
    const AuthoritativeNoteLoader::Result result = runTaskForTesting(
        executor, ImplicitNoteEntryLoader::fetch(
                      kRulesMeeting, [&]() -> Task<json> { co_return script.meeting; },
                      [&](std::string kind) -> Task<json> {
                        co_return kind == "RAW" ? script.raw : script.enhanced;
                      },
                      [&] { return ++calls < staleAt; }, [] { return false; }));
    EXPECT_TRUE(std::holds_alternative<AuthoritativeNoteLoader::Superseded>(result)) << staleAt;
  }
}

TEST(NoteHistoryComparison, ReasonsAndInitializationObservations) {
  EXPECT_EQ(rawValue(NoteHistoryComparisonReason::overlap), "HISTORY_CONFLICT");
  // The reported code differs from the raw value: unsupported is read from "HISTORY_UNSUPPORTED"
  // but reported under another text, so the two functions are not interchangeable.
  EXPECT_EQ(reasonCode(NoteHistoryComparisonReason::unsupported),
            "NOTE_HISTORY_REMOTE_UNSUPPORTED");
  EXPECT_EQ(noteHistoryComparisonReason("HISTORY_UNSUPPORTED"),
            NoteHistoryComparisonReason::unsupported);
  EXPECT_EQ(noteHistoryComparisonReason("history_conflict"), std::nullopt);

  const NoteHistoryInitializationObservation ready("READY", "EDITOR.READY.TIMEOUT");
  EXPECT_EQ(ready.code, "EDITOR.READY.TIMEOUT");
  EXPECT_EQ(ready.message(), "本文の初期化段階: READY（確認コード: EDITOR.READY.TIMEOUT）");
  // A code is kept only when it names the same stage as the first argument; READY with an APPLIED
  // code keeps the stage and drops the code.
  const NoteHistoryInitializationObservation mismatch("READY", "EDITOR.APPLIED.TIMEOUT");
  EXPECT_EQ(mismatch.code, std::nullopt);
  // An unknown stage loses its code even though the two texts agree, and the message then says
  // that the cause is unconfirmed.
  const NoteHistoryInitializationObservation unknown("LOADING", "EDITOR.LOADING.TIMEOUT");
  EXPECT_EQ(unknown.stage, NoteHistoryInitializationStage::unconfirmed);
  EXPECT_EQ(unknown.code, std::nullopt);
  EXPECT_EQ(unknown.message(), "本文の初期化段階: UNCONFIRMED。原因は確認できていません。");
  // A matching stage is not enough: the ending "OTHER" also makes the code drop out.
  EXPECT_EQ(NoteHistoryInitializationObservation("APPLIED", "EDITOR.APPLIED.OTHER").code,
            std::nullopt);
}

// The editor's stage texts read as their stage and are written back as they
// came; anything else, near misses included, is unconfirmed, which is
// written as "UNCONFIRMED".
TEST(NoteHistoryInitializationStage, TheEditorsTextsReadAsStagesAndEverythingElseAsUnconfirmed) {
  using Stage = NoteHistoryInitializationStage;
  const struct {
    const char* text;
    Stage stage;
  } known[] = {{"STARTING", Stage::starting},
               {"NAVIGATION_FINISHED", Stage::navigationFinished},
               {"READY", Stage::ready},
               {"APPLIED", Stage::applied}};
  for (const auto& c : known) {
    EXPECT_EQ(initializationStageFromWire(c.text), c.stage) << c.text;
    EXPECT_EQ(wireName(c.stage), c.text);
  }
  // Matching is exact, with no trimming and no change of letter case, so a trailing space or line
  // feed is enough to lose the stage.
  for (const char* text : {"", "ready", "READY ", "LOADING", "UNCONFIRMED", "APPLIED\n"})
    EXPECT_EQ(initializationStageFromWire(text), Stage::unconfirmed) << text;
  EXPECT_EQ(wireName(Stage::unconfirmed), "UNCONFIRMED");
}

}  // namespace
}  // namespace norvale
