/*
 * Runs the real meeting detection owner inside a launched test application and checks when it
 * observes, what becomes of an offer, and how a started offer ends. A scripted reader feeds it a
 * Zoom process that begins to record, a fake card delivers the button presses, and the scripted
 * owners log the closes they are asked for. Tests change one piece of application state, drain the
 * executor, then read the owner, the status line and the call log. The metadata tests play the
 * sheet's page themselves by posting messages to a fake web view. A last test uses the environment
 * alone, in an application that has no note creation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/AppMeetingActivityEnvironment.h"
#include "app/composition/NoteDocumentOwnerFactory.h"
#include "base/crypto/UUID.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/account/rules/OrdinaryNoteEntryOperation.h"
#include "features/chat/flows/ChatStateForTesting.h"
#include "features/chat/rules/ChatScope.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/chat/rules/FakeChatHost.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/meetings/activity/MeetingActivityInvitationObserver.h"
#include "features/meetings/activity/MeetingActivityInvitationPanel.h"
#include "features/meetings/glue/MeetingActivityOwner.h"
#include "features/meetings/host/MetadataHost.h"
#include "features/meetings/host/MetadataSheet.h"
#include "features/notes/glue/NoteEntryProgressForTesting.h"
#include "features/notes/glue/OrdinaryNoteCreation.h"
#include "features/recipes/flows/RecipeStateForTesting.h"
#include "features/session/client/APIClient.h"
#include "features/settings/flows/SettingsStateForTesting.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/ui/FakeMeetingInvitationPanelView.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/ui/FakePopupPanelView.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {
namespace meeting_activity_owner_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The status line is compared with this text as a whole, so a change of wording in the application
// must be repeated here. The adjacent literals join into one string.
constexpr char kContextChanged[] =
    "入力または利用条件が変わったため、録音は開始していません。入力を確定してから通常の録音開始を使"
    "って"
    "ください。（MEETING_INVITATION_CONTEXT_CHANGED）";

// Zoom idle at the first reading, recording from the second: the third
// reading offers it.
Task<MeetingActivityRead> zoomReading(int* readings) {
  // The count belongs to the caller and is reached through a pointer, so it carries on from one
  // reading to the next and a test can set it back to 0 to get the idle reading again.
  MeetingActivityProcessSample zoom;
  zoom.object = 5;
  zoom.pid = 4242;
  zoom.bundle = "us.zoom.xos";
  // The comparison uses the count before the increment: the first reading tests 0 > 0 and is idle,
  // the second tests 1 > 0 and records, as do those after it.
  zoom.input = (*readings)++ > 0;
  if (zoom.input) zoom.inputDevices = {2};
  co_return MeetingActivityRead{{zoom}, false};
}

// A launched fixture application whose meeting detection is the real owner
// over a fake card and a reader of a Zoom that starts recording; every
// other owner is scripted, and the desktop session is eligible.
class MeetingActivityOwnerTest : public ::testing::Test {
 protected:
  // Sets up the closures only; the owner is made when launch() runs makeOwners. A test that
  // launches again therefore gets a new owner over this same platform.
  MeetingActivityOwnerTest() {
    auto platform = std::make_shared<MeetingActivityPlatform>();
    platform->makeInvitationPanel = [this] {
      auto made = std::make_unique<FakeMeetingInvitationPanelView>();
      // The card belongs to whoever asked for it, and the fixture keeps a plain pointer to press
      // its buttons. Tests that launch again set the pointer to null first, because the old card
      // goes with the old application.
      view_ = made.get();
      return made;
    };
    // Readers share the fixture's count. One made later in the same test carries on counting, so
    // it meets a Zoom that is already recording unless readings_ was reset.
    platform->makeReader = [this] { return [this] { return zoomReading(&readings_); }; };
    // The script is empty because no page code runs here: postMetadata sends what the page would
    // send.
    std::ofstream(metadataRoot_.path() / "metadata.js") << "";
    platform->metadataRoot = metadataRoot_.path();
    platform->makeMetadataPanel = [](UIWindow&, WebView&) {
      return MetadataSheetPanel{std::make_unique<FakePopupPanelView>(),
                                std::make_shared<FakePaneSurface>()};
    };
    harness_.useFixtureEnvironment();
    // Reads harness_.flows when it is called, not when it is stored, so flows that are replaced
    // before a launch are the ones the new application gets.
    harness_.makeOwners = [this, platform](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      // The note entry is the real one, which lets the tests count the creation requests it sends
      // and set its progress. It is made from the scripted owners, so they have to exist first.
      owners.noteEntry = makeOrdinaryNoteCreation(delegate, owners);
      auto owner = std::make_shared<MeetingActivityOwner>(
          makeAppMeetingActivityEnvironment(delegate), platform);
      // The owners hold the object by its interface; this plain pointer keeps the concrete type
      // for the ForTesting accessors. It is stale from the moment the delegate is reset until the
      // next launch.
      owner_ = owner.get();
      owners.activity = owner;
      return owners;
    };
  }

  // Leaves the application signed in with the gate open. An ASSERT that fails in here returns from
  // this helper alone, and the calling test goes on.
  void launch() {
    harness_.launch();
    harness_.loadPage();
    run();
    AppDelegate& d = app();
    ASSERT_TRUE(accountStateOf(d).api);
    // The gate compares the followed client and lifetime with the present session, so both must
    // come from the client that launching made. The row with serial 0 further down shows a
    // mismatch closing it.
    owner_->followActivitySession(accountStateOf(d).api->serial(),
                                  accountStateOf(d).api->native().lifetimeIdentity());
    // This has to be an explicit false. An unset answer means that the session's state is unknown,
    // and the gate then stays shut.
    harness_.flows->calendarStateAnswer.calendarAvailability.sessionInactive = false;
    harness_.flows->calendarStateAnswer.calendarAvailability.locked = false;
  }
  // Drains the ready work, then accepts what was pushed to the page. Tests that depend on time
  // passing advance the executor themselves.
  void run() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }
  AppDelegate& app() { return *harness_.delegate; }
  // Opens the metadata sheet on the note of `record` and loads its page.
  void openMetadataSheet(const json& record) {
    // The note is put in place directly, without a request, so the record's id and version are
    // exactly those the test chose. It must be there before editMetadata(), which works on the
    // open note.
    noteStateOf(app()).open = OpenNote::read(record);
    owner_->editMetadata();
    run();
    harness_.executor.advance(std::chrono::milliseconds(300));  // no pill measured: default place
    ASSERT_TRUE(owner_->sheetForTesting());
    // The sheet's page is taken to be the newest web view, so no other view may be made between
    // opening the sheet and this line.
    metadataPage_ = harness_.webViews.lastView();
    metadataPage_->commitLoadForTesting(MetadataHost::kIndexURL);
    metadataPage_->finishLoadForTesting();
    // The first push (a layout check may follow it).
    const auto& calls = metadataPage_->pendingPageCalls();
    // Looked up by function name and not by position, because other calls can be waiting beside
    // the bootstrap.
    const auto bootstrap =
        std::find_if(calls.begin(), calls.end(), [](const FakeWebView::PendingCall& call) {
          return call.call.function == "norvaleMetadataBootstrap";
        });
    ASSERT_NE(bootstrap, calls.end());
    // Copied out now, since answering the call later removes it from the pending list. The nonce
    // and the panel instance in it must come back with each message the page posts.
    metadataPushed_ = bootstrap->call.arguments["value"];
    // A new page starts its own numbering; the first message posted carries 1.
    metadataSeq_ = 0;
  }
  // The sheet's page renders every push, then posts `action` against the
  // latest state; with `settle`, everything it sets off runs.
  void postMetadata(const char* action, const json& payload, bool settle = true) {
    MetadataSheet* sheet = owner_->sheetForTesting();
    // Answers from the front until none is left, which also covers calls that an answer sets off.
    // The revisions below are read after this, so the message names the latest state.
    while (!metadataPage_->pendingPageCalls().empty())
      metadataPage_->answerPageCallForTesting(0, true);
    // What ties a message to its sheet: the nonce and panel instance from the bootstrap, a rising
    // number and both current revisions. After READY with 1, SAVE_ATTENDEES goes out with 2.
    const json envelope = {{"protocol_version", 1},
                           {"nonce", metadataPushed_["nonce"]},
                           {"seq", ++metadataSeq_},
                           {"panel_instance", metadataPushed_["panelInstance"]},
                           {"state_revision", sheet->hostForTesting()->revision()},
                           {"fields_revision", sheet->fieldsRevision()},
                           {"action", action},
                           {"payload", payload}};
    metadataPage_->postMessageForTesting("metadata", envelope.dump());
    if (settle) run();
  }
  // The shell page answers its pending document modality requests.
  void answerModality(bool confirmed) {
    FakeWebView* view = harness_.kit.shellView();
    // Starts over from the first call after each answer, because the answer and the work it
    // releases change the list and make the index and the reference stale. With a modality request
    // at index 1, that one is answered and the search begins again at 0. Without a shell view
    // nothing happens.
    for (bool found = true; view != nullptr && found;) {
      found = false;
      const auto& calls = view->pendingPageCalls();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].call.body.find("norvaleDocumentModality") == std::string::npos) continue;
        view->answerPageCallForTesting(i, confirmed);
        harness_.executor.runUntilIdle();
        found = true;
        break;
      }
    }
  }
  // Every POST /v1/meetings; the service is unavailable.
  void countCreations() {
    // The request is counted before it is refused, so creations_ tells how many creations were
    // attempted, not how many notes exist. Requests of other kinds get the same 503.
    harness_.http.setHandler([this](const HTTPRequest& request) {
      if (request.method == "POST" && request.url.ends_with("/v1/meetings")) ++creations_;
      FakeHTTPTransport::Reply reply;
      reply.status = 503;
      return reply;
    });
  }
  // The position of `name` in the scripted owners' call log, or -1.
  long at(const std::string& name) const {
    // Finds the first call of that name. Comparing two positions compares first occurrences, and a
    // name that was logged repeatedly needs a search from the end for its last one.
    const auto& calls = harness_.flows->calls;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == name) return static_cast<long>(i);
    return -1;
  }
  // Host and conversation are set separately, so that a test can take the conversation away again
  // and leave a pane without one.
  void showChat(nlohmann::json state) {
    chatHost_ = std::make_shared<FakeChatHost>(harness_.executor);
    chatFlow_ = std::make_shared<FakeChatCoordinator>(ChatScope::mine(), ChatResume{},
                                                      ChatCoordinatorClosures{});
    chatFlow_->state = std::move(state);
    harness_.flows->shownChatHost = chatHost_;
    harness_.flows->shownChatCoordinator = chatFlow_;
  }
  // False as well while no observer has been made, so a test need not tell the two apart.
  bool observing() {
    return owner_->observerForTesting() && owner_->observerForTesting()->observing();
  }
  // Observes until the card shows the offer.
  void offerShown() {
    // Observation is checked before the wait, so a shut gate fails here and is not mistaken for an
    // offer that never came. The wait covers the readings needed, and view_ stays null until a
    // card is made.
    owner_->updateMeetingActivityObservation();
    ASSERT_TRUE(observing());
    ASSERT_TRUE(harness_.executor.runUntil([&] { return view_ && view_->shown(); }, 10s));
  }

  // Declared before the harness: members are destroyed in reverse order, so the directory is
  // removed after the application that uses it is gone.
  files::TemporaryDirectoryForTesting metadataRoot_;
  AppHarness harness_;
  std::shared_ptr<FakeChatHost> chatHost_;
  std::shared_ptr<FakeChatCoordinator> chatFlow_;
  int creations_ = 0;
  // These three pointers own nothing. They follow objects held by the launched application and are
  // set again by the next launch, card or sheet.
  MeetingActivityOwner* owner_ = nullptr;
  FakeMeetingInvitationPanelView* view_ = nullptr;
  FakeWebView* metadataPage_ = nullptr;
  json metadataPushed_;
  std::int64_t metadataSeq_ = 0;
  int readings_ = 0;
};

// Closes the gate one condition at a time and opens it again. Since observation returns after each
// row is cleared, a row cannot pass merely because an earlier one still holds the gate shut.
TEST_F(MeetingActivityOwnerTest, ObservesOnlyWhileEveryConditionOfTheGateHolds) {
  launch();
  struct Row {
    const char* name;
    // Both closures get the application and the scripted owners, because some conditions live in
    // real state and others are scripted answers. Whatever set changes, clear must undo, or the
    // rows after it fail.
    std::function<void(AppDelegate&, ScriptedFlows&)> set;
    std::function<void(AppDelegate&, ScriptedFlows&)> clear;
  };
  const auto stored = [](AppDelegate& d, json value) {
    d.services().userDefaults->setValue(LocalSettingsPreferences::meetingActivityKey, value);
  };
  // Removing the value is enough to switch offers back on, as nothing stored counts as enabled.
  const auto unstore = [](AppDelegate& d, ScriptedFlows&) {
    d.services().userDefaults->removeValue(LocalSettingsPreferences::meetingActivityKey);
  };
  const Row rows[] = {
      {"settings open",
       [](AppDelegate& d, ScriptedFlows&) {
         settingsStateForTesting(*d.owners().settings).settingsOpen = true;
       },
       [](AppDelegate& d, ScriptedFlows&) {
         settingsStateForTesting(*d.owners().settings).settingsOpen = false;
       }},
      {"offers switched off",
       [&](AppDelegate& d, ScriptedFlows&) {
         stored(d, {{"schema_version", 1}, {"enabled", false}, {"disabled_kinds", json::array()}});
       },
       unstore},
      {"a newer stored schema",
       [&](AppDelegate& d, ScriptedFlows&) {
         // Enabled is true here, so the refusal can come only from the schema version.
         stored(d, {{"schema_version", 2}, {"enabled", true}, {"disabled_kinds", json::array()}});
       },
       unstore},
      {"the last save failed",
       [](AppDelegate& d, ScriptedFlows&) {
         // Nothing is stored in this row, which would allow offers; the failed save alone
         // withholds them.
         settingsStateForTesting(*d.owners().settings).localSettings.meetingActivityWriteFailed =
             true;
       },
       [](AppDelegate& d, ScriptedFlows&) {
         settingsStateForTesting(*d.owners().settings).localSettings.meetingActivityWriteFailed =
             false;
       }},
      {"another session client",
       [](AppDelegate& d, ScriptedFlows&) {
         // The lifetime is the right one and just the client serial differs, which shows that a
         // matching lifetime is not enough.
         d.owners().activity->followActivitySession(
             0, accountStateOf(d).api->native().lifetimeIdentity());
       },
       [](AppDelegate& d, ScriptedFlows&) {
         d.owners().activity->followActivitySession(
             accountStateOf(d).api->serial(), accountStateOf(d).api->native().lifetimeIdentity());
       }},
      {"a note entry runs",
       [](AppDelegate& d, ScriptedFlows&) {
         noteEntryProgressForTesting(*d.owners().noteEntry).meetingEntryRunning = true;
       },
       [](AppDelegate& d, ScriptedFlows&) {
         noteEntryProgressForTesting(*d.owners().noteEntry).meetingEntryRunning = false;
       }},
      {"an entry may be resumed",
       [](AppDelegate& d, ScriptedFlows&) {
         // No entry is running in this row. An entry that could still be resumed holds offers back
         // all the same.
         noteEntryProgressForTesting(*d.owners().noteEntry).pendingNoteCanReconcile = true;
       },
       [](AppDelegate& d, ScriptedFlows&) {
         noteEntryProgressForTesting(*d.owners().noteEntry).pendingNoteCanReconcile = false;
       }},
      {"a recording start is pending",
       [](AppDelegate&, ScriptedFlows& f) { f.recordingStateAnswer.audioStartIntent = "x"; },
       [](AppDelegate&, ScriptedFlows& f) { f.recordingStateAnswer.audioStartIntent.reset(); }},
      {"a document transition",
       [](AppDelegate& d, ScriptedFlows&) { d.windows().documentTransition = "t"; },
       [](AppDelegate& d, ScriptedFlows&) { d.windows().documentTransition.reset(); }},
      {"a folder pane that cannot be left",
       [](AppDelegate&, ScriptedFlows& f) { f.folderPaneLeaves = false; },
       [](AppDelegate&, ScriptedFlows& f) { f.folderPaneLeaves = true; }},
      {"a recipe panel", [](AppDelegate&, ScriptedFlows& f) { f.recipePanel = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.recipePanel = false; }},
      {"the summary menu", [](AppDelegate&, ScriptedFlows& f) { f.summaryMenu = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.summaryMenu = false; }},
      {"the folder navigation popup",
       [](AppDelegate&, ScriptedFlows& f) { f.folderNavigationPopup = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.folderNavigationPopup = false; }},
      {"a folder entry",
       [](AppDelegate& d, ScriptedFlows&) { d.owners().folders->setFolderEntryPending("f"); },
       [](AppDelegate& d, ScriptedFlows&) {
         d.owners().folders->setFolderEntryPending(std::nullopt);
       }},
      {"a selected-notes chat entry",
       [](AppDelegate& d, ScriptedFlows&) {
         chatStateForTesting(*d.owners().chat).selectedChatEntryPending = "c";
       },
       [](AppDelegate& d, ScriptedFlows&) {
         chatStateForTesting(*d.owners().chat).selectedChatEntryPending.reset();
       }},
      {"a note's folders opening",
       [](AppDelegate& d, ScriptedFlows&) {
         homeStateForTesting(*d.owners().home).noteFolderOpening = "n";
       },
       [](AppDelegate& d, ScriptedFlows&) {
         homeStateForTesting(*d.owners().home).noteFolderOpening.reset();
       }},
      {"a note folder action",
       [](AppDelegate&, ScriptedFlows& f) { f.noteFolderActionOpen = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.noteFolderActionOpen = false; }},
      {"a note trash action", [](AppDelegate&, ScriptedFlows& f) { f.trashActionOpen = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.trashActionOpen = false; }},
      {"a meeting reminder on screen",
       [](AppDelegate&, ScriptedFlows& f) { f.reminderOnScreen = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.reminderOnScreen = false; }},
      {"a locked screen",
       [](AppDelegate&, ScriptedFlows& f) {
         f.calendarStateAnswer.calendarAvailability.locked = true;
       },
       [](AppDelegate&, ScriptedFlows& f) {
         f.calendarStateAnswer.calendarAvailability.locked = false;
       }},
      {"no logind answer",
       [](AppDelegate&, ScriptedFlows& f) {
         // Not the same as an inactive session: the answer is missing, and a missing answer is
         // treated as not eligible.
         f.calendarStateAnswer.calendarAvailability.sessionInactive.reset();
       },
       [](AppDelegate&, ScriptedFlows& f) {
         f.calendarStateAnswer.calendarAvailability.sessionInactive = false;
       }},
      {"the terminating application",
       [](AppDelegate& d, ScriptedFlows&) { d.launch().terminating = true; },
       [](AppDelegate& d, ScriptedFlows&) { d.launch().terminating = false; }},
  };
  // Nothing stored: offers are on with no kind disabled.
  owner_->updateMeetingActivityObservation();
  ASSERT_TRUE(observing());
  for (const Row& row : rows) {
    row.set(app(), *harness_.flows);
    // Called directly, so the gate is judged at once and the test need not wait for the next tick.
    owner_->updateMeetingActivityObservation();
    EXPECT_FALSE(observing()) << row.name;
    // The observed owner has to go together with the observer, so that no session stays recorded
    // as observed while nothing runs.
    EXPECT_FALSE(owner_->observedOwnerForTesting()) << row.name;
    row.clear(app(), *harness_.flows);
    owner_->updateMeetingActivityObservation();
    EXPECT_TRUE(observing()) << row.name << " cleared";
  }
}

TEST_F(MeetingActivityOwnerTest, RetiringDropsAResumableNoteEntrySoItHoldsBackNoLaterOffer) {
  launch();
  // A reference into the real note entry, so the checks below see what retiring did to it.
  OrdinaryNoteEntryProgress& entry = noteEntryProgressForTesting(*app().owners().noteEntry);
  entry.pendingNoteEntry = std::make_shared<OrdinaryNoteEntryOperation>(
      crypto::UUID::random(), "key", json{{"title", "t"}}, 1);
  entry.pendingNoteGeneration = 1;
  entry.pendingNoteCanReconcile = true;
  owner_->updateMeetingActivityObservation();
  // Shows that the entry does hold back observation; without this the final check would prove
  // nothing about retiring.
  ASSERT_FALSE(observing());

  // The operation, its generation and the resumable flag describe one entry and must be dropped
  // together. The flag left behind alone would keep the gate shut.
  owner_->retireMeetingActivityOwner();
  EXPECT_FALSE(entry.pendingNoteEntry);
  EXPECT_FALSE(entry.pendingNoteGeneration);
  EXPECT_FALSE(entry.pendingNoteCanReconcile);
  // No session is followed anew before this call: retiring leaves the followed session in place,
  // and observation can resume.
  owner_->updateMeetingActivityObservation();
  EXPECT_TRUE(observing());
}

TEST_F(MeetingActivityOwnerTest, ShowsTheOfferAtTheTopRightUntilAReminderTakesTheCorner) {
  launch();
  offerShown();
  // The card reaches from 904 to 904 + 360 = 1264 across and from 16 to 16 + 72 = 88 down.
  EXPECT_EQ(view_->cards.back().frame, (UIRect{904, 16, 360, 72}));
  ASSERT_TRUE(owner_->observerForTesting()->invitation());
  // An unchanged tick leaves the running observer alone: a restart would
  // withdraw the offer.
  owner_->updateMeetingActivityObservation();
  EXPECT_TRUE(view_->shown());
  // A meeting reminder takes the corner: the offer goes.
  owner_->activityReminderShown();
  // The observer is still there and has lost its offer, which is why the next line can ask it.
  EXPECT_FALSE(view_->shown());
  EXPECT_FALSE(owner_->observerForTesting()->invitation());
  // Longer than the thirty seconds an offer lasts, so the silence is not just one offer's lifetime
  // running out.
  harness_.executor.advance(31s);  // Zoom stays the same process: no second offer
  EXPECT_FALSE(view_->shown());
}

TEST_F(MeetingActivityOwnerTest, TheCloseButtonWithdrawsTheOffer) {
  launch();
  offerShown();
  view_->pressClose();
  EXPECT_FALSE(owner_->observerForTesting()->invitation());
  EXPECT_FALSE(view_->shown());
  // Closing declines the offer; no start may be left behind, since an accepted start would keep
  // observation off.
  EXPECT_FALSE(owner_->acceptedForTesting());
  // The same Zoom is not offered again while it keeps recording.
  harness_.executor.advance(10s);
  EXPECT_FALSE(view_->shown());
}

TEST_F(MeetingActivityOwnerTest, AnOfferUnansweredForThirtySecondsGoesAndCannotBeStarted) {
  launch();
  offerShown();
  // Counted from the moment the card appeared, where offerShown() stops. The offer must be gone at
  // thirty seconds, not some time after.
  harness_.executor.advance(30s);
  EXPECT_FALSE(view_->shown());
  EXPECT_FALSE(owner_->observerForTesting()->invitation());
  // The fake still delivers a press from the hidden card. Its offer is no longer the current one,
  // so nothing is accepted.
  view_->pressStart();
  EXPECT_FALSE(owner_->acceptedForTesting());
}

TEST_F(MeetingActivityOwnerTest, AStartThatCannotClearTheScreenSaysSoUnlessSettingsOpened) {
  struct Case {
    const char* name;
    bool settingsOpened;
    const char* notice;  // none: the status line is left alone
  };
  // A recipe panel stops the start in both cases. With the settings open too, the start ends just
  // the same but the status line is not written.
  const Case cases[] = {
      {"a recipe panel opened", false, kContextChanged},
      {"the settings opened as well", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old application goes first, while the flows it uses still exist. The new flows must be
    // in place before launch(), which builds the owners from them, and they bring an empty call
    // log.
    harness_.delegate.reset();
    harness_.flows = std::make_shared<ScriptedFlows>();
    // Gives the new application an idle Zoom first; with the old count it would find it recording
    // from its first reading.
    readings_ = 0;
    view_ = nullptr;
    launch();
    offerShown();
    // Emptied so that an empty status afterwards means that nothing was written.
    noteStateOf(app()).setStatus("");
    // The press records the accepted start and hides the card at once. The entry itself waits for
    // the executor, which leaves room to change the state before run().
    view_->pressStart();
    EXPECT_FALSE(view_->shown());
    ASSERT_TRUE(owner_->acceptedForTesting());
    // Before the entry runs, a recipe panel opens.
    harness_.flows->recipePanel = true;
    settingsStateForTesting(*app().owners().settings).settingsOpen = c.settingsOpened;
    run();
    EXPECT_FALSE(owner_->acceptedForTesting());
    EXPECT_EQ(noteStateOf(app()).status(), c.notice ? c.notice : "");
    // The refusal comes before anything is closed, so the user's chat is untouched.
    EXPECT_EQ(harness_.flows->count("closeChat"), 0u);
  }
}

TEST_F(MeetingActivityOwnerTest, AStartIsRefusedWhileSomethingOpenMustStay) {
  struct Case {
    const char* name;
    std::function<void(AppDelegate&, ScriptedFlows&)> set;
    // The scripted owner's close that was asked, if any, and its answer.
    const char* asked;
    // Null where no exit is asked for or the exit does not start: there is then no completion to
    // call.
    std::function<void(ScriptedFlows&)> answer;
  };
  const Case cases[] = {
      {"a folder entry",
       [](AppDelegate& d, ScriptedFlows&) { d.owners().folders->setFolderEntryPending("f"); },
       nullptr, nullptr},
      {"a folder pane that cannot be left",
       [](AppDelegate&, ScriptedFlows& f) { f.folderPaneLeaves = false; }, nullptr, nullptr},
      {"a recipe result opening",
       [](AppDelegate& d, ScriptedFlows&) {
         recipeStateForTesting(*d.owners().recipes).recipeResultOpening = "r";
       },
       nullptr, nullptr},
      {"a recipe entry",
       [](AppDelegate& d, ScriptedFlows&) {
         recipeStateForTesting(*d.owners().recipes).recipeEntryPending = "r";
       },
       nullptr, nullptr},
      {"a recipe editor whose exit cannot start",
       [](AppDelegate&, ScriptedFlows& f) {
         f.recipeEditor = true;
         // The request is logged but no exit begins, so the start has to end on the refusal itself
         // instead of waiting for a completion.
         f.exitStarts = false;
       },
       "requestRecipeEditorExit", nullptr},
      {"a recipe editor that stays open",
       [](AppDelegate&, ScriptedFlows& f) { f.recipeEditor = true; }, "requestRecipeEditorExit",
       [](ScriptedFlows& f) { f.recipeExitCompletion(false); }},
      {"a template editor that stays open",
       [](AppDelegate&, ScriptedFlows& f) { f.templateEditor = true; }, "requestTemplateExit",
       [](ScriptedFlows& f) { f.templateExitCompletion(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.delegate.reset();
    harness_.flows = std::make_shared<ScriptedFlows>();
    readings_ = 0;
    creations_ = 0;
    view_ = nullptr;
    countCreations();
    launch();
    offerShown();
    noteStateOf(app()).setStatus("");
    view_->pressStart();
    // Set after the press, because several of these conditions would shut the gate and no offer
    // would appear. This is the case of something opening between the click and the entry.
    c.set(app(), *harness_.flows);
    run();
    if (c.answer) {
      // The completion exists only once the first run() has brought the entry to the exit request.
      // False means that the editor stayed open.
      c.answer(*harness_.flows);
      run();
    }
    // Lets a start that wrongly went on get past the shell page, so that the checks below would
    // catch it instead of finding it stuck there.
    answerModality(true);
    EXPECT_FALSE(owner_->acceptedForTesting());
    EXPECT_EQ(noteStateOf(app()).status(), kContextChanged);
    EXPECT_EQ(creations_, 0);
    EXPECT_EQ(at("closeChat"), -1);
    if (c.asked) EXPECT_GE(at(c.asked), 0);
    EXPECT_EQ(at("finishCloseAudio"), -1);
    // The settlement mark must be taken back on refusal too, or the application would go on
    // believing that an entry is clearing the screen.
    EXPECT_FALSE(owner_->meetingEntrySettling());
  }
}

TEST_F(MeetingActivityOwnerTest, AStartClosesTheEditorsHoldsTheChatThenGivesItBackInOrder) {
  countCreations();
  launch();
  offerShown();
  // Shown after the offer and before the press, so the entry finds a conversation whose draft has
  // to be kept.
  showChat({{"epoch", 1}, {"draftRevision", 4}});
  view_->pressStart();
  // The editors opened while the card was shown.
  harness_.flows->recipeEditor = true;
  harness_.flows->templateEditor = true;
  run();
  // The recipe editor is asked to close first and the entry waits for it.
  ASSERT_GE(at("requestRecipeEditorExit"), 0);
  // The exits run one after the other: the template editor is left alone until the recipe editor
  // has reported its own.
  EXPECT_EQ(at("requestTemplateExit"), -1);
  // The flag drops before the completion runs, so the resumed entry finds the editor gone whenever
  // it looks again.
  harness_.flows->recipeEditor = false;
  harness_.flows->recipeExitCompletion(true);
  run();
  ASSERT_GE(at("requestTemplateExit"), 0);
  harness_.flows->templateEditor = false;
  harness_.flows->templateExitCompletion(true);
  run();
  EXPECT_GE(at("finishCloseAudio"), 0);
  // Off a note the shell page is held still, then the chat hands over its
  // draft.
  EXPECT_TRUE(owner_->meetingEntrySettling());
  // The chat cannot close yet: the shell page has not confirmed that it is still.
  EXPECT_EQ(at("closeChat"), -1);
  answerModality(true);
  run();
  // The hold is the first thing asked of the chat page; closing before it could lose the draft.
  ASSERT_EQ(chatHost_->calls.front(), "prepareNavigation");
  // Chat and recording panel close, then the hold is given back and the
  // documents' modality recomputed; then the note is made.
  ASSERT_GE(at("closeChat"), 0);
  EXPECT_LT(at("finishCloseAudio"), at("closeChat"));
  EXPECT_LT(at("closeChat"), at("closeAudio"));
  const auto& calls = harness_.flows->calls;
  // Index of the last such call. The base of a reverse iterator lies one past the element found:
  // for a match at index 3 it is at 4, and 4 - 1 gives 3. Without a match the result is -1 and the
  // next check fails.
  const long lastSync = static_cast<long>(
      std::find(calls.rbegin(), calls.rend(), "synchronizeDocumentModality").base() -
      calls.begin() - 1);
  EXPECT_GT(lastSync, at("closeAudio"));
  EXPECT_NE(std::find(chatHost_->calls.begin(), chatHost_->calls.end(), "releaseNavigation"),
            chatHost_->calls.end());
  // The draft has reached the conversation, which outlives the closed pane.
  EXPECT_EQ(chatFlow_->kept.draft, "下書き");
  EXPECT_FALSE(owner_->meetingEntrySettling());
  // One request even though the service answered 503: the failed creation is not repeated while
  // the test runs.
  EXPECT_EQ(creations_, 1);
}

TEST_F(MeetingActivityOwnerTest, AStartStoppedWhileHoldingGivesEverythingBack) {
  struct Case {
    const char* name;
    bool chatPane;
    bool chatFlow;
    FakeChatHost::Answer answer;
    bool shellConfirms;
  };
  // The three cases stop at different holds: the chat page stays silent, the pane has no
  // conversation to take the draft, and the shell page answers no. All must leave the chat open
  // and make no note.
  const Case cases[] = {
      {"the chat page never answers", true, true, FakeChatHost::Answer::never, true},
      {"a chat pane without its conversation", true, false, FakeChatHost::Answer::atOnce, true},
      {"the shell page does not go still", false, false, FakeChatHost::Answer::atOnce, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.delegate.reset();
    harness_.flows = std::make_shared<ScriptedFlows>();
    readings_ = 0;
    creations_ = 0;
    view_ = nullptr;
    countCreations();
    launch();
    offerShown();
    if (c.chatPane) {
      showChat({{"epoch", 1}});
      chatHost_->answer = c.answer;
      // Taken away after showChat() has set both, leaving the host alone.
      if (!c.chatFlow) harness_.flows->shownChatCoordinator.reset();
    }
    noteStateOf(app()).setStatus("");
    view_->pressStart();
    run();
    answerModality(c.shellConfirms);
    harness_.executor.advance(std::chrono::milliseconds(600));  // the chat's hold runs out
    run();
    EXPECT_FALSE(owner_->acceptedForTesting());
    EXPECT_EQ(noteStateOf(app()).status(), kContextChanged);
    EXPECT_EQ(at("closeChat"), -1);
    EXPECT_EQ(creations_, 0);
    // The modality is recomputed on the failing path as well, so the shell page does not stay held
    // still.
    EXPECT_GE(at("synchronizeDocumentModality"), 0);
    EXPECT_FALSE(owner_->meetingEntrySettling());
    // A release is expected just where the chat page was held for a conversation, even though it
    // never answered.
    if (c.chatPane && c.chatFlow)
      EXPECT_NE(std::find(chatHost_->calls.begin(), chatHost_->calls.end(), "releaseNavigation"),
                chatHost_->calls.end());
  }
}

TEST_F(MeetingActivityOwnerTest, AStartWithdrawnBeforeItRunsMakesNoNote) {
  // Collects the address of any POST, not just note creations, so a start that sent something else
  // would show as well.
  std::vector<std::string> posts;
  harness_.http.setHandler([&](const HTTPRequest& request) {
    if (request.method == "POST") posts.push_back(request.url);
    FakeHTTPTransport::Reply reply;
    reply.status = 503;
    return reply;
  });
  launch();
  offerShown();
  noteStateOf(app()).setStatus("");
  view_->pressStart();
  ASSERT_TRUE(owner_->acceptedForTesting());
  // Observation stays off while the start exists.
  EXPECT_FALSE(observing());
  // A tick must not bring back the observer while a start is accepted, or a second offer could
  // appear beside it.
  owner_->updateMeetingActivityObservation();
  EXPECT_FALSE(observing());
  // The desktop session changes before the entry resumes.
  owner_->activityAvailabilityChanged();
  EXPECT_FALSE(owner_->acceptedForTesting());
  // The entry was queued by the press and resumes here. It finds its start gone and ends without a
  // request.
  run();
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(noteStateOf(app()).status(), "");
  // A second click on the gone card reports nothing.
  view_->pressStart();
  EXPECT_FALSE(owner_->acceptedForTesting());
}

// The open note and the replies meant for it share this id; the reply that must be rejected
// carries another.
constexpr char kMetadataMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One shape serves both as the open note and as the service's reply. The tests open version 3 and
// reply with version 4, as a successful save would.
json metadataRecord(const char* id, std::int64_t version) {
  return json{{"id", id},
              {"version", version},
              {"can_manage", true},
              {"title", "定例"},
              {"timezone", "Asia/Tokyo"},
              {"occurred_at", "2026-05-01T09:00:00+09:00"},
              {"participant_labels", json::array({"佐藤"})}};
}

TEST_F(MeetingActivityOwnerTest, AMetadataReplyOfAnotherMeetingStaysOutOfTheNote) {
  struct Case {
    const char* name;
    json reply;
    MetadataSheet::Phase phase;
  };
  // The middle reply has the right id and a newer version but none of the fields a draft needs, so
  // a matching id alone does not let a record through.
  const Case cases[] = {
      {"another meeting's record", metadataRecord("16fd2706-8baf-433b-82eb-8c7fada847da", 4),
       MetadataSheet::Phase::error},
      {"a record that is no draft", json{{"id", kMetadataMeeting}, {"version", 4}},
       MetadataSheet::Phase::error},
      {"the meeting's next version", metadataRecord(kMetadataMeeting, 4),
       MetadataSheet::Phase::ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.delegate.reset();
    harness_.flows = std::make_shared<ScriptedFlows>();
    // Any request gets this reply, including those made while launching, so the handler must be in
    // place first. It is replaced in each round, before the case it refers to goes out of scope.
    harness_.http.setHandler([&c](const HTTPRequest&) {
      FakeHTTPTransport::Reply reply;
      reply.body = c.reply.dump();
      return reply;
    });
    launch();
    ASSERT_NO_FATAL_FAILURE(openMetadataSheet(metadataRecord(kMetadataMeeting, 3)));
    MetadataSheet* sheet = owner_->sheetForTesting();
    // The page reports READY before it asks for anything, and the save follows as the second
    // message.
    postMetadata("READY", json::object());
    postMetadata("SAVE_ATTENDEES", {{"participantLabels", json::array({"佐藤", "田中"})}});
    // The save ends when the sheet is no longer busy, whether it succeeded or not, so the phase is
    // read after this.
    harness_.executor.runUntil([&] { return !sheet->busy(); }, std::chrono::seconds(5));
    EXPECT_EQ(sheet->phase(), c.phase);
    // Only the opened meeting's readable record reaches the note.
    EXPECT_EQ(harness_.flows->count("adoptNoteMetadata"),
              c.phase == MetadataSheet::Phase::ready ? 1u : 0u);
  }
}

// The save outlives the sheet it was made for: its reply finds the sheet
// gone and reaches nothing (under the sanitiser: nothing freed is read).
TEST_F(MeetingActivityOwnerTest, ASaveStillOnTheWayWhenTheSheetClosesLeavesTheNoteAlone) {
  int saves = 0;
  harness_.http.setHandler([this, &saves](const HTTPRequest& request) {
    // The sheet closes while its save waits for this reply.
    if (request.method == "PATCH") {
      ++saves;
      // Closes the sheet from inside the transport, after the request has left and before its
      // reply exists. That puts the close exactly between the two.
      owner_->closeMetadataSheet();
    }
    FakeHTTPTransport::Reply reply;
    reply.body = metadataRecord(kMetadataMeeting, 4).dump();
    return reply;
  });
  launch();
  ASSERT_NO_FATAL_FAILURE(openMetadataSheet(metadataRecord(kMetadataMeeting, 3)));
  postMetadata("READY", json::object());
  postMetadata("SAVE_ATTENDEES", {{"participantLabels", json::array({"佐藤", "田中"})}});
  // Shows that the save was really sent. Without it, the missing adoption below could just mean
  // that nothing was saved.
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(owner_->sheetForTesting());
  EXPECT_EQ(harness_.flows->count("adoptNoteMetadata"), 0u);
}

// A composition that makes no note creation (the stand-ins) has no entry:
// none pending or unsettled, nothing to retire or consume, and a screen
// change withdraws an accepted start since no entry is advancing.
TEST(MeetingActivityEnvironmentWithoutNoteCreation, AnswersThatNoEntryIsPendingOrRunning) {
  // Uses a harness of its own without the fixture's makeOwners, which is what leaves noteEntry
  // null.
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  ASSERT_EQ(app.owners().noteEntry, nullptr);
  std::unique_ptr<AppMeetingActivityEnvironment> environment =
      makeAppMeetingActivityEnvironment(app);
  using Start = MeetingActivityEnvironment::PendingNoteStart;
  EXPECT_EQ(environment->pendingNoteStart(), Start::missing);
  EXPECT_FALSE(environment->noteEntryUnsettled());
  // Both calls must do nothing when there is no note entry to act on; the answers after them are
  // the same as before.
  environment->forgetPendingNoteEntry();
  environment->consumePendingNoteStart();
  EXPECT_EQ(environment->pendingNoteStart(), Start::missing);
  EXPECT_FALSE(environment->noteEntryUnsettled());

  // Taken beforehand because launching may already have logged such calls; what counts is the
  // difference.
  const std::size_t withdrawn = harness.flows->count("cancelActivityStart");
  // Picks a screen other than the present one, so that this is a real change whichever screen the
  // application started on.
  app.setShellScreen(app.shellScreen() == ShellScreen::list ? ShellScreen::search
                                                            : ShellScreen::list);
  EXPECT_EQ(harness.flows->count("cancelActivityStart"), withdrawn + 1);
}

}  // namespace meeting_activity_owner_test
}  // namespace norvale
