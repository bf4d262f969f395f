/*
 * Checks the search and sharing rules together with the capture predicates and the session
 * records. Most tests begin with input that passes and then change one value, so a failure points
 * to the condition that broke. The JSON cases also use values of the wrong type, such as "true" or
 * 1 where a boolean is expected, to pin that these are not converted.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/lifecycle/SearchEntryRules.h"
#include "app/lifecycle/SharedOperations.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/DelegateRecords.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(SharedOperations, ChatRecordingNotes) {
  const json notes = {{"phase", "READY"}, {"canGenerate", true}};
  const json projection = {{"detailsOpen", false}, {"notes", notes}};
  EXPECT_EQ(chatRecordingNotes(projection, true), notes);
  // The same projection that has just yielded its notes yields none once the footer flag is false.
  EXPECT_EQ(chatRecordingNotes(projection, false), std::nullopt);
  EXPECT_EQ(chatRecordingNotes({{"detailsOpen", true}, {"notes", notes}}, true), std::nullopt);
  EXPECT_EQ(chatRecordingNotes({{"notes", "x"}}, true), std::nullopt);
  EXPECT_EQ(chatRecordingNotes(json::object(), true), std::nullopt);
}

TEST(SharedOperations, SharingPermissionCheck) {
  const json meeting = {{"id", "m"}, {"can_manage", true}};
  // Builds a fresh set of inputs that passes every check. The pointer refers to the local meeting
  // above, so these inputs must not outlive the test body.
  const auto granted = [&] {
    SharingPermissionInputs in;
    in.capturedClientAlive = true;
    in.currentClient = 7;
    in.capturedClient = 7;
    in.sharingInstance = "i";
    in.capturedInstance = "i";
    in.sharingMeetingID = "m";
    in.capturedMeetingID = "m";
    in.requestGeneration = 3;
    in.capturedGeneration = 3;
    in.meeting = &meeting;
    in.sessionUsable = true;
    return in;
  };
  EXPECT_TRUE(sharingMayAct(granted()));
  // The id still matches here, so the refusal comes from "can_manage" being a string. The next
  // value is the reverse: it may be managed, but its id is "n" and not "m".
  const json readOnly = {{"id", "m"}, {"can_manage", "true"}};
  const json other = {{"id", "n"}, {"can_manage", true}};
  // Each entry spoils one thing in the granted inputs. The two that swap the meeting capture by
  // reference, since they store the address of a local value.
  const std::vector<std::pair<const char*, std::function<void(SharingPermissionInputs&)>>> denials =
      {{"client gone", [](auto& in) { in.capturedClientAlive = false; }},
       {"another client", [](auto& in) { in.currentClient = 8; }},
       {"signed out", [](auto& in) { in.currentClient.reset(); }},
       {"another presentation", [](auto& in) { in.sharingInstance = "j"; }},
       {"presentation closed", [](auto& in) { in.sharingInstance.reset(); }},
       {"generation moved", [](auto& in) { in.requestGeneration = 4; }},
       {"note cannot be managed", [&](auto& in) { in.meeting = &readOnly; }},
       {"another note open", [&](auto& in) { in.meeting = &other; }},
       {"no note", [](auto& in) { in.meeting = nullptr; }},
       {"session unusable", [](auto& in) { in.sessionUsable = false; }}};
  for (const auto& [name, deny] : denials) {
    // A new copy for each entry keeps one denial from hiding the effect of the next.
    SharingPermissionInputs in = granted();
    deny(in);
    EXPECT_FALSE(sharingMayAct(in)) << name;
  }
}

TEST(SearchEntryRules, KeyEligibilityQueryAndReset) {
  EXPECT_EQ(searchBindingKey(12, "w", HomeListView::all, 3, 4), "12:w:ALL:3:4");
  const std::string workspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_TRUE(searchEligible(true, ShellScreen::list, HomeListView::all, true, workspace));
  EXPECT_TRUE(searchEligible(true, ShellScreen::search, HomeListView::mine, true, workspace));
  EXPECT_FALSE(searchEligible(true, ShellScreen::list, HomeListView::trash, true, workspace));
  EXPECT_FALSE(searchEligible(true, ShellScreen::note, HomeListView::all, true, workspace));
  EXPECT_FALSE(searchEligible(false, ShellScreen::list, HomeListView::all, true, workspace));
  EXPECT_FALSE(searchEligible(true, ShellScreen::list, HomeListView::all, false, workspace));
  // An empty workspace fails because it does not parse as a UUID.
  EXPECT_FALSE(searchEligible(true, ShellScreen::list, HomeListView::all, true, ""));

  std::string thousand;
  // This character takes three bytes in UTF-8, so the text is 3000 bytes long yet exactly at the
  // limit of 1000 scalars. The added "a" makes 1001.
  for (int i = 0; i < 1000; ++i) thousand += "検";
  EXPECT_TRUE(acceptableSearchQuery(thousand));
  EXPECT_FALSE(acceptableSearchQuery(thousand + "a"));
  EXPECT_TRUE(acceptableSearchQuery("  議事録 "));
  EXPECT_FALSE(acceptableSearchQuery(" \n\u3000"));
  EXPECT_FALSE(acceptableSearchQuery(""));
  // The explicit length keeps the NUL in the string. Without it the text would end at "a" and be
  // accepted.
  EXPECT_FALSE(acceptableSearchQuery(std::string("a\0b", 3)));
  EXPECT_FALSE(acceptableSearchQuery("\xFF"));

  const SearchInputsReset reset = searchResetValues("Europe/Paris");
  EXPECT_EQ(reset.committedQuery, "");
  EXPECT_EQ(wireName(reset.filter), "ALL");
  EXPECT_EQ(reset.dateFilter, SearchDateFilter::unbounded("Europe/Paris"));
  EXPECT_EQ(reset.scope, SearchFolderScope::workspace());
  EXPECT_EQ(reset.sourceKind, SearchSourceKind::all);
  EXPECT_FALSE(reset.canReturn);
}

// Gives valid facts for an active capture that can be ended. The state in the snapshot and the
// visible state are set separately, so a test can show which of the two a predicate follows.
AudioFlowFacts flow(std::string captureState, std::string visible = "IDLE") {
  AudioFlowFacts facts;
  facts.valid = true;
  facts.snapshot = {{"captureState", captureState}, {"active", true}};
  facts.visibleCaptureState = std::move(visible);
  facts.recordingSnapshot = {{"canEnd", true}};
  return facts;
}

TEST(CapturePredicates, RequiresEnd) {
  EXPECT_FALSE(audioCaptureRequiresEnd(std::nullopt));
  // The visible state stays "IDLE" in this loop, so the snapshot's state alone must bring about
  // the answer.
  for (const char* state : {"REQUESTING_PERMISSION", "STARTING", "RECORDING", "NETWORK_WAIT",
                            "PAUSED", "FINALIZING", "STOPPING"}) {
    EXPECT_TRUE(audioCaptureRequiresEnd(flow(state))) << state;
  }
  // The lower-case "recording" is here because state names are matched with their case.
  for (const char* state : {"IDLE", "COMPLETED", "ERROR", "recording"}) {
    EXPECT_FALSE(audioCaptureRequiresEnd(flow(state))) << state;
  }
  AudioFlowFacts missing = flow("IDLE");
  missing.snapshot = json::object();
  EXPECT_FALSE(audioCaptureRequiresEnd(missing));
  // A waiting control request is enough by itself, even with an empty snapshot, but facts marked
  // invalid override it below.
  missing.pendingCaptureControl = true;
  EXPECT_TRUE(audioCaptureRequiresEnd(missing));
  missing.valid = false;
  EXPECT_FALSE(audioCaptureRequiresEnd(missing));
  AudioFlowFacts numeric = flow("IDLE");
  numeric.snapshot["captureState"] = 3;
  EXPECT_FALSE(audioCaptureRequiresEnd(numeric));
}

TEST(CapturePredicates, RendererFailureKeepsAnActiveCapture) {
  EXPECT_FALSE(captureActiveForRendererFailure(std::nullopt));
  // Here the roles are swapped: the snapshot says "IDLE" and the visible state decides.
  for (const char* visible : {"RECORDING", "NETWORK_WAIT", "PAUSED", "STOPPING", "FINALIZING"}) {
    EXPECT_TRUE(captureActiveForRendererFailure(flow("IDLE", visible))) << visible;
  }
  // Starting is not yet a capture to keep (unless a control request waits).
  EXPECT_FALSE(captureActiveForRendererFailure(flow("STARTING", "STARTING")));
  AudioFlowFacts pending = flow("STARTING", "STARTING");
  pending.pendingCaptureControl = true;
  EXPECT_TRUE(captureActiveForRendererFailure(pending));
  AudioFlowFacts inactive = flow("RECORDING", "RECORDING");
  // The string "true" does not count as active, although both states say "RECORDING".
  inactive.snapshot["active"] = "true";
  EXPECT_FALSE(captureActiveForRendererFailure(inactive));
}

TEST(CapturePredicates, NativeStop) {
  EXPECT_FALSE(nativeRecordingCanStop(std::nullopt));
  for (const char* visible : {"RECORDING", "NETWORK_WAIT", "PAUSED"}) {
    EXPECT_TRUE(nativeRecordingCanStop(flow("RECORDING", visible))) << visible;
  }
  // The snapshot says "RECORDING" throughout, so the visible state causes the refusal.
  // "FINALIZING" and "STOPPING" are captures to keep after a renderer failure, but not ones that
  // can be stopped again.
  for (const char* visible : {"STARTING", "FINALIZING", "STOPPING", "IDLE"}) {
    EXPECT_FALSE(nativeRecordingCanStop(flow("RECORDING", visible))) << visible;
  }
  AudioFlowFacts cannotEnd = flow("RECORDING", "RECORDING");
  // The number 1 is not accepted as the boolean true, and a missing "canEnd" is refused as well.
  cannotEnd.recordingSnapshot = {{"canEnd", 1}};
  EXPECT_FALSE(nativeRecordingCanStop(cannotEnd));
  cannotEnd.recordingSnapshot = json::object();
  EXPECT_FALSE(nativeRecordingCanStop(cannotEnd));
}

TEST(DelegateRecords, EqualityIsFieldByField) {
  const crypto::UUID owner = *crypto::UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  const ActivityOwner a{1, {owner, 2}, "u", "w"};
  // The parentheses around the braces are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas inside them.
  EXPECT_EQ(a, (ActivityOwner{1, {owner, 2}, "u", "w"}));
  EXPECT_NE(a, (ActivityOwner{1, {owner, 3}, "u", "w"}));
  EXPECT_NE(a, (ActivityOwner{2, {owner, 2}, "u", "w"}));
  EXPECT_NE((ConnectionBinding{1, NativeSessionLifetime{owner, 2}, "w", "u"}),
            (ConnectionBinding{1, NativeSessionLifetime{owner, 2}, "w", "x"}));

  // A withdrawn start is seen by every holder of the shared record.
  auto start = std::make_shared<AcceptedActivityStart<std::string, bool>>("token", a, true, 5);
  // Copies the pointer and not the record, so the withdrawal made through the other pointer shows
  // here.
  const auto holder = start;
  start->withdraw();
  EXPECT_FALSE(holder->allowStart);
  // Withdrawing clears the permission but leaves the generation as it was.
  EXPECT_EQ(holder->generation, 5);

  const NoteLoadOutcome failed = NoteLoadOutcome::failedWith(HTTPFailure(404));
  EXPECT_EQ(failed.kind, NoteLoadOutcome::Kind::failed);
  EXPECT_EQ(failed.failure->status(), 404);
}

}  // namespace
}  // namespace norvale
