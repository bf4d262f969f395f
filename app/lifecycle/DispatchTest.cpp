/*
 * Runs hand-built commands through ShellDispatcher against a fake context and checks the step
 * where each dispatch ended, its outcome, what was called and how many publications followed. The
 * row table is checked first, since the later tests bind handlers by walking its real rows. The
 * fake holds the switches a test sets and one ordered call log that both its overrides and the
 * bound handlers append to, so a single comparison shows what ran and in which order. Handlers
 * have to be bound before a command is dispatched, and the context has to outlive the dispatcher
 * built on it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/lifecycle/DispatchLists.h"
#include "app/lifecycle/ShellDispatcher.h"
#include "base/bridge/ShellCommand.h"
#include "base/log/LogCapture.h"
#include "features/folders/navigation/FolderNavigationCommands.h"
#include "features/home/flows/DispatchContext.h"
#include "features/home/rules/SearchCommands.h"
#include "features/shell/rules/ShellActionTable.h"
#include "features/shell/rules/ShellPayloadRules.h"

namespace norvale {
namespace {

using nlohmann::json;

// Collects the action of each row and compares the set with the admitted actions, which fails both
// for a row that is not admitted and for an admitted action without a row. Adding or removing a
// row means changing the totals here as well.
TEST(ShellActionTable, KeysAreExactlyTheAdmittedActions) {
  std::set<std::string, std::less<>> keys;
  std::map<RowKind, int> kinds;
  for (const ShellActionRow& row : ShellActionTable::rows()) {
    // The set alone would hide a repeated action; emplace returns false in second for one, so the
    // duplicate is reported by name.
    EXPECT_TRUE(keys.emplace(row.action).second) << "twice: " << row.action;
    ++kinds[row.kind];
    // Compares addresses, not contents: find must return the very row that rows() yields, and of
    // two rows with the same action at least one would fail here.
    EXPECT_EQ(ShellActionTable::find(row.action), &row);
    // A row that only publishes may sit at just these three steps; one placed at any other step is
    // reported by its action.
    if (row.kind == RowKind::publishOnly) {
      EXPECT_TRUE(row.step == DispatchStep::setRouting || row.step == DispatchStep::named ||
                  row.step == DispatchStep::other)
          << row.action;
    }
  }
  EXPECT_EQ(keys, shellAdmittedActions());
  // operator[] creates a missing kind with the count 0, so a table without rows of that kind fails
  // the comparison instead of reading past the map.
  EXPECT_EQ(kinds[RowKind::real], 184);
  EXPECT_EQ(kinds[RowKind::publishOnly], 17);
  EXPECT_EQ(ShellActionTable::find("NOT_AN_ACTION"), nullptr);
  for (const std::string& action : DispatchLists::settingsActions()) {
    EXPECT_TRUE(shellAdmittedActions().contains(action)) << action;
  }
  EXPECT_EQ(DispatchLists::settingsActions().size(), 37u);
}

// A dispatch context whose state a test sets field by field, recording what
// the dispatcher asked and did.
class FakeDispatchContext final : public DispatchContext {
 public:
  // The defaults leave every gate open: no guide, no panel, no lock, no editor, an available
  // context and a usable session. A case therefore sets just the fields its gate depends on.
  bool guide = false;
  // Equal to the default epoch of command(), so a command is current unless a test passes another
  // epoch or moves this one.
  std::int64_t epoch = 2;
  bool folderOpening = false;
  bool trashOpen = false;
  bool noteFolderOpen = false;
  bool availableNow = true;
  // Its flags are set together: the cases that expect a refusal set onFolders as well as one of
  // the two cannot-leave flags.
  FoldersLock lock;
  // Whether a folder change is given up when asked; unset: it is kept.
  std::function<bool()> giveUp;
  // Independent of onRecipes: HOME and CLOSE_RECIPES are routed with this flag alone, while VIEW
  // also needs onRecipes and is dropped without it.
  bool recipeEditor = false;
  bool onRecipes = false;
  bool recordingPanel = false;
  bool audioNotice = false;
  bool settings = false;
  // False stands for a missing session. Commands whose handlers finish before step 18, such as
  // DEVELOPMENT at 17, still act; the others are stopped at 18 with a publication.
  bool usable = true;
  // Widens the set of actions that may be deferred: OPEN_NOTE and OPEN_RECIPES are deferred only
  // while this is true.
  bool mine = false;
  // The answer given for whatever command is asked about. The fake does not look at the action, so
  // a command that still runs with this set shows that the dispatcher never asked.
  bool deferDeparture = false;

  // Counted apart from the call log, so a case can expect an empty log and one publication at
  // once. The log therefore says nothing about when a publication happened relative to a handler.
  int publishes = 0;
  int refreshes = 0;
  int activityCancels = 0;
  // The shared log of overrides and handlers. Entries are prefixed by their source, so "handler
  // VIEW" and "deferred VIEW" cannot be confused.
  std::vector<std::string> calls;
  // Holds copies of the commands taken for later, as they were when the dispatcher offered them,
  // so that a test can replay one.
  std::vector<ShellCommand> deferred;

  bool guidePresented() override { return guide; }
  void refreshShellContext() override { ++refreshes; }
  std::int64_t shellContextEpoch() override { return epoch; }
  void cancelActivityStart() override { ++activityCancels; }
  bool noteFolderOpening() override { return folderOpening; }
  // Pairs the open flag with a callback that receives the actions the panel handles itself. A
  // swallowed action gives the outcome panelRouted too, but leaves no log entry, which is how the
  // cases tell the two apart. The callback captures this, so it must not outlive the fake.
  Panel trashPanel() override {
    return {trashOpen,
            [this](const std::string& a, const json&) { calls.push_back("trash " + a); }};
  }
  Panel noteFolderPanel() override {
    return {noteFolderOpen,
            [this](const std::string& a, const json&) { calls.push_back("folder " + a); }};
  }
  bool available() override { return availableNow; }
  FoldersLock foldersLock() override { return lock; }
  void filesDepartureBlocked() override { calls.push_back("files blocked"); }
  void foldersDepartureBlocked() override { calls.push_back("folders blocked"); }
  // An unset giveUp has to be tested first, because calling an empty std::function throws; it then
  // counts as a change that is kept.
  bool giveUpFolderChange() override { return giveUp && giveUp(); }
  RecipeEditorMode recipeEditorMode() override { return {recipeEditor, onRecipes}; }
  void leaveRecipesToList(std::string view) override { calls.push_back("leave to " + view); }
  void leaveRecipesToEntry() override { calls.push_back("leave to entry"); }
  void openSettingsSection(std::string section) override { calls.push_back("settings " + section); }
  bool recordingPanelBlocks() override { return recordingPanel; }
  bool audioCloseNoticeApplies() override { return audioNotice; }
  void showAudioCloseNotice() override { calls.push_back("audio close notice"); }
  bool settingsOpen() override { return settings; }
  bool sessionUsable() override { return usable; }
  bool chatScopeIsMine() override { return mine; }
  // Logs and stores the command only when it takes it. With false the dispatcher goes on with the
  // command, and nothing in the log shows that the question was asked.
  bool deferFolderChatDeparture(const ShellCommand& command) override {
    if (deferDeparture) {
      calls.push_back("deferred " + command.action());
      deferred.push_back(command);
    }
    return deferDeparture;
  }
  void publish() override { ++publishes; }
};

// Makes a command without the admission rules, so a test can also pass a payload that does not fit
// its row. With the defaults it is current for a new fake; epoch 1 makes it stale.
ShellCommand command(std::string action, json payload = json::object(), std::int64_t epoch = 2) {
  return ShellCommand::forTesting(epoch, std::move(action), std::move(payload));
}

// Binds every real row to a handler that records its action.
void bindAll(ShellDispatcher& dispatcher, FakeDispatchContext& context,
             HandlerResult result = HandlerResult::done) {
  // Rows that only publish are skipped and stay unbound. The one result applies to every handler:
  // done ends the dispatch at the handler's step, continueDown sends each command on to the later
  // steps.
  for (const ShellActionRow& row : ShellActionTable::rows()) {
    if (row.kind != RowKind::real) continue;
    // The context is captured by reference and must live as long as the dispatcher may call the
    // handler; result is copied, since the parameter is gone once bindAll returns.
    dispatcher.bind(row.action, [&context, result](const ShellCommand& c, bool) {
      context.calls.push_back("handler " + c.action());
      return result;
    });
  }
}

// Each case opens or closes a few gates and names the step that must end the dispatch. Across the
// table the outcomes published, deferred and republishedStale come with one publication, while
// dropped, panelRouted, departureBlocked and recipeEditorRouted come with none.
TEST(ShellDispatcher, GatesInOrder) {
  struct Case {
    const char* name;
    std::function<void(FakeDispatchContext&)> setup;
    ShellCommand command;
    DispatchOutcome outcome;
    int step;
    int publishes;
    std::vector<std::string> calls;
  };
  using O = DispatchOutcome;
  // The cases follow the order of the gates, and several pairs send the same command with one
  // switch changed. HOME, for example, ends at step 1 under a guide, at 5 while a note folder
  // opens, at 9 under a files lock and at 10 in the recipe editor.
  const std::vector<Case> cases = {
      {"a guide drops everything",
       [](auto& c) { c.guide = true; },
       command("HOME"),
       O::dropped,
       1,
       0,
       {}},
      {"a stale epoch only republishes",
       [](auto&) {},
       command("DEVELOPMENT", {}, 1),
       O::republishedStale,
       3,
       1,
       {}},
      {"a note folder opening drops",
       [](auto& c) { c.folderOpening = true; },
       command("HOME"),
       O::dropped,
       5,
       0,
       {}},
      {"the trash panel takes its own action",
       [](auto& c) { c.trashOpen = true; },
       command("NOTE_TRASH_RETRY"),
       O::panelRouted,
       6,
       0,
       {"trash NOTE_TRASH_RETRY"}},
      {"the trash panel swallows an opening action",
       [](auto& c) { c.trashOpen = true; },
       command("RESTORE_NOTE"),
       O::panelRouted,
       6,
       0,
       {}},
      {"the trash panel swallows other actions",
       [](auto& c) { c.trashOpen = true; },
       command("OPEN_NOTE", {{"id", "x"}}),
       O::panelRouted,
       6,
       0,
       {}},
      {"chat layout passes the trash panel",
       [](auto& c) { c.trashOpen = true; },
       command("HOME_CHAT_LAYOUT", {{"sidebar", true}, {"obscured", false}}),
       O::published,
       20,
       1,
       {"handler HOME_CHAT_LAYOUT"}},
      {"the note folder panel takes its own action",
       [](auto& c) { c.noteFolderOpen = true; },
       command("NOTE_FOLDER_PAGE"),
       O::panelRouted,
       7,
       0,
       {"folder NOTE_FOLDER_PAGE"}},
      {"the note folder panel swallows its opening",
       [](auto& c) { c.noteFolderOpen = true; },
       command("CREATE_SELECTED_FOLDER"),
       O::panelRouted,
       7,
       0,
       {}},
      {"unavailable drops",
       [](auto& c) { c.availableNow = false; },
       command("DEVELOPMENT"),
       O::dropped,
       8,
       0,
       {}},
      {"a document that cannot be left refuses HOME",
       [](auto& c) {
         // HOME would leave the document, so step 9 refuses it. The files flag selects the files
         // notice, where the folders flag gives "folders blocked".
         c.lock.onFolders = true;
         c.lock.filesCannotLeave = true;
       },
       command("HOME"),
       O::departureBlocked,
       9,
       0,
       {"files blocked"}},
      {"a document that cannot be left still saves",
       [](auto& c) {
         // The same lock as for HOME, yet the save passes step 9 and runs at 19. The lock refuses
         // leaving, not work on the document; blocking the save as well would shut the user out of
         // saving what holds them there.
         c.lock.onFolders = true;
         c.lock.filesCannotLeave = true;
       },
       command("FILES_TEXT_SAVE"),
       O::published,
       19,
       1,
       {"handler FILES_TEXT_SAVE"}},
      {"folders that cannot be left keep their own actions",
       [](auto& c) {
         // An action that stays within the folders is not a departure, so the lock lets it through
         // to its handler at step 19.
         c.lock.onFolders = true;
         c.lock.foldersCannotLeave = true;
       },
       command("FOLDER_NAV_OPEN"),
       O::published,
       19,
       1,
       {"handler FOLDER_NAV_OPEN"}},
      {"folders that cannot be left refuse VIEW",
       [](auto& c) {
         // giveUp stays unset, so the fake answers that the change is kept and the refusal is the
         // only entry in the log.
         c.lock.onFolders = true;
         c.lock.foldersCannotLeave = true;
       },
       command("VIEW", {{"view", "ALL"}}),
       O::departureBlocked,
       9,
       0,
       {"folders blocked"}},
      {"a folder change kept refuses VIEW",
       [](auto& c) {
         // The same lock as in the case before, but with a question that leaves a trace, which
         // shows that it is asked before the refusal is reported.
         c.lock.onFolders = true;
         c.lock.foldersCannotLeave = true;
         // The callback is stored in the context it refers to, so the reference is still valid
         // when the dispatcher asks, after setup has returned.
         c.giveUp = [&c] {
           c.calls.push_back("kept");
           return false;
         };
       },
       command("VIEW", {{"view", "ALL"}}),
       O::departureBlocked,
       9,
       0,
       {"kept", "folders blocked"}},
      {"locks only count on the folders screen",
       [](auto& c) {
         // The lock flag is set but the folders screen is not showing, so step 9 takes no notice
         // of it and DEVELOPMENT runs at 17.
         c.lock.onFolders = false;
         c.lock.foldersCannotLeave = true;
       },
       command("DEVELOPMENT"),
       O::published,
       17,
       1,
       {"handler DEVELOPMENT"}},
      {"recipe editor: VIEW on recipes leaves to the list",
       [](auto& c) {
         // Both switches are needed for this route; the next case sends the same VIEW without
         // onRecipes and expects it to be dropped at the same step.
         c.recipeEditor = true;
         c.onRecipes = true;
       },
       command("VIEW", {{"view", "MINE"}}),
       O::recipeEditorRouted,
       10,
       0,
       {"leave to MINE"}},
      {"recipe editor: VIEW off recipes is dropped",
       [](auto& c) { c.recipeEditor = true; },
       command("VIEW", {{"view", "MINE"}}),
       O::dropped,
       10,
       0,
       {}},
      {"recipe editor: HOME leaves to ALL",
       [](auto& c) { c.recipeEditor = true; },
       command("HOME"),
       O::recipeEditorRouted,
       10,
       0,
       {"leave to ALL"}},
      {"recipe editor: CLOSE_RECIPES leaves to the entry",
       [](auto& c) { c.recipeEditor = true; },
       command("CLOSE_RECIPES"),
       O::recipeEditorRouted,
       10,
       0,
       {"leave to entry"}},
      {"recipe editor: OPEN_SETTINGS at its section",
       [](auto& c) { c.recipeEditor = true; },
       command("OPEN_SETTINGS", {{"section", "calendar"}}),
       O::recipeEditorRouted,
       10,
       0,
       {"settings calendar"}},
      {"recipe editor: OPEN_SETTINGS at preferences",
       [](auto& c) { c.recipeEditor = true; },
       command("OPEN_SETTINGS"),
       O::recipeEditorRouted,
       10,
       0,
       {"settings preferences"}},
      {"recipe editor: anything else is dropped",
       [](auto& c) { c.recipeEditor = true; },
       command("DEVELOPMENT"),
       O::dropped,
       10,
       0,
       {}},
      {"a recording panel in another mode drops",
       [](auto& c) { c.recordingPanel = true; },
       command("START_LOCAL_BACKEND", {{"epoch", 1}}),
       O::dropped,
       11,
       0,
       {}},
      {"local backend acts without a session",
       [](auto& c) { c.usable = false; },
       command("START_LOCAL_BACKEND", {{"epoch", 1}}),
       O::published,
       12,
       1,
       {"handler START_LOCAL_BACKEND"}},
      {"recovery acts without a session",
       [](auto& c) { c.usable = false; },
       command("RETRY_CONNECTION", {{"epoch", 3}}),
       O::published,
       13,
       1,
       {"handler RETRY_CONNECTION"}},
      {"the audio close notice comes before the development sheet",
       [](auto& c) { c.audioNotice = true; },
       command("DEVELOPMENT"),
       O::published,
       14,
       1,
       {"audio close notice"}},
      {"the audio close notice does not stop other actions",
       [](auto& c) { c.audioNotice = true; },
       command("RETRY_STARTUP"),
       O::published,
       13,
       1,
       {"handler RETRY_STARTUP"}},
      {"settings open: a note action only republishes",
       [](auto& c) { c.settings = true; },
       command("OPEN_NOTE", {{"id", "x"}}),
       O::published,
       16,
       1,
       {}},
      {"settings open: a settings action passes",
       [](auto& c) { c.settings = true; },
       command("SETTINGS_DRAFT_STATE", {{"dirty", true}, {"busy", false}}),
       O::published,
       20,
       1,
       {}},
      {"settings open: CLOSE_SETTINGS comes first",
       [](auto& c) { c.settings = true; },
       command("CLOSE_SETTINGS"),
       O::published,
       15,
       1,
       {"handler CLOSE_SETTINGS"}},
      {"DEVELOPMENT needs no session",
       [](auto& c) { c.usable = false; },
       command("DEVELOPMENT"),
       O::published,
       17,
       1,
       {"handler DEVELOPMENT"}},
      {"the signed-in gate",
       [](auto& c) { c.usable = false; },
       command("SEARCH_QUERY", {{"query", "x"}}),
       O::published,
       18,
       1,
       {}},
      {"the departure deferral takes VIEW",
       [](auto& c) { c.deferDeparture = true; },
       command("VIEW", {{"view", "ALL"}}),
       O::deferred,
       19,
       1,
       {"deferred VIEW"}},
      {"OPEN_NOTE is deferred only for the user's own chat",
       [](auto& c) { c.deferDeparture = true; },
       command("OPEN_NOTE", {{"id", "x"}}),
       O::published,
       20,
       1,
       {"handler OPEN_NOTE"}},
      {"OPEN_NOTE deferred while the chat scope is mine",
       [](auto& c) {
         // The case before sends the same command with mine left false and ends in the handler at
         // step 20. Only the chat scope differs, so it is the scope that makes the dispatcher ask
         // for the deferral at 19.
         c.deferDeparture = true;
         c.mine = true;
       },
       command("OPEN_NOTE", {{"id", "x"}}),
       O::deferred,
       19,
       1,
       {"deferred OPEN_NOTE"}},
      {"OPEN_RECIPES deferred while the chat scope is mine",
       [](auto& c) {
         // OPEN_RECIPES depends on the chat scope in the same way; the next case leaves mine false
         // and expects the handler to run.
         c.deferDeparture = true;
         c.mine = true;
       },
       command("OPEN_RECIPES"),
       O::deferred,
       19,
       1,
       {"deferred OPEN_RECIPES"}},
      {"OPEN_RECIPES from a folder chat is not deferred",
       [](auto& c) { c.deferDeparture = true; },
       command("OPEN_RECIPES"),
       O::published,
       20,
       1,
       {"handler OPEN_RECIPES"}},
      {"the folder opening pair comes before the deferral",
       [](auto& c) { c.deferDeparture = true; },
       command("OPEN_FOLDER", {{"id", "x"}}),
       O::published,
       19,
       1,
       {"handler OPEN_FOLDER"}},
      {"a publish-only row publishes once",
       [](auto&) {},
       command("NOTE_TRASH_RETRY"),
       O::published,
       19,
       1,
       {}},
      {"an action without a clause publishes once",
       [](auto&) {},
       command("SET_CAPTURE_SOURCE", {{"source", "MIC"}, {"enabled", true}}),
       O::published,
       21,
       1,
       {}},
  };
  // Each case gets its own context and dispatcher, so counts and log entries cannot carry over.
  // The context is declared first and is therefore destroyed last.
  for (const Case& c : cases) {
    FakeDispatchContext context;
    c.setup(context);
    ShellDispatcher dispatcher(context);
    bindAll(dispatcher, context);
    // The false says that the command was not posted by the folder tree's popup.
    const DispatchResult result = dispatcher.dispatch(c.command, false);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    // The outcome alone is not enough: dropped, for instance, can come from step 1, 5, 8, 10 or
    // 11, and only the step shows which gate acted.
    EXPECT_EQ(result.step, c.step) << c.name;
    EXPECT_EQ(context.publishes, c.publishes) << c.name;
    EXPECT_EQ(context.calls, c.calls) << c.name;
    // The context is refreshed exactly once past the guides.
    EXPECT_EQ(context.refreshes, c.step == 1 ? 0 : 1) << c.name;
  }
}

// A folder change given up after its question (whose alert advanced the
// context) lets the command go on in the context the question left: run at
// once, or deferred for the folder chat and replayed later, it is current.
TEST(ShellDispatcher, AFolderChangeGivenUpRunsItsCommandInTheContextItsQuestionLeft) {
  // Both rounds start from the same lock and the same VIEW of epoch 2; they differ only in whether
  // the folder chat takes the command after the change is given up.
  for (const bool defer : {false, true}) {
    SCOPED_TRACE(defer ? "deferred" : "at once");
    FakeDispatchContext context;
    context.deferDeparture = defer;
    context.lock.onFolders = true;
    context.lock.foldersCannotLeave = true;
    // Plays the part of the question: it moves the context from epoch 2 to 3 while the dispatch is
    // under way. The command was made for epoch 2, so it has to be carried over to 3, or its
    // replay would end at step 3 as stale.
    context.giveUp = [&context] {
      context.calls.push_back("given up");
      context.epoch = 3;
      // With the lock gone there is nothing left to give up when the command is replayed, so
      // "given up" is logged once.
      context.lock.foldersCannotLeave = false;
      return true;
    };
    ShellDispatcher dispatcher(context);
    // Records the epoch of the command each handler receives. bindAll does not keep it, which is
    // why this test binds the real rows itself.
    std::vector<std::int64_t> seen;
    for (const ShellActionRow& row : ShellActionTable::rows()) {
      if (row.kind != RowKind::real) continue;
      dispatcher.bind(row.action, [&](const ShellCommand& c, bool) {
        context.calls.push_back("handler " + c.action());
        seen.push_back(c.contextEpoch());
        return HandlerResult::done;
      });
    }
    const DispatchResult result = dispatcher.dispatch(command("VIEW", {{"view", "ALL"}}), false);
    // Without the deferral the command runs in the same dispatch, so there is nothing to replay
    // and the round ends here.
    if (!defer) {
      EXPECT_EQ(result.outcome, DispatchOutcome::published);
      EXPECT_EQ(result.step, 20);
      EXPECT_EQ(context.calls, (std::vector<std::string>{"given up", "handler VIEW"}));
      // The command was built with epoch 2; the 3 shows that the handler got it with the epoch the
      // question left.
      EXPECT_EQ(seen, std::vector<std::int64_t>{3});
      continue;
    }
    EXPECT_EQ(result.outcome, DispatchOutcome::deferred);
    EXPECT_EQ(context.calls, (std::vector<std::string>{"given up", "deferred VIEW"}));
    // Has to be an assertion that ends the test, because front() on an empty vector below is
    // undefined.
    ASSERT_EQ(context.deferred.size(), 1u);
    // The chat handed its draft over: the replay is not taken for stale.
    context.deferDeparture = false;
    // Switching the deferral off first keeps the replay from being taken again. It also keeps the
    // vector unchanged during the call, so the reference from front() stays valid.
    const DispatchResult replay = dispatcher.dispatch(context.deferred.front(), false);
    EXPECT_EQ(replay.outcome, DispatchOutcome::published);
    EXPECT_EQ(replay.step, 20);
    // One entry in all: the deferred dispatch reached no handler, and the replay ran it once with
    // epoch 3.
    EXPECT_EQ(seen, std::vector<std::int64_t>{3});
  }
}

// A layout report must not cancel an activity start that was already accepted, while an ordinary
// command does. HOME follows on the same context to show that the counter moves at all, from 0 to
// 1.
TEST(ShellDispatcher, ChatLayoutKeepsAnAcceptedActivityStart) {
  FakeDispatchContext context;
  ShellDispatcher dispatcher(context);
  bindAll(dispatcher, context);
  dispatcher.dispatch(command("FOLDER_CHAT_LAYOUT", json::object()), false);
  EXPECT_EQ(context.activityCancels, 0);
  dispatcher.dispatch(command("HOME"), false);
  EXPECT_EQ(context.activityCancels, 1);
}

// Every bound handler returns continueDown, as one does whose precondition fails, so each command
// passes its own step and ends further down. The publication count is never reset and must grow by
// exactly one per dispatch, from 1 to 4.
TEST(ShellDispatcher, FailedPreconditionsContinueDownAndTheSecondSignOutClauseRunsLast) {
  FakeDispatchContext context;
  ShellDispatcher dispatcher(context);
  bindAll(dispatcher, context, HandlerResult::continueDown);
  // Adds a second handler for LOGOUT beside the one from bindAll and does not replace it; the log
  // further down shows both running, in that order.
  dispatcher.bindAfterSignedInGate("LOGOUT", [&](const ShellCommand&, bool) {
    context.calls.push_back("sign out");
    return HandlerResult::done;
  });

  // DEVELOPMENT outside fixture mode goes on and ends at the last step.
  DispatchResult development = dispatcher.dispatch(command("DEVELOPMENT"), false);
  // With a handler that returns done, DEVELOPMENT ends at step 17; here it falls through to 21 and
  // is still published just once.
  EXPECT_EQ(development.step, 21);
  EXPECT_EQ(context.publishes, 1);

  // Without a session the gate publishes it instead.
  context.usable = false;
  DispatchResult gated = dispatcher.dispatch(command("RETRY_STARTUP"), false);
  // With a handler that returns done, RETRY_STARTUP ends at step 13. Having gone on, it meets the
  // gate at 18, which needs a session.
  EXPECT_EQ(gated.step, 18);
  EXPECT_EQ(context.publishes, 2);

  // LOGOUT's first clause goes on when its precondition fails; the second
  // clause runs after the named actions.
  context.usable = true;
  // Only the log is cleared, so the next comparison sees this dispatch alone while the publication
  // count keeps running.
  context.calls.clear();
  DispatchResult logout = dispatcher.dispatch(command("LOGOUT"), false);
  // The second clause returns done, so the dispatch stops at 20 and does not reach 21 as
  // DEVELOPMENT did.
  EXPECT_EQ(logout.step, 20);
  EXPECT_EQ(context.calls, (std::vector<std::string>{"handler LOGOUT", "sign out"}));
  EXPECT_EQ(context.publishes, 3);

  // Without a session the gate stops it before the second clause.
  context.usable = false;
  context.calls.clear();
  DispatchResult gatedLogout = dispatcher.dispatch(command("LOGOUT"), false);
  EXPECT_EQ(gatedLogout.step, 18);
  // The first clause comes before the gate and still runs without a session; only the second is
  // held back.
  EXPECT_EQ(context.calls, std::vector<std::string>{"handler LOGOUT"});
  EXPECT_EQ(context.publishes, 4);
}

TEST(ShellDispatcher, AThrowingHandlerStillPublishesOnceAndAnUnboundRowActsAsNothing) {
  // Set up before the first dispatch, so that the log lines of both the exception and the unbound
  // row are caught.
  log::LogCaptureForTesting capture;
  FakeDispatchContext context;
  ShellDispatcher dispatcher(context);
  // Nothing is bound yet, so the check for a complete set of handlers must fail.
  EXPECT_FALSE(dispatcher.everyRealRowBound());
  dispatcher.bind("RETRY_STARTUP", [](const ShellCommand&, bool) -> HandlerResult {
    // The lambda needs its explicit return type, as its body never returns a value. The text is
    // looked up in the log afterwards, which shows that the exception's message is kept.
    throw std::runtime_error("boom");
  });
  const DispatchResult thrown = dispatcher.dispatch(command("RETRY_STARTUP"), false);
  // The exception does not leave dispatch; the caller sees the same outcome as after a handler
  // that worked.
  EXPECT_EQ(thrown.outcome, DispatchOutcome::published);
  EXPECT_EQ(context.publishes, 1);
  EXPECT_EQ(capture.matching("boom").size(), 1u);

  const DispatchResult unbound = dispatcher.dispatch(command("DEVELOPMENT"), false);
  // The row is real but has no handler. That is logged and otherwise ends like a command that did
  // nothing, with its one publication.
  EXPECT_EQ(unbound.outcome, DispatchOutcome::published);
  EXPECT_EQ(context.publishes, 2);
  EXPECT_EQ(capture.matching("has no handler").size(), 1u);
}

// A typed handler gets its row's payload read into the row's struct; a
// command that was never admitted and does not read (only a test makes one)
// reaches no handler, and the publication still follows.
TEST(ShellDispatcher, ATypedHandlerGetsTheReadPayload) {
  FakeDispatchContext context;
  ShellDispatcher dispatcher(context);
  std::vector<std::string> got;
  // This handler takes the payload alone; bind also accepts one with a second parameter for the
  // popup flag, as in the next test.
  dispatcher.bind<SearchQueryPayload>("SEARCH_QUERY", [&got](const SearchQueryPayload& payload) {
    got.push_back(payload.query);
    return HandlerResult::done;
  });
  EXPECT_EQ(dispatcher.dispatch(command("SEARCH_QUERY", {{"query", "予算"}}), false).outcome,
            DispatchOutcome::published);
  // The number 7 does not read as the query string, so the handler is skipped: got keeps its
  // single entry while the publication count reaches 2.
  EXPECT_EQ(dispatcher.dispatch(command("SEARCH_QUERY", {{"query", 7}}), false).outcome,
            DispatchOutcome::published);
  EXPECT_EQ(got, std::vector<std::string>{"予算"});
  EXPECT_EQ(context.publishes, 2);
}

// The folder tree's popup posts through the same rows: its handler is told
// which of the two posted the command.
TEST(ShellDispatcher, ATypedHandlerIsToldWhetherThePopupPostedTheCommand) {
  FakeDispatchContext context;
  ShellDispatcher dispatcher(context);
  std::vector<std::pair<std::string, bool>> got;
  dispatcher.bind<FolderNavigationOpenPayload>(
      "FOLDER_NAV_OPEN", [&got](const FolderNavigationOpenPayload& payload, bool popupOnly) {
        got.emplace_back(payload.rowToken, popupOnly);
        return HandlerResult::done;
      });
  const char* row = "00000000-0000-4000-8000-000000000001";
  // All three fields are filled in because a payload that does not read into the struct would
  // never reach the handler, and got would stay empty.
  const json payload = {{"navigationEpoch", 1}, {"projectionRevision", 1}, {"rowToken", row}};
  // Sends the same command with both values of the flag, so a dispatcher that passed on a constant
  // would fail one of the two expected pairs.
  for (const bool popupOnly : {true, false})
    dispatcher.dispatch(command("FOLDER_NAV_OPEN", payload), popupOnly);
  const std::vector<std::pair<std::string, bool>> expected = {{row, true}, {row, false}};
  EXPECT_EQ(got, expected);
}

// A handler written for another struct than its row reads stops the
// program where it is bound, before any command reaches it.
TEST(ShellDispatcherDeathTest, ATypedHandlerMustTakeItsRowsStruct) {
  // The threadsafe style starts the test program afresh for the dying child instead of only
  // forking it, so threads left by other tests do no harm. It costs a little time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeDispatchContext context;
  ShellDispatcher dispatcher(context);
  // The template argument and the lambda agree with each other, so this compiles; the mismatch
  // with the row's own struct can only show at run time. No command is dispatched, so the stop
  // must come from bind.
  EXPECT_DEATH(dispatcher.bind<IDPayload>("SEARCH_QUERY",
                                          [](const IDPayload&) { return HandlerResult::done; }),
               "VERIFY failed");
}

}  // namespace
}  // namespace norvale
