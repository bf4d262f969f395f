/*
 * Drives shell commands through an application delegate started by a test harness, and checks the
 * outcome, the publications and the calls that reach the recorded flows. Commands go in either
 * straight to the delegate or by a harness post, and the answer is read from the list of
 * dispatches the testing observer keeps. A command carries the shell context epoch, so after a
 * test changes the screen or the state it publishes again and accepts the push before it sends the
 * next one. Panel buttons queue their work on the harness executor, which a test has to run before
 * it counts the resulting calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/AppHarnessForTesting.h"
#include "app/ShellCommandRouter.h"
#include "base/bridge/ShellCommand.h"
#include "base/log/LogCapture.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/shell/rules/ShellActionTable.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/TransportError.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The harness is built anew for each test, so flags, recorded calls and queued replies do not
// carry over from one test to the next. Within one test they do, which is why the table-driven
// tests reset them for each row.
class ShellCommandRouterTest : public ::testing::Test {
 protected:
  // The environment has to be chosen before the launch, and the page loaded after it. The returned
  // delegate belongs to the harness and lives as long as the fixture.
  AppDelegate& launchFixture() {
    harness_.useFixtureEnvironment();
    AppDelegate& app = harness_.launch();
    harness_.loadPage();
    return app;
  }

  // Sends the command with an empty payload and without the page. With no epoch given the
  // harness's current one is used, so the command is not stale; a test passes an older one to make
  // it so. The result is the last entry the observer recorded, which relies on the dispatch being
  // reported before dispatchShell returns.
  DispatchResult dispatch(const std::string& action, std::optional<std::int64_t> epoch = {}) {
    harness_.delegate->dispatchShell(
        ShellCommand::forTesting(epoch.value_or(harness_.epoch()), action, json::object()), false);
    return harness_.observer.dispatches.back().second;
  }

  AppHarness harness_;
};

TEST_F(ShellCommandRouterTest, PublishOnlyRowsPublishOnceWithoutALine) {
  launchFixture();
  log::LogCaptureForTesting log;
  for (const char* action : {"SET_CAPTURE_SOURCE", "SET_CAPTURE_PREFERENCES",
                             "OPEN_SUMMARY_DETAILS", "CLOSE_SUMMARY_MENU", "NOTE_TRASH_RETRY"}) {
    SCOPED_TRACE(action);
    // Counted afresh for each action, because the total keeps growing over the loop and only the
    // difference of one belongs to this action.
    const std::size_t publications = harness_.publications();
    EXPECT_EQ(dispatch(action).kind, RowKind::publishOnly);
    EXPECT_EQ(harness_.publications() - publications, 1u);
  }
  EXPECT_TRUE(log.matching("not built").empty());
}

TEST_F(ShellCommandRouterTest, FrameStepsAroundTheRows) {
  AppDelegate& app = launchFixture();
  std::size_t publications = harness_.publications();
  // One epoch behind is enough to be stale: at epoch 5 the command would carry 4. The command is
  // not carried out, yet one publication still goes out.
  const DispatchResult stale = dispatch("REFRESH", harness_.epoch() - 1);
  EXPECT_EQ(stale.outcome, DispatchOutcome::republishedStale);
  EXPECT_EQ(harness_.publications() - publications, 1u);

  // While the guide is up the command is dropped without a publication, unlike the stale case
  // above. The flag is cleared again because the steps below need commands to get past this check.
  accountStateOf(app).meetingGuideShown = true;
  publications = harness_.publications();
  EXPECT_EQ(dispatch("HOME").outcome, DispatchOutcome::dropped);
  EXPECT_EQ(harness_.publications(), publications);
  accountStateOf(app).meetingGuideShown = false;

  // A sheet on the main window makes every command wait.
  app.showDevelopment();
  publications = harness_.publications();
  EXPECT_EQ(dispatch("REFRESH").outcome, DispatchOutcome::dropped);
  EXPECT_EQ(harness_.publications(), publications);
  app.dismissAuxiliary();
  app.publishShell(false);  // the page learns the epoch after the sheet

  // The folder chat departure takes the command and hands it back later.
  harness_.flows->departureTakes = true;
  EXPECT_EQ(dispatch("VIEW").outcome, DispatchOutcome::deferred);
  ASSERT_TRUE(harness_.flows->departureResume);
  // Cleared before the resume so that the command handed back meets a departure that no longer
  // takes it. The resume must then add exactly one dispatch, and it must be the same VIEW action.
  harness_.flows->departureTakes = false;
  const std::size_t dispatched = harness_.observer.dispatches.size();
  harness_.flows->departureResume();
  ASSERT_EQ(harness_.observer.dispatches.size(), dispatched + 1);
  EXPECT_EQ(harness_.observer.dispatches.back().first, "VIEW");
}

TEST_F(ShellCommandRouterTest, DevelopmentOpensThePanelAndTheContextMovesOn) {
  AppDelegate& app = launchFixture();
  // The values before the panel opens are the base for both later checks: opening adds one to the
  // revision and one to the epoch, and closing followed by a publish brings each to two.
  const std::int64_t epoch = harness_.epoch();
  const std::int64_t revision = harness_.revision();
  harness_.post("DEVELOPMENT");
  ASSERT_NE(harness_.panels.shownPanel(), nullptr);
  EXPECT_EQ(harness_.panels.shownPanel()->request.heading, "開発用接続情報");
  EXPECT_EQ(harness_.panels.shownPanel()->request.preferredWidth, 440);
  EXPECT_EQ(app.probeForTesting().auxiliaryHeading, "開発用接続情報");
  EXPECT_EQ(noteStateOf(app).meetingInput->placeholder(), "会議ID（UUID）");
  EXPECT_EQ(noteStateOf(app).titleInput->placeholder(), "新規ノートの名前（任意）");
  EXPECT_EQ(harness_.revision(), revision + 1);
  EXPECT_EQ(harness_.projected()["contextEpoch"], epoch + 1);
  harness_.acceptPushes();

  // Its buttons close the panel and hand the two fields to the note
  // documents.
  noteStateOf(app).meetingInput->setText("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  EXPECT_TRUE(harness_.panels.click("ノートを開く"));
  EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
  EXPECT_FALSE(app.windows().auxiliaryPanel);
  // The click has already closed the panel, but opening the note is still waiting on the executor.
  // The ID typed into the field outlives the panel, since the input belongs to the note state.
  harness_.executor.runUntilIdle();
  EXPECT_EQ(harness_.flows->count("openNote"), 1u);
  EXPECT_EQ(noteStateOf(app).meetingInput->text(), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  app.publishShell(false);
  EXPECT_EQ(harness_.revision(), revision + 2);
  EXPECT_EQ(harness_.projected()["contextEpoch"], epoch + 2);
  harness_.acceptPushes();

  // The panel is opened a second time because the first button closed it; each showing serves one
  // click.
  app.showDevelopment();
  EXPECT_TRUE(harness_.panels.click("ノートを作成"));
  EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
  harness_.executor.runUntilIdle();
  EXPECT_EQ(harness_.flows->count("createNote"), 1u);
}

// A panel button closes the panel and acts a turn later, once the sheet is
// gone, and only while nothing else took the window meanwhile.
TEST_F(ShellCommandRouterTest, DevelopmentActionsRunAfterTheSheetIsGoneAndCheckAgain) {
  // The meanwhile step runs between the click and the executor's turn, the gap in which the window
  // can be taken. The last two fields name the recorded call and how often it must appear by the
  // end.
  struct Case {
    const char* name;
    const char* button;
    std::function<void(AppHarness&)> meanwhile;
    const char* call;
    std::size_t calls;
  };
  // Declared outside the table because a row's lambda captures it by reference, and held there so
  // that the modal is still registered when the executor runs. Resetting it releases the modal.
  ModalRegistry::Token alert;
  const std::vector<Case> cases{
      {"open", "ノートを開く", [](AppHarness&) {}, "openNote", 1},
      {"create", "ノートを作成", [](AppHarness&) {}, "createNote", 1},
      {"an alert opened meanwhile", "ノートを開く",
       [&alert](AppHarness& h) { alert = h.modals.beginApplicationModal(); }, "openNote", 0},
      {"the panel shown again meanwhile", "ノートを作成",
       [](AppHarness& h) { h.delegate->showDevelopment(); }, "createNote", 0},
      {"the shell failed meanwhile", "ノートを開く",
       [](AppHarness& h) { h.delegate->windows().shellOperational = false; }, "openNote", 0},
  };
  AppDelegate& app = launchFixture();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Undoes what the previous row may have left behind: a panel shown again, a held alert or a
    // shell marked as failed. Without this a later row could get its zero calls for the wrong
    // reason.
    app.dismissAuxiliary();
    alert.reset();
    app.windows().shellOperational = true;
    harness_.flows->calls.clear();
    app.showDevelopment();
    ASSERT_TRUE(harness_.panels.click(row.button));
    EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
    // Still zero straight after the click, which shows that the button does not act within the
    // click itself.
    EXPECT_EQ(harness_.flows->count(row.call), 0u);
    row.meanwhile(harness_);
    harness_.executor.runUntilIdle();
    EXPECT_EQ(harness_.flows->count(row.call), row.calls);
  }
}

// An auxiliary panel opened or closed keeps the chat only while it is the
// active chat of what the shell shows; any other chat closes, its
// conversation kept.
TEST_F(ShellCommandRouterTest, AnAuxiliaryPanelKeepsOnlyTheCurrentActiveChat) {
  struct Case {
    const char* name;
    bool chat;
    bool activeForScope;
    std::size_t closes;  // on opening and on closing each
  };
  const std::vector<Case> cases = {
      {"the active chat of the note", true, true, 0},
      {"a chat of another scope, or inactive", true, false, 1},
  };
  AppDelegate& app = launchFixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.flows->chatCoordinator = c.chat;
    harness_.flows->chatActiveForScope = c.activeForScope;
    harness_.flows->calls.clear();
    app.showDevelopment();
    ASSERT_NE(harness_.panels.shownPanel(), nullptr);
    EXPECT_EQ(harness_.flows->count("closeChat"), c.closes);
    // Cleared between opening and closing so that each is counted alone; otherwise the second row
    // would read two closes after the dismissal instead of one.
    harness_.flows->calls.clear();
    app.dismissAuxiliary();
    EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
    EXPECT_EQ(harness_.flows->count("closeChat"), c.closes);
  }
  harness_.flows->chatCoordinator = false;
}

// The command counts as published on all three screens, so the outcome alone does not tell whether
// the chat opened. Only the recorded showChat call does: one on the note screen, none on the list
// or search.
TEST_F(ShellCommandRouterTest, ChatOpensOnlyFromTheNoteScreen) {
  AppDelegate& app = launchFixture();
  for (ShellScreen screen : {ShellScreen::list, ShellScreen::search, ShellScreen::note}) {
    SCOPED_TRACE(rawValue(screen));
    app.setShellScreen(screen);
    // The screen change is published and accepted first, so the posted command carries the context
    // that goes with the new screen.
    app.publishShell(false);
    harness_.acceptPushes();
    harness_.flows->calls.clear();
    harness_.post("CHAT");
    EXPECT_EQ(harness_.observer.dispatches.back().second.outcome, DispatchOutcome::published);
    EXPECT_EQ(harness_.flows->count("showChat"), screen == ShellScreen::note ? 1u : 0u);
  }
}

TEST_F(ShellCommandRouterTest, RecordingPanelOpenersChooseTheirTabAndMode) {
  using Tab = ShowAudioRequest::Tab;
  using Mode = AudioPanelView::Mode;
  // A row without a tab expects no request at all. Its mode and start values are then
  // placeholders, as the loop moves on before reading them.
  struct Case {
    const char* action;
    ShellScreen screen;
    bool noteLoaded;
    std::optional<Tab> tab;  // unset: the panel is not asked for
    Mode mode;
    bool start;
  };
  const Case cases[] = {
      {"AUDIO", ShellScreen::note, true, Tab::transcript, Mode::recordingDetails, false},
      {"START_RECORDING", ShellScreen::note, true, Tab::transcript, Mode::recordingDetails, true},
      {"OPEN_SUMMARY_TEMPLATES", ShellScreen::note, true, Tab::summary, Mode::templates, false},
      {"OPEN_SUMMARY_TEMPLATES", ShellScreen::note, false, std::nullopt, Mode::templates, false},
      {"OPEN_SUMMARY_TEMPLATES", ShellScreen::list, true, std::nullopt, Mode::templates, false},
  };
  AppDelegate& app = launchFixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " on " + std::string(rawValue(c.screen)));
    app.setShellScreen(c.screen);
    if (c.noteLoaded) {
      // An ID is all this note is given, and that is enough for it to count as loaded here. The
      // other branch removes the note that an earlier row left open.
      noteStateOf(app).open = OpenNote::read(json{{"id", "4b7c0a57-8d2f-4c8e-9a51-6a3f0f1e2d3c"}});
    } else {
      noteStateOf(app).open.reset();
    }
    app.publishShell(false);
    harness_.acceptPushes();
    // Forgets the previous row's request. Otherwise the summary request of the third row would
    // still be there in the fourth, which expects none.
    harness_.flows->shownAudio.reset();
    EXPECT_EQ(dispatch(c.action).outcome, DispatchOutcome::published);
    const std::optional<ShowAudioRequest>& shown = harness_.flows->shownAudio;
    ASSERT_EQ(shown.has_value(), c.tab.has_value());
    if (!shown) continue;
    EXPECT_EQ(shown->initialTab, c.tab);
    EXPECT_EQ(shown->initialMode, c.mode);
    EXPECT_EQ(shown->startRecording, c.start);
    EXPECT_FALSE(shown->intent.has_value());
  }
}

TEST_F(ShellCommandRouterTest, DevelopmentPanelOfTheStandInsSaysOnceThatNotesAreNotBuilt) {
  harness_.useFixtureEnvironment();
  AppDelegate& app = harness_.launch(false);
  harness_.loadPage();
  log::LogCaptureForTesting log;
  // The panel is used twice in one log capture, so a single matching line shows that the notice is
  // not repeated on the second click.
  for (int time = 0; time < 2; ++time) {
    app.showDevelopment();
    EXPECT_TRUE(harness_.panels.click("ノートを開く"));
    EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
    harness_.acceptPushes();
  }
  EXPECT_EQ(log.matching("opening a note needs note documents (not built yet)").size(), 1u);
}

TEST_F(ShellCommandRouterTest, NoteAndAccountRowsReachTheirOwners) {
  AppDelegate& app = launchFixture();
  const std::string operation = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The list view is part of the page context: the page learns the new
  // epoch before it posts again.
  auto post = [&](const std::string& action, json payload) {
    app.publishShell(false);
    harness_.acceptPushes();
    harness_.delegate->dispatchShell(
        ShellCommand::forTesting(harness_.epoch(), action, std::move(payload)), false);
    return harness_.observer.dispatches.back().second;
  };
  EXPECT_EQ(post("RETRY_NOTE_SAVE", {{"operation", operation}, {"epoch", 3}}).kind, RowKind::real);
  EXPECT_EQ(post("RETRY_NOTE_INPUT_RELEASE", {{"operation", operation}, {"epoch", 6}}).kind,
            RowKind::real);
  // Of the two posts the first has an epoch and is passed on; the second lacks it and must not
  // reach the flows.
  post("LOAD_LATEST_NOTE", {{"operation", operation}, {"epoch", 4}});
  post("LOAD_LATEST_NOTE", {{"operation", operation}});
  const std::string token = "3d6f4a1e-8b2c-4e7d-9f10-2a3b4c5d6e7f";
  post("DRAFT_NOTE_TITLE",
       {{"token", token}, {"title", "議事録"}, {"revision", 2}, {"version", 5}, {"flush", true}});
  // Differs from the post above in its revision of 0, which is refused, where 2 was accepted, and
  // in its flush flag.
  post("DRAFT_NOTE_TITLE",
       {{"token", token}, {"title", "議事録"}, {"revision", 0}, {"version", 5}, {"flush", false}});
  EXPECT_EQ(harness_.flows->count("retryNoteSave " + operation + " 3"), 1u);
  EXPECT_EQ(harness_.flows->count("retryNoteInputRelease " + operation + " 6"), 1u);
  EXPECT_EQ(harness_.flows->count("loadLatestNote " + operation + " 4"), 1u);
  EXPECT_EQ(harness_.flows->count("draftNoteTitle " + token + " 議事録 2 5 flush"), 1u);
  // The invalid epoch and revision went no further.
  const auto& calls = harness_.flows->calls;
  // Matches by prefix, so a refused post that got through with other arguments would be counted
  // too. Four posts were made, two of each action, and one of each is valid, hence two.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) {
                            return call.starts_with("loadLatestNote") ||
                                   call.starts_with("draftNoteTitle");
                          }),
            2);

  // OPEN_NOTE needs a listed note of a view other than the trash.
  noteStateOf(app).titleInput->setText("古い名前");
  // Creating from the shell empties the title field first, so a name left there from earlier use
  // does not stay behind.
  post("CREATE_NOTE", json::object());
  EXPECT_EQ(harness_.flows->count("createNote"), 1u);
  EXPECT_EQ(noteStateOf(app).titleInput->text(), "");
  // The ID is not in the home list yet, so the command stops before the user is even asked about
  // discarding.
  post("OPEN_NOTE", {{"id", operation}});
  EXPECT_EQ(harness_.flows->count("confirmDiscard"), 0u);
  homeStateForTesting(*app.owners().home).pages.items.push_back({{"id", operation}});
  homeStateForTesting(*app.owners().home).pages.view = HomeListView::mine;
  // Now the note is listed and the question is asked, but a refusal must keep the note from
  // opening. The same command is sent again below with agreement.
  harness_.flows->discardAgrees = false;
  post("OPEN_NOTE", {{"id", operation}});
  EXPECT_EQ(harness_.flows->count("confirmDiscard"), 1u);
  EXPECT_EQ(harness_.flows->count("openConfirmed"), 0u);
  harness_.flows->discardAgrees = true;
  post("OPEN_NOTE", {{"id", operation}});
  EXPECT_EQ(harness_.flows->count("openConfirmed"), 1u);
  EXPECT_EQ(noteStateOf(app).meetingInput->text(), operation);
  EXPECT_EQ(noteStateOf(app).kindSegment, 0);
  // The list view decides how the note opens: from "mine" the kind segment is 0, while from "all"
  // it is 1 and the open is recorded as implicit.
  homeStateForTesting(*app.owners().home).pages.view = HomeListView::all;
  post("OPEN_NOTE", {{"id", operation}});
  EXPECT_EQ(harness_.flows->count("openConfirmed implicit"), 1u);
  EXPECT_EQ(noteStateOf(app).kindSegment, 1);

  // KIND acts only on a loaded note.
  post("KIND", {{"kind", "RAW"}});
  EXPECT_EQ(harness_.flows->count("changeKind"), 0u);

  // Signing in and out: the login needs its flag; a signed-in session signs
  // out after the gate.
  post("OPEN_LOGIN", json::object());
  EXPECT_EQ(harness_.flows->count("showLogin"), 0u);
  post("LOGOUT", json::object());
  EXPECT_EQ(harness_.flows->count("signOut"), 1u);
}

// Calls the delegate directly, so the refusal is shown to lie in showDevelopment itself and not
// only in the dispatch of the command.
TEST_F(ShellCommandRouterTest, DevelopmentDoesNothingOutsideTheFixtureSession) {
  harness_.useProductionEnvironment();
  AppDelegate& app = harness_.launch();
  app.showDevelopment();
  EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
}

// The application's own handlers, not a test's: every row of the action
// table that this build acts on is bound.
TEST(ShellDispatcher, EveryRealRowBound) {
  // Builds a second router on a launched delegate, since the check needs the bindings the
  // application itself makes. Comparing with an empty list rather than testing for emptiness makes
  // a failure print the names of the unbound rows.
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  ShellCommandRouter router(app);
  EXPECT_EQ(router.unboundRealRowsForTesting(), std::vector<std::string_view>{});
}

TEST_F(ShellCommandRouterTest, RetryStartupLeavesASessionInUseAlone) {
  harness_.useProductionEnvironment();
  // Queued before the launch so that the start-up check fails to connect and the coordinator stays
  // in its waiting phase, the state in which a retry would otherwise act.
  harness_.http.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  AppDelegate& app = harness_.launch();
  harness_.loadPage();
  ASSERT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::waiting);
  APIClient::Parameters parameters;
  parameters.url = "http://127.0.0.1:4317";
  parameters.userID = AppHarness::kUser;
  parameters.access = "in-use";
  parameters.storage = "memory";
  APIClient::Services services;
  // The session gets a transport of its own, so the request count taken from the harness's
  // transport below is not affected by what this client sends.
  services.session = std::make_unique<FakeHTTPTransport>();
  accountStateOf(app).api =
      std::make_shared<APIClient>(parameters, std::move(services), harness_.executor);
  ASSERT_EQ(accountStateOf(app).api->state(), SessionState::active);
  app.publishShell(false);
  harness_.acceptPushes();
  // The retry is still dispatched and published, but the phase, the number of requests and the
  // login must all stay as they were, because an active session is present.
  const std::size_t requests = harness_.http.requests().size();

  harness_.post("RETRY_STARTUP");
  EXPECT_EQ(harness_.observer.dispatches.back().second.outcome, DispatchOutcome::published);
  EXPECT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::waiting);
  EXPECT_EQ(harness_.http.requests().size(), requests);
  EXPECT_EQ(harness_.flows->count("showLogin"), 0u);
}

TEST_F(ShellCommandRouterTest, RetryStartupRetriesAWaitingStartup) {
  harness_.useProductionEnvironment();
  harness_.http.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  AppDelegate& app = harness_.launch();
  harness_.loadPage();
  EXPECT_EQ(harness_.projected()["startup"]["phase"], "WAITING_FOR_SERVER");
  EXPECT_EQ(harness_.flows->count("showLogin"), 0u);

  // The one queued error was used up by the launch, so the handler answers the retry with a ready
  // reply. It is set only after the waiting phase has been checked.
  harness_.http.setHandler([](const HTTPRequest&) {
    FakeHTTPTransport::Reply reply;
    reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
    return reply;
  });
  harness_.post("RETRY_STARTUP");
  EXPECT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::ready);
  EXPECT_EQ(harness_.projected()["startup"]["phase"], "READY");
  // With no session in place, reaching the ready phase leads on to the login, which had not been
  // shown while start-up was waiting.
  EXPECT_EQ(harness_.flows->count("showLogin"), 1u);
}

}  // namespace
}  // namespace norvale
