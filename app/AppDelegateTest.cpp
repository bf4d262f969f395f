/*
 * Runs the application delegate inside a harness of fakes and checks what it changes and which
 * calls it passes on. A test prepares the environment and the fakes, calls launch() (or make() for
 * the delegate without start-up), raises an event through the fake window, page, menu or
 * application, runs the executor until idle, and then reads the delegate's state and the calls
 * counted in harness.flows. Counts add up over a whole test, so a check either expects the running
 * total or compares with a number taken just before. State written directly, such as a pending
 * flag, has no effect until something like publishShell() makes the delegate look at it again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/MainShellClient.h"
#include "app/ShellAssembly.h"
#include "app/lifecycle/MainMenuModel.h"
#include "base/async/TaskTesting.h"
#include "base/log/LogCapture.h"
#include "features/account/flows/AccountStateForTesting.h"
#include "features/chat/flows/ChatStateForTesting.h"
#include "features/local-backend/flows/LocalBackendController.h"
#include "features/recipes/flows/RecipeStateForTesting.h"
#include "features/session/client/APIClient.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/InactiveCover.h"
#include "features/shell/window/LaunchCover.h"
#include "platform/net/TransportError.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// --- shell assembly ---

TEST(ShellAssembly, TheFirstPresentationRevealsTheWindowOnce) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  // The cover has to be up and the reveal still pending at this point; otherwise the check after
  // loadPage() would not show that the page's first presentation caused it.
  ASSERT_TRUE(app.windows().launchCover);
  EXPECT_FALSE(app.probeForTesting().revealed);
  harness.loadPage();
  EXPECT_TRUE(app.probeForTesting().revealed);
  EXPECT_EQ(harness.observer.presentations, 1);
  // The cover fades out and goes; its end offers a waiting login sheet.
  const std::size_t sheets = harness.flows->count("presentLaunchSheetIfReady");
  harness.kit.launchCoverView()->completeFade();
  EXPECT_FALSE(app.windows().launchCover);
  // Compared with the count taken before the fade, because launching and loading may already have
  // made the same call.
  EXPECT_EQ(harness.flows->count("presentLaunchSheetIfReady"), sheets + 1);
  ASSERT_NE(app.assembly().shellClientForTesting(), nullptr);
  EXPECT_FALSE(app.assembly().shellClientForTesting()->revealsCover());
}

// No audio facts are set, so the failure closes the audio and empties the note screen. The next
// test sets a recording and expects the opposite of both.
TEST(ShellAssembly, RendererFailureWithoutACapture) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  // A note must be open and the generation read before the failure. Without that, an empty note
  // screen would prove nothing, and the step of exactly one, which abandons note loads in flight,
  // could not be measured.
  noteStateOf(app).open = OpenNote::read(json{{"id", "n"}});
  const std::int64_t generation = noteStateOf(app).requestGeneration;
  harness.kit.shellView()->terminateWebProcessForTesting();
  harness.executor.runUntilIdle();

  EXPECT_FALSE(app.windows().shellOperational);
  EXPECT_FALSE(app.windows().suppressShellProjection);
  EXPECT_TRUE(harness.kit.failureNoticeView().isVisible());
  EXPECT_EQ(harness.kit.failureNoticeView().text,
            "画面を読み込めませんでした。アプリを開き直してください。");
  EXPECT_FALSE(app.windows().launchCover);  // finished at once
  EXPECT_FALSE(noteStateOf(app).open);
  EXPECT_EQ(noteStateOf(app).requestGeneration, generation + 1);
  EXPECT_EQ(harness.flows->count("closeAudio"), 1u);
  EXPECT_EQ(harness.flows->count("detachFailedAudioPanel"), 0u);
  EXPECT_EQ(harness.flows->count("clearMeetingList"), 1u);
  EXPECT_EQ(harness.flows->count("updateShellFailureRecordingControls"), 1u);
  EXPECT_EQ(harness.flows->count("keepRecordingThroughShellFailure"), 0u);

  // The host stays, failed: later publications reach nothing.
  ASSERT_TRUE(app.shellForTesting());
  // The status is changed for real before publishing, so an unchanged revision means that the
  // publication was held back and not that there was nothing new to publish.
  const std::int64_t revision = harness.revision();
  noteStateOf(app).setStatus("changed");
  app.publishShell(false);
  EXPECT_EQ(harness.revision(), revision);
  // The menu's stop item falls back to the native button on the notice.
  harness.kit.failureNoticeView().setButton("録音を停止");
  harness.kit.failureNoticeView().press();
  EXPECT_EQ(harness.flows->count("handleShellFailureRecordingAction"), 1u);
}

// With a recording running, losing the page must not cost the person the capture: the audio stays
// open, its panel is detached from the failed page, and the open note is kept.
TEST(ShellAssembly, RendererFailureDuringACaptureKeepsTheRecording) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  AudioFlowFacts facts;
  facts.valid = true;
  facts.snapshot = {{"active", true}, {"captureState", "RECORDING"}};
  facts.visibleCaptureState = "RECORDING";
  harness.flows->facts = facts;
  harness.flows->audioPanel = AudioPanelView{42, AudioPanelView::Mode::recordingDetails, {}};
  // This value is expected back as shellFailureRecordingBinding, which shows that the failure
  // carries over the binding of the recording in progress.
  harness.flows->recordingStateAnswer.audioBinding = "binding";
  noteStateOf(app).open = OpenNote::read(json{{"id", "n"}});
  harness.kit.shellView()->terminateWebProcessForTesting();
  harness.executor.runUntilIdle();

  EXPECT_EQ(harness.flows->count("keepRecordingThroughShellFailure"), 1u);
  EXPECT_EQ(harness.flows->recordingStateAnswer.shellFailureRecordingBinding, "binding");
  EXPECT_EQ(harness.flows->count("detachFailedAudioPanel"), 1u);
  // Closing the audio here would end the capture, so the count must stay at zero while the detach
  // count is one.
  EXPECT_EQ(harness.flows->count("closeAudio"), 0u);
  EXPECT_TRUE(noteStateOf(app).open);
}

// Only the inactive cover depends on the preference. The monitor runs, the presented flag follows
// the overview and the note rewrite review is closed in both passes.
TEST(ShellAssembly, OverviewPresentationFollowsTheStoredPreference) {
  for (bool preference : {true, false}) {
    SCOPED_TRACE(preference);
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.make();
    // Stored between make() and launch(), so the value is in place before start-up. The pass for
    // true writes nothing and so covers the preference as it stands without a change.
    if (!preference) harness.defaults->setValue(LocalSettingsPreferences::missionControlKey, false);
    AppDelegate& app = harness.launch();
    ASSERT_TRUE(app.windows().missionControlMonitor->running());

    MissionControlMonitor::Snapshot overview;
    // The two entries belong together: process 7 is listed as the Dock, and a window of process 7
    // lies on the overview layer. The next poll reads this pair as the overview being up.
    overview.dockPIDs = {7};
    overview.windows = {{7, MissionControlMonitor::kOverviewLayer}};
    harness.kit.overview = overview;
    harness.kit.pollOverview();
    EXPECT_TRUE(app.windows().missionControlPresented);
    EXPECT_EQ(harness.kit.inactiveCoverView()->shown, preference);
    EXPECT_EQ(harness.flows->count("closeNoteRewriteReview"), 1u);

    // An empty snapshot ends the overview. The cover must be hidden afterwards under either
    // preference, even in the pass where it was never shown.
    harness.kit.overview = MissionControlMonitor::Snapshot{};
    harness.kit.pollOverview();
    EXPECT_FALSE(app.windows().missionControlPresented);
    EXPECT_FALSE(harness.kit.inactiveCoverView()->shown);
  }
}

// --- window and application events ---

TEST(WindowEvents, TheCloseButtonHidesTheWindowOnlyWhileAStatusItemIsShown) {
  // Three closes are asked for in turn: one answered with a notice, one refused silently, one
  // carried out. Each obstacle is removed before the next attempt, so a refusal can come only from
  // the obstacle under test.
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.flows->statusItemOnScreen = true;
  FakeWindow& window = harness.kit.window();

  // A capture that must be ended first: the notice instead.
  AudioFlowFacts facts;
  facts.valid = true;
  // Paused and not recording: a capture that is standing still also has to be ended before the
  // window may go.
  facts.snapshot = {{"captureState", "PAUSED"}};
  harness.flows->facts = facts;
  window.requestClose();
  EXPECT_TRUE(window.presence().visible);
  EXPECT_EQ(harness.flows->count("showAudioCloseNotice"), 1u);
  harness.flows->facts.reset();

  // A sheet blocks the close silently.
  app.showDevelopment();
  window.requestClose();
  EXPECT_TRUE(window.presence().visible);
  app.dismissAuxiliary();

  window.requestClose();
  harness.executor.runUntilIdle();
  EXPECT_FALSE(window.presence().visible);
  // The total covers all three attempts, so one means that the two refused closes stopped before
  // this step.
  EXPECT_EQ(harness.flows->count("closeSummaryMenu"), 1u);
  // Hiding is not quitting: nothing is discarded, so the discard check is not asked and the
  // application does not leave.
  EXPECT_EQ(harness.flows->count("confirmDiscard"), 0u);
  EXPECT_EQ(harness.application.leaveCount, 0);

  // Any other window may close; the main one never answers yes.
  EXPECT_TRUE(app.windowShouldClose(window.identity() + 1000));
  EXPECT_FALSE(app.windowShouldClose(window.identity()));

  // Reopening brings it back.
  EXPECT_TRUE(app.applicationShouldHandleReopen());
  EXPECT_TRUE(window.presence().visible);
}

// Without a status item nothing could bring a hidden window back, so the
// close button quits, asking what the menu's quit asks: a sheet that is up
// is closed first, as the menu's quit closes it, never a silent refusal.
TEST(WindowEvents, WithoutAStatusItemTheCloseButtonQuitsThroughTheGuard) {
  struct Case {
    const char* name;
    bool discardAgrees;  // the note screen's discard check (a recording, a draft)
    bool sheet;
    bool quits;
    // One in each row: closing a sheet first neither skips the discard check nor asks it twice. In
    // the last row the sheet goes, the check is asked once and refuses, and the application stays
    // with its window visible.
    std::size_t discardChecks;
  };
  const std::vector<Case> cases{
      {"nothing in the way", true, false, true, 1},
      {"the discard check refuses", false, false, false, 1},
      {"a sheet is closed, then the quit asks", true, true, true, 1},
      {"a sheet is closed, and the discard check refuses", false, true, false, 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    harness.flows->discardAgrees = row.discardAgrees;
    if (row.sheet) {
      app.showDevelopment();
      // Makes sure that a sheet is really up; without it the two sheet rows would only repeat the
      // first two.
      ASSERT_NE(app.windows().auxiliaryPanel, nullptr);
    }
    FakeWindow& window = harness.kit.window();
    window.requestClose();
    harness.executor.runUntilIdle();
    EXPECT_EQ(harness.flows->count("confirmDiscard"), row.discardChecks);
    EXPECT_EQ(harness.application.leaveCount, row.quits ? 1 : 0);
    // A refused quit must leave this flag down as well, not just keep the application from
    // leaving.
    EXPECT_EQ(app.launch().terminating, row.quits);
    EXPECT_EQ(app.windows().auxiliaryPanel, nullptr);
    // Never hidden: a refused quit leaves the window where it was.
    EXPECT_TRUE(window.presence().visible);
  }
}

TEST(WindowEvents, TheSelectedChatClosesBeforeTheWindowHides) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.flows->statusItemOnScreen = true;
  chatStateForTesting(*app.owners().chat).selectedChatPresented = true;
  harness.kit.window().requestClose();
  EXPECT_TRUE(harness.kit.window().presence().visible);
  // The fake keeps the continuation it was given and does not run it, so the test decides when the
  // chat has finished closing. Until then the window must stay visible.
  ASSERT_TRUE(harness.flows->selectedChatAfter);
  // The executor is not run after this call, so the window has to hide within the continuation
  // itself.
  harness.flows->selectedChatAfter();
  EXPECT_FALSE(harness.kit.window().presence().visible);
}

// A close asked for while something short-lived is on its way is not
// dropped: it is carried out once that has settled (the window hides, or,
// without a status item, the quit asks), and only then. What waits for the
// person (a sheet) refuses the close and leaves nothing waiting behind it.
TEST(WindowEvents, ACloseHeldUpForAMomentIsCarriedOutOnceItSettles) {
  struct Case {
    const char* name;
    bool statusItem;
    // Takes the delegate as an argument because each row launches its own application. settle
    // undoes exactly what holdUp did, which leaves the waiting close as the only thing left over.
    std::function<void(AppDelegate&)> holdUp;
    std::function<void(AppDelegate&)> settle;
  };
  const std::vector<Case> cases{
      {"the selected chat opening", true,
       [](AppDelegate& d) {
         chatStateForTesting(*d.owners().chat).selectedChatEntryPending = "chat";
       },
       [](AppDelegate& d) {
         chatStateForTesting(*d.owners().chat).selectedChatEntryPending.reset();
       }},
      {"the selected chat closing", true,
       [](AppDelegate& d) { chatStateForTesting(*d.owners().chat).selectedChatClosing = "chat"; },
       [](AppDelegate& d) { chatStateForTesting(*d.owners().chat).selectedChatClosing.reset(); }},
      {"the selected chat coming back, without a status item", false,
       [](AppDelegate& d) {
         chatStateForTesting(*d.owners().chat).selectedChatReturnPending = "chat";
       },
       [](AppDelegate& d) {
         chatStateForTesting(*d.owners().chat).selectedChatReturnPending.reset();
       }},
      {"a note opening", true, [](AppDelegate& d) { d.windows().documentTransition = "open"; },
       [](AppDelegate& d) { d.windows().documentTransition.reset(); }},
      {"a recipe on its way", true,
       [](AppDelegate& d) { recipeStateForTesting(*d.owners().recipes).recipeEntryPending = "r"; },
       [](AppDelegate& d) {
         recipeStateForTesting(*d.owners().recipes).recipeEntryPending.reset();
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    harness.flows->statusItemOnScreen = row.statusItem;
    FakeWindow& window = harness.kit.window();
    row.holdUp(app);
    window.requestClose();
    // Other changes while it is still on its way leave the close waiting.
    app.publishShell(false);
    // The publication just made gives the delegate an occasion to carry out the close. As the
    // hold-up is still set, neither way out may be taken: no hiding, no discard check, no leaving.
    harness.executor.runUntilIdle();
    EXPECT_TRUE(window.presence().visible);
    EXPECT_EQ(harness.flows->count("confirmDiscard"), 0u);
    EXPECT_EQ(harness.application.leaveCount, 0);

    row.settle(app);
    // settle only writes state and notifies nobody. This publication is what lets the delegate
    // notice that the hold-up is over.
    app.publishShell(false);
    harness.executor.runUntilIdle();
    if (row.statusItem) {
      EXPECT_FALSE(window.presence().visible);
      EXPECT_EQ(harness.application.leaveCount, 0);
    } else {
      EXPECT_EQ(harness.flows->count("confirmDiscard"), 1u);
      EXPECT_EQ(harness.application.leaveCount, 1);
    }
    // The row without a status item has quit by now, so there is no window to bring back.
    if (!row.statusItem) continue;
    // Carried out once: brought back, the window stays through later changes.
    app.applicationShouldHandleReopen();
    app.publishShell(false);
    harness.executor.runUntilIdle();
    EXPECT_TRUE(window.presence().visible);
    // Still one after the reopening and a further publication. A close that was remembered after
    // being carried out would hide the window again and make this two.
    EXPECT_EQ(harness.flows->count("closeSummaryMenu"), 1u);
  }
}

// Two obstacles are up at once. The opening note alone would leave the close waiting, but the
// sheet turns it into a refusal, and a refusal must not be remembered.
TEST(WindowEvents, ACloseASheetRefusedDoesNotWaitForTheSheet) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.flows->statusItemOnScreen = true;
  FakeWindow& window = harness.kit.window();
  // A note opening and a sheet: the sheet waits for the person.
  app.windows().documentTransition = "open";
  app.showDevelopment();
  window.requestClose();
  // Both obstacles are gone before the publication, so a close still waiting would hide the window
  // now and fail the checks below.
  app.windows().documentTransition.reset();
  app.dismissAuxiliary();
  app.publishShell(false);
  harness.executor.runUntilIdle();
  EXPECT_TRUE(window.presence().visible);
  EXPECT_EQ(harness.flows->count("closeSummaryMenu"), 0u);
}

// A close that waited for a note to open asks again once it has: a
// recording started meanwhile gets the recording's notice, not a hidden
// window.
TEST(WindowEvents, ACloseThatWaitedAnswersWhatIsInTheWayWhenItSettles) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.flows->statusItemOnScreen = true;
  FakeWindow& window = harness.kit.window();
  app.windows().documentTransition = "open";
  window.requestClose();
  app.windows().documentTransition.reset();
  AudioFlowFacts facts;
  facts.valid = true;
  facts.snapshot = {{"captureState", "PAUSED"}};
  // The capture appears after the note has settled but before the publication, so it is the second
  // look at the close that meets it.
  harness.flows->facts = facts;
  app.publishShell(false);
  harness.executor.runUntilIdle();
  EXPECT_TRUE(window.presence().visible);
  // When the close was first asked for no audio facts were set, so this one notice can only come
  // from the renewed attempt.
  EXPECT_EQ(harness.flows->count("showAudioCloseNotice"), 1u);
}

// The events are raised on the fake window and application, not by calling the delegate, so the
// test also shows that launching began to follow them.
TEST(WindowEvents, PresenceChangesReachTheDelegate) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  harness.launch();
  FakeWindow& window = harness.kit.window();
  WindowPresence presence = window.presence();
  presence.minimized = true;
  presence.active = false;
  window.setPresence(presence);
  EXPECT_EQ(harness.flows->count("closeNoteRewriteReview"), 1u);
  // Only the minimized field changes here and the window stays inactive, so the binding below is
  // due to the window coming back from the Dock.
  presence.minimized = false;
  window.setPresence(presence);
  EXPECT_EQ(harness.flows->count("bindNoteRewriteToCurrentChat"), 1u);
  const std::size_t sheets = harness.flows->count("presentLaunchSheetIfReady");
  presence.active = true;
  window.setPresence(presence);
  EXPECT_EQ(harness.flows->count("presentLaunchSheetIfReady"), sheets + 1);

  harness.application.setActive(false);
  harness.application.setActive(true);
  // One binding came from the window being restored and the second from the application becoming
  // active. The window becoming active in between added none.
  EXPECT_EQ(harness.flows->count("bindNoteRewriteToCurrentChat"), 2u);
}

TEST(WindowEvents, AReallyClosedWindowEmptiesTheNoteScreen) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  noteStateOf(app).open = OpenNote::read(json{{"id", "n"}});
  const std::int64_t generation = noteStateOf(app).requestGeneration;
  // Cleared so that the exact comparison below holds only the calls made by the closing and none
  // from the launch.
  harness.flows->calls.clear();
  app.windowWillClose(harness.kit.window().identity());
  EXPECT_FALSE(noteStateOf(app).open);
  EXPECT_EQ(noteStateOf(app).requestGeneration, generation + 1);
  EXPECT_FALSE(app.windows().missionControlMonitor->running());
  // Compares the whole list, so order matters as well as presence: the generation change comes
  // before the chat and the audio are closed. A step added to the closing has to be entered here
  // at its place.
  EXPECT_EQ(harness.flows->calls,
            (std::vector<std::string>{"closeMeetingGuide", "closeSummaryMenu",
                                      "presentLaunchSheetIfReady", "requestGenerationChanged",
                                      "resetSettings", "closeChat", "closeAudio"}));
}

// --- start-up glue ---

TEST(StartupGlue, ARestoredActiveClientIsAdoptedForTheConfiguredWorkspace) {
  AppHarness harness;
  harness.useProductionEnvironment();
  // Answers the readiness request that start-up sends, so that it goes on to the restored client
  // and does not stay waiting for the service.
  harness.http.setHandler([](const HTTPRequest&) {
    FakeHTTPTransport::Reply reply;
    reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
    return reply;
  });
  harness.make();
  harness.flows->onRestore = [&] {
    APIClient::Parameters parameters;
    parameters.url = "http://127.0.0.1:4317";
    parameters.userID = AppHarness::kUser;
    // Having an access value makes this client's session active, which is what leads to adoption.
    // The next test leaves it out and gets a signed-out client.
    parameters.access = "restored";
    parameters.storage = "memory";
    APIClient::Services services;
    services.session = std::make_unique<FakeHTTPTransport>();
    accountStateForTesting(*harness.flows).restoringClient =
        std::make_shared<APIClient>(parameters, std::move(services), harness.executor);
  };
  harness.launch();
  // Start-up takes the client out of this slot however the hand-off ends; the tests below expect
  // the same for a client that is closed.
  EXPECT_FALSE(harness.flows->accountState().restoringClient);
  EXPECT_EQ(harness.flows->count(std::string("adoptAuthenticatedClient ") + AppHarness::kWorkspace),
            1u);
  EXPECT_EQ(harness.flows->count("showLogin"), 0u);
}

TEST(StartupGlue, ARestoredClientWithoutASessionIsClosedAndTheLoginShown) {
  AppHarness harness;
  harness.useProductionEnvironment();
  harness.http.setHandler([](const HTTPRequest&) {
    FakeHTTPTransport::Reply reply;
    reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
    return reply;
  });
  harness.make();
  std::shared_ptr<APIClient> restored;
  harness.flows->onRestore = [&] {
    APIClient::Parameters parameters;
    parameters.url = "http://127.0.0.1:4317";
    parameters.userID = AppHarness::kUser;
    parameters.storage = "memory";
    parameters.production = true;  // no tokens: signed out
    APIClient::Services services;
    services.session = std::make_unique<FakeHTTPTransport>();
    restored = std::make_shared<APIClient>(parameters, std::move(services), harness.executor);
    accountStateForTesting(*harness.flows).restoringClient = restored;
  };
  harness.launch();
  EXPECT_FALSE(harness.flows->accountState().restoringClient);
  EXPECT_EQ(harness.flows->count("showLogin"), 1u);
  EXPECT_EQ(harness.flows->count("adoptAuthenticatedClient"), 0u);
}

// Whatever the restored client's state, start-up ends with the session
// taken or at the login sheet; a hand-off the account flows refuse closes
// the client and offers the login.
TEST(StartupGlue, ARefusedHandOffEndsAtTheLoginSheet) {
  struct Case {
    const char* name;
    // Chooses the hand-off: workspace resolution when set, adoption for the configured workspace
    // otherwise. taken is the account flows' answer to it, so the four rows cover each hand-off
    // both accepted and refused.
    bool personalDiscovery;
    bool taken;
  };
  const std::vector<Case> cases{
      {"adopted", false, true},
      {"adoption refused", false, false},
      {"workspace resolution started", true, true},
      {"workspace resolution refused", true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    AppHarness harness;
    harness.useProductionEnvironment();
    if (row.personalDiscovery)
      harness.environment = {{"NORVALE_LAUNCH_MODE", "PRODUCTION"},
                             {"NORVALE_API_URL", "https://api.example.jp"},
                             {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}};
    harness.http.setHandler([](const HTTPRequest&) {
      FakeHTTPTransport::Reply reply;
      reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
      return reply;
    });
    harness.flows->handOffTaken = row.taken;
    harness.make();
    // A reference of the test's own, so that the client's state can still be read after start-up
    // has let go of it.
    std::shared_ptr<APIClient> restored;
    harness.flows->onRestore = [&] {
      APIClient::Parameters parameters;
      parameters.url = row.personalDiscovery ? "https://api.example.jp" : "http://127.0.0.1:4317";
      parameters.userID = AppHarness::kUser;
      parameters.access = "restored";
      parameters.storage = "memory";
      APIClient::Services services;
      services.session = std::make_unique<FakeHTTPTransport>();
      restored = std::make_shared<APIClient>(parameters, std::move(services), harness.executor);
      accountStateForTesting(*harness.flows).restoringClient = restored;
    };
    harness.launch();
    ASSERT_TRUE(restored);
    EXPECT_FALSE(harness.flows->accountState().restoringClient);
    // Expected once whether or not it is accepted, so a refusal is not followed by a second try.
    EXPECT_EQ(
        harness.flows->count(row.personalDiscovery ? "beginWorkspaceResolution"
                                                   : std::string("adoptAuthenticatedClient ") +
                                                         AppHarness::kWorkspace),
        1u);
    EXPECT_EQ(harness.flows->count("showLogin"), row.taken ? 0u : 1u);
    // Checks both directions at once: an accepted client keeps its active session, and a refused
    // one has been closed and must no longer be active.
    EXPECT_EQ(restored->state() == SessionState::active, row.taken);
  }
}

// Records what the application asks of the local backend and does nothing itself. Readiness is
// reported by the test, through the callback inherited from the controller.
class FakeLocalBackend final : public LocalBackendController {
 public:
  json projection() const override { return nullptr; }
  void handle(std::string_view action, std::int64_t epoch) override {
    // Joins action and epoch into one entry, so a single comparison checks both.
    handled.push_back(std::string(action) + " " + std::to_string(epoch));
  }
  void updateOwner(const std::string& owner) override { owners.push_back(owner); }
  void prepare() override { ++prepared; }
  void close() override { ++closed; }

  std::vector<std::string> handled;
  std::vector<std::string> owners;
  int prepared = 0;
  int closed = 0;
};

// Hands out a recording controller and keeps what the test needs from the exchange: the workspace
// asked for, the question whether the controller may act, and a pointer to the controller.
class FakeLocalBackendFactory final : public LocalBackendServiceFactory {
 public:
  std::unique_ptr<LocalBackendController> makeController(std::string workspace,
                                                         std::function<bool()> act) override {
    made.push_back(workspace);
    canAct = std::move(act);
    auto controller = std::make_unique<FakeLocalBackend>();
    last = controller.get();
    return controller;
  }
  std::vector<std::string> made;
  std::function<bool()> canAct;
  // Not owned. The controller belongs to the caller of makeController(), so this pointer may be
  // used only while the application keeps it, which ends at quit.
  FakeLocalBackend* last = nullptr;
};

TEST(StartupGlue, ADurableLocalRouteGetsItsBackendController) {
  AppHarness harness;
  FakeLocalBackendFactory factory;
  harness.localBackendFactory = &factory;
  harness.signedBundle = true;
  harness.launchSettings = {{"NorvaleLaunchMode", "LOCAL"},
                            {"NorvaleAPIOrigin", "http://127.0.0.1:4317"},
                            {"NorvaleWorkspaceID", AppHarness::kWorkspace}};
  // Queued before the launch, which sends the request. A service that cannot be reached leaves
  // start-up waiting and not failed, and that is the state the local backend is there to resolve.
  harness.http.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  AppDelegate& app = harness.launch();
  ASSERT_EQ(factory.made, std::vector<std::string>{AppHarness::kWorkspace});
  FakeLocalBackend& controller = *factory.last;
  EXPECT_EQ(controller.prepared, 1);
  EXPECT_TRUE(factory.canAct());
  EXPECT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::waiting);
  // The context epoch owns its page controls.
  EXPECT_EQ(controller.owners.back(), std::to_string(harness.epoch()));

  harness.loadPage();
  // The page's epoch reaches the controller as it was sent: 7 goes in, and the recorded entry ends
  // in 7.
  harness.post("START_LOCAL_BACKEND", {{"epoch", 7}});
  EXPECT_EQ(controller.handled, std::vector<std::string>{"START_LOCAL_BACKEND 7"});

  app.showDevelopment();  // not in fixture mode: nothing
  // While the failure notice is up the controller may not act. The same question was answered with
  // yes above, so the notice alone makes the difference; it is hidden again before the test goes
  // on.
  harness.kit.failureNoticeView().setVisible(true);
  EXPECT_FALSE(factory.canAct());
  harness.kit.failureNoticeView().setVisible(false);

  // The backend it started is ready: the waiting start-up runs again.
  harness.http.setHandler([](const HTTPRequest&) {
    FakeHTTPTransport::Reply reply;
    reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
    return reply;
  });
  // The handler was replaced first, so the renewed start-up finds a ready service where the first
  // attempt found none.
  controller.onOwnedReady();
  harness.executor.runUntilIdle();
  EXPECT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::ready);

  app.termination().request(QuitSource::menu);
  harness.executor.runUntilIdle();
  EXPECT_FALSE(app.launch().localBackendController);
}

// A factory is supplied, so the environment route alone is the reason that no controller is made.
// Without one the projection is null.
TEST(StartupGlue, NoControllerWithoutAFactoryOrADurableRoute) {
  AppHarness harness;
  FakeLocalBackendFactory factory;
  harness.localBackendFactory = &factory;
  harness.useProductionEnvironment();  // an environment route: not durable
  AppDelegate& app = harness.launch();
  EXPECT_TRUE(factory.made.empty());
  EXPECT_EQ(app.localBackendProjection(), nullptr);
}

// --- menu ---

TEST(MenuController, ItemsFollowTheRulesAfterEveryPublication) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  EXPECT_TRUE(harness.menu.enabled("settings"));
  EXPECT_FALSE(harness.menu.enabled("stop-recording"));
  EXPECT_TRUE(harness.menu.enabled("quit"));
  // Written directly into the state; the menu shows it only after the next publication, which
  // works out the enabled items again.
  accountStateOf(app).meetingGuideShown = true;
  app.publishShell(false);
  EXPECT_FALSE(harness.menu.enabled("settings"));
  AudioFlowFacts facts;
  facts.valid = true;
  facts.visibleCaptureState = "RECORDING";
  facts.recordingSnapshot = {{"canEnd", true}};
  harness.flows->facts = facts;
  app.publishShell(false);
  // The meeting guide is still shown and keeps the settings item off, yet a capture that can be
  // ended must be stoppable all the same.
  EXPECT_TRUE(harness.menu.enabled("stop-recording"));
}

TEST(MenuController, ItemsOfUnbuiltOwnersLogOnce) {
  // Declared before the harness, so it is already capturing during the launch and outlives
  // everything that logs.
  log::LogCaptureForTesting log;
  AppHarness harness;
  harness.useFixtureEnvironment();
  harness.launch(false);
  EXPECT_TRUE(harness.menu.activate("settings"));
  // The second press is delivered like the first and also answers true; only the log line is
  // limited to one.
  EXPECT_TRUE(harness.menu.activate("settings"));
  EXPECT_EQ(log.matching("menu action settings needs settings (not built yet)").size(), 1u);

  // This item and the quit item do not need the owners that are missing, so they have to work in
  // the same state.
  EXPECT_TRUE(harness.menu.activate("development"));
  EXPECT_NE(harness.panels.shownPanel(), nullptr);
  harness.panels.click("閉じる");

  EXPECT_TRUE(harness.menu.activate("quit"));
  harness.executor.runUntilIdle();
  EXPECT_EQ(harness.application.leaveCount, 1);
}

// Where the desktop shows no menu-bar item, the menu carries the item's
// entries it lacks: the new-note entry first and the version line last,
// coming and going with the item. The entry follows the item's own rule,
// asked again at the press, and makes a note as the item's entry does.
TEST(MenuController, CarriesTheStatusItemsEntriesWhileTheDesktopShowsNoItem) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  harness.bundleInfo = {{"CFBundleShortVersionString", "2.3.4"}};
  AppDelegate& app = harness.launch();
  const std::vector<AppMenuItem> leading = {{"new-note", "New Note", std::nullopt}};
  const std::vector<AppMenuItem> trailing = {{"", "Zunka v2.3.4", std::nullopt}};
  EXPECT_EQ(harness.menu.leading, leading);
  EXPECT_EQ(harness.menu.trailing, trailing);
  // The version line has an empty identifier and is there to be read, so it must not be enabled.
  EXPECT_FALSE(harness.menu.enabled(""));
  ASSERT_TRUE(harness.menu.activate("new-note"));
  EXPECT_EQ(harness.flows->count("createNote resetSearch"), 1u);

  // A capture to end first: the item's rule refuses a new note.
  AudioFlowFacts facts;
  facts.valid = true;
  facts.snapshot = {{"captureState", "PAUSED"}};
  harness.flows->facts = facts;
  ASSERT_TRUE(harness.menu.activate("new-note")) << "still enabled until the next publication";
  EXPECT_EQ(harness.flows->count("createNote resetSearch"), 1u) << "the press asks the rule again";
  app.publishShell(false);
  EXPECT_FALSE(harness.menu.enabled("new-note"));
  harness.flows->facts = AudioFlowFacts{};
  app.publishShell(false);
  EXPECT_TRUE(harness.menu.enabled("new-note"));

  harness.flows->statusItemOnScreen = true;
  app.publishShell(false);
  EXPECT_TRUE(harness.menu.leading.empty());
  EXPECT_TRUE(harness.menu.trailing.empty());
  // The entry is gone from the menu and not merely disabled, so pressing it finds nothing.
  EXPECT_FALSE(harness.menu.activate("new-note"));
  // The ordinary items are unaffected: only the leading and trailing entries come and go with the
  // status item.
  EXPECT_EQ(harness.menu.items.size(), mainMenuItems(true, false).size());

  harness.flows->statusItemOnScreen = false;
  app.publishShell(false);
  EXPECT_EQ(harness.menu.leading, leading);
  EXPECT_EQ(harness.menu.trailing, trailing);
}

// --- shared operations ---

TEST(AppDelegate, ActivityCloseResumesOnceWithTheFirstAnswer) {
  AppHarness harness;
  // The delegate is made but not launched: the close step needs only its task scope and the
  // executor.
  AppDelegate& app = harness.make();
  struct Case {
    const char* name;
    std::function<bool(std::function<void(bool)>)> body;
    bool expected;
  };
  // Holds the completion of the case that answers later. For the other two it stays empty, which
  // is how the loop knows that their outcome is already due.
  std::function<void(bool)> later;
  const std::vector<Case> cases = {
      {"answers at once, then refuses",
       [](std::function<void(bool)> done) {
         done(true);
         // The refusal comes after the completion has already answered true. The first answer
         // counts, so the outcome is true and the task must not be resumed a second time.
         return false;
       },
       true},
      {"cannot start", [](std::function<void(bool)>) { return false; }, false},
      {"answers later twice",
       [&](std::function<void(bool)> done) {
         later = done;
         return true;
       },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::optional<bool> outcome;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine's parameters
    // live in its frame, while captures would die with this temporary lambda at the end of the
    // statement. The two references stay valid because the task finishes within this pass of the
    // loop.
    app.tasks().spawn([](AppDelegate& app, std::function<bool(std::function<void(bool)>)> body,
                         std::optional<bool>& outcome) -> Task<void> {
      outcome = co_await app.activityClose(std::move(body));
    }(app, test.body, outcome));
    harness.executor.runUntilIdle();
    if (later) {
      EXPECT_FALSE(outcome);
      // False comes first and decides the outcome; the true that follows must change nothing.
      later(false);
      later(true);
      later = nullptr;
      harness.executor.runUntilIdle();
    }
    EXPECT_EQ(outcome, test.expected);
  }
}

}  // namespace
}  // namespace norvale
