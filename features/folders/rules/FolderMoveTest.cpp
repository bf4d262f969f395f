/*
 * Drives the folder move through a fake pane, a queued service and a clock the cases set, and
 * checks what is listed, what is sent and which preview phase is shown. listed() queues a page,
 * starts the read and runs the executor; previewed() goes on to select a destination and ask for
 * its preview. The fake pane records a change but never answers it, so a case hands the reply or
 * the refusal to `move` itself. Table-driven cases replace the pane and reset `move` first, so
 * that nothing sent or selected carries over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderMoveHost.h"
#include "features/folders/rules/QueuedFolderServiceForTesting.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The ids differ in their last four characters, which destination() puts in the labels and
// tokenOf() searches for, so a new id needs an ending of its own.
constexpr char kMovedFolder[] = "00000000-0000-4000-8000-00000000e001";
constexpr char kOwnSpace[] = "00000000-0000-4000-8000-00000000e002";
constexpr char kOtherFolder[] = "00000000-0000-4000-8000-00000000e003";
constexpr char kSharedSpace[] = "00000000-0000-4000-8000-00000000e004";

// Midnight UTC, ten minutes before the expiry movePreviewReply() gives by default.
const FolderMove::Date kMoveNow =
    FolderMove::Date(std::chrono::sys_days(std::chrono::year(2027) / 1 / 15));

// A space names neither a parent nor a space of its own; a folder is placed in kSharedSpace, which
// is the space a preview of a move into it must then name.
json destination(const std::string& id, bool space, bool current) {
  return {{"id", id},
          {"kind", space ? "SPACE" : "FOLDER"},
          {"label", "行き先 " + id.substr(32)},
          {"parent_id", nullptr},
          {"space_id", space ? json(nullptr) : json(kSharedSpace)},
          {"version", 1},
          {"is_current", current}};
}

// One row for each situation: the space the folder is already in, a folder it can go to, and a
// space it can go to. The null cursor makes this the last page.
json destinationPage() {
  return {{"items",
           json::array({destination(kOwnSpace, true, true), destination(kOtherFolder, false, false),
                        destination(kSharedSpace, true, false)})},
          {"next_cursor", nullptr}};
}

json movePreviewReply(const std::string& expiresAt = "2027-01-15T00:10:00Z") {
  return {{"id", kMovedFolder},
          {"token", "v1.0123456789abcdef.part." + std::string(43, 'y')},
          {"hash", std::string(64, 'b')},
          {"expires_at", expiresAt},
          {"warnings", json::array({std::string(FolderHTTP::retainedLinksNotice)})},
          {"affected_meeting_ids", json::array()},
          {"affected_folder_ids", json::array({kMovedFolder})},
          {"affected_folder_document_ids", json::array()}};
}

// The pane with its move dialog open on a folder in the user's own space.
class MovePane final : public FolderMoveHost {
 public:
  bool active() const override { return shown; }
  std::int64_t epoch() const override { return paneEpoch; }
  bool moveDialogOpen() const override { return dialogOpen; }
  std::int64_t dialogRevision() const override { return modal; }
  bool changeIdle() const override { return !sending; }
  bool changePending() const override { return pending.has_value(); }
  bool loading() const override { return paneLoading; }
  json moveBody(const json& folder) const override {
    return {{"action", "MOVE"}, {"id", folder["id"]}, {"expected_version", folder["version"]}};
  }
  // Leaves the change pending and the pane busy, as if the service had not answered yet;
  // finishChange() undoes both. `sent` holds a copy, so a case can still look at the intent after
  // the change has ended.
  void send(std::string path, json body, FolderPaneChangeKind kind, bool close) override {
    pending = FolderPaneIntent{"key", std::move(path), std::move(body), kind, 0, close};
    sent.push_back(*pending);
    sending = true;
  }
  void finishChange() override {
    pending.reset();
    sending = false;
  }
  void publish() override { ++publications; }
  std::optional<std::string> openFolder() const override { return kMovedFolder; }
  const json* openRecord() const override { return &record; }
  const json* openRow() const override { return &row; }
  std::optional<std::string> ownSpace() const override { return kOwnSpace; }

  bool shown = true;
  std::int64_t paneEpoch = 1;
  bool dialogOpen = true;
  std::int64_t modal = 1;
  bool sending = false;
  bool paneLoading = false;
  std::optional<FolderPaneIntent> pending;
  std::vector<FolderPaneIntent> sent;
  int publications = 0;
  // Version 5 is the one reads and previews begin under; cases set it to 6 to make the folder move
  // on in the meantime.
  json record = {{"id", kMovedFolder}, {"kind", "FOLDER"}, {"version", 5}};
  json row = {{"id", kMovedFolder}, {"hierarchy", {{"canMove", true}}}};
};

// Public: the cases' lambdas drive the fixture.
class FolderMoveTest : public ::testing::Test {
 public:
  // Runs the spawned read up to its end; until this is called a started read stays under way,
  // which is when the cases interfere.
  void settle() { executor.advance(10ms); }

  json state() const { return move.snapshot(true); }

  // The token destination `id` is listed under.
  std::string tokenOf(const std::string& id) const {
    // Copied out, because state() returns a temporary and a reference to its member would dangle
    // in the loop. The own space is matched by its shown name, as its service label is replaced;
    // an id not listed gives an empty token.
    const json items = state()["items"];
    for (const json& item : items) {
      if (item["label"] == "行き先 " + id.substr(32) ||
          (id == kOwnSpace && item["label"] == "自分のノート")) {
        return item["destinationToken"];
      }
    }
    return "";
  }

  // A step on destination `token` as the shown dialog posts it.
  template <typename Payload>
  void command(const std::string& token) {
    // The preview revision is read anew for each command, so a preview sent after a select carries
    // the revision then in force.
    move.handle(Payload{{}, 1, move.previewRevision(), token});
  }

  // A failed ASSERT here returns from this helper only, not from the case that called it.
  void listed() {
    service.replies = {destinationPage()};
    move.start();
    settle();
    ASSERT_EQ(state()["items"].size(), 3u);
  }

  // Needs a pane that has sent nothing yet, since it expects the preview to be the one change
  // sent. The change is left pending.
  void previewed(const std::string& id) {
    listed();
    command<FolderMoveSelectPayload>(tokenOf(id));
    command<FolderMovePreviewPayload>(tokenOf(id));
    ASSERT_EQ(pane.sent.size(), 1u);
  }

  FolderMove::Date now = kMoveNow;
  // The order of these members matters: `move` keeps references to the pane and the scope, and its
  // clock reads `now` through the fixture, so it is declared last and destroyed first. The scope
  // likewise comes after its executor.
  ManualExecutor executor;
  TaskScope scope{executor};
  MovePane pane;
  QueuedFolderService service;
  FolderMove move{{"00000000-0000-4000-8000-00000000b001", service.call(), [this] { return now; }},
                  pane,
                  scope};
};

// Each change is made between start() and settle(), while the read is under way. As reset()
// emptied the list beforehand, a dropped reply shows as no items at all rather than as an older
// page.
TEST_F(FolderMoveTest, ListsDestinationsOnlyWhileTheSearchDialogAndFolderAreAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(FolderMove&, MovePane&)> during;
    bool listed;
  };
  const Case cases[] = {
      {"nothing changed", [](FolderMove&, MovePane&) {}, true},
      {"a new search",
       [](FolderMove& m, MovePane&) {
         m.handle(FolderMoveQueryPayload{{}, 1, m.queryRevision() + 1, "議", true});
       },
       false},
      {"the folder moved on", [](FolderMove&, MovePane& p) { p.record["version"] = 6; }, false},
      {"another dialog", [](FolderMove&, MovePane& p) { ++p.modal; }, false},
      {"the pane shown anew", [](FolderMove&, MovePane& p) { ++p.paneEpoch; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so the host reference `move` holds stays valid and sees the defaults
    // again.
    pane = MovePane();
    move.reset();
    // Replaces the queue instead of adding to it, so a reply an earlier case left unread cannot
    // answer this one.
    service.replies = {destinationPage()};
    move.start();
    // The loading state is set by start() itself, before the executor has run anything.
    EXPECT_TRUE(state()["loading"].get<bool>());
    c.during(move, pane);
    settle();
    const json items = state()["items"];
    ASSERT_EQ(items.size(), c.listed ? 3u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(service.requests.back().path,
              std::string("/v1/containers/") + kMovedFolder + "/move-destinations");
    EXPECT_FALSE(state()["loading"].get<bool>());
    // The user's own space is named as the user knows it.
    EXPECT_EQ(items[0]["label"], "自分のノート");
    EXPECT_NE(items[0]["destinationToken"], items[1]["destinationToken"]);
  }
}

// A command that does not qualify is ignored without an error, so a refused case shows by nothing
// having been sent.
TEST_F(FolderMoveTest, PreviewsOnlyTheSelectedListedDestinationThatIsNotWhereTheFolderIs) {
  struct Case {
    const char* name;
    std::function<void(FolderMoveTest&)> commands;
    // No value means that no preview may be sent; a JSON null means that one is sent with a null
    // parent, as for a move to the top of a space. For kOtherFolder the body has parent e003 and
    // space e004; for kSharedSpace it has parent null and space e004.
    std::optional<json> parent;
    std::optional<json> space;
  };
  const Case cases[] = {
      {"a folder",
       [](FolderMoveTest& t) {
         t.command<FolderMoveSelectPayload>(t.tokenOf(kOtherFolder));
         t.command<FolderMovePreviewPayload>(t.tokenOf(kOtherFolder));
       },
       json(kOtherFolder), json(kSharedSpace)},
      {"a space",
       [](FolderMoveTest& t) {
         t.command<FolderMoveSelectPayload>(t.tokenOf(kSharedSpace));
         t.command<FolderMovePreviewPayload>(t.tokenOf(kSharedSpace));
       },
       json(nullptr), json(kSharedSpace)},
      {"where it is already",
       [](FolderMoveTest& t) {
         // destinationPage() marks this row as current, so although it is listed and has a token
         // it cannot be chosen.
         t.command<FolderMoveSelectPayload>(t.tokenOf(kOwnSpace));
         t.command<FolderMovePreviewPayload>(t.tokenOf(kOwnSpace));
       },
       std::nullopt, std::nullopt},
      {"not selected",
       [](FolderMoveTest& t) {
         t.command<FolderMoveSelectPayload>(t.tokenOf(kOtherFolder));
         t.command<FolderMovePreviewPayload>(t.tokenOf(kSharedSpace));
       },
       std::nullopt, std::nullopt},
      {"an unknown token",
       [](FolderMoveTest& t) {
         t.command<FolderMoveSelectPayload>("00000000-0000-4000-8000-0000000000c9");
         t.command<FolderMovePreviewPayload>("00000000-0000-4000-8000-0000000000c9");
       },
       std::nullopt, std::nullopt},
      {"selected under another preview",
       [](FolderMoveTest& t) {
         // The revision is one ahead of the real one, so the select is ignored and the preview
         // that follows, itself well addressed, finds nothing selected.
         t.move.handle(
             FolderMoveSelectPayload{{}, 1, t.move.previewRevision() + 1, t.tokenOf(kOtherFolder)});
         t.command<FolderMovePreviewPayload>(t.tokenOf(kOtherFolder));
       },
       std::nullopt, std::nullopt},
      {"while the pane loads",
       [](FolderMoveTest& t) {
         t.command<FolderMoveSelectPayload>(t.tokenOf(kOtherFolder));
         // Set after the select, so that the preview command alone meets the loading pane.
         t.pane.paneLoading = true;
         t.command<FolderMovePreviewPayload>(t.tokenOf(kOtherFolder));
       },
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane = MovePane();
    move.reset();
    listed();
    c.commands(*this);
    ASSERT_EQ(pane.sent.size(), c.parent ? 1u : 0u);
    if (!c.parent) continue;
    const FolderPaneIntent& sent = pane.sent[0];
    EXPECT_EQ(sent.kind, FolderPaneChangeKind::movePreview);
    EXPECT_EQ(sent.path, "/v1/containers/preview");
    EXPECT_EQ(sent.body["id"], kMovedFolder);
    EXPECT_EQ(sent.body["parent_id"], *c.parent);
    EXPECT_EQ(sent.body["space_id"], *c.space);
    EXPECT_EQ(move.shownPhase(), FolderPreviewPhase::loading);
  }
}

// A reply that has already run out is still accepted and ends the change, but shows as expired. A
// reply whose context changed is thrown back as a FolderConfirmationFailure instead.
TEST_F(FolderMoveTest, TakesAPreviewOnlyForTheSelectionAndTheFolderAsTheyWere) {
  enum class Outcome { ready, expired, contextChanged };
  struct Case {
    const char* name;
    std::function<void(FolderMoveTest&, FolderPaneIntent&, json&)> change;
    Outcome outcome;
  };
  const Case cases[] = {
      {"as asked", [](FolderMoveTest&, FolderPaneIntent&, json&) {}, Outcome::ready},
      {"already expired",
       [](FolderMoveTest&, FolderPaneIntent&, json& r) {
         // Equal to the clock's time, not before it: a preview counts as expired from the very
         // instant of its expiry.
         r["expires_at"] = "2027-01-15T00:00:00Z";
       },
       Outcome::expired},
      {"the folder moved on",
       [](FolderMoveTest& t, FolderPaneIntent&, json&) { t.pane.record["version"] = 6; },
       Outcome::contextChanged},
      {"for another folder",
       [](FolderMoveTest&, FolderPaneIntent& i, json&) { i.body["id"] = kOtherFolder; },
       Outcome::contextChanged},
      {"another selection",
       [](FolderMoveTest& t, FolderPaneIntent&, json&) {
         // Goes straight to `move`, past the pane's check that no change is under way, so the
         // selection does change while the preview is pending.
         t.command<FolderMoveSelectPayload>(t.tokenOf(kSharedSpace));
       },
       Outcome::contextChanged},
      {"the dialog closed",
       [](FolderMoveTest& t, FolderPaneIntent&, json&) { t.pane.dialogOpen = false; },
       Outcome::contextChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane = MovePane();
    move.reset();
    previewed(kOtherFolder);
    // A copy, so a case can alter the intent handed back without touching the one the pane
    // recorded.
    FolderPaneIntent pending = pane.sent[0];
    json reply = movePreviewReply();
    c.change(*this, pending, reply);
    bool changed = false;
    try {
      move.acceptPreview(reply, pending);
    } catch (const FolderConfirmationFailure& failure) {
      EXPECT_EQ(failure.kind(), FolderConfirmationFailure::Kind::contextChanged);
      changed = true;
    }
    EXPECT_EQ(changed, c.outcome == Outcome::contextChanged);
    // The phase and the end of the change are checked only for replies that were accepted.
    if (changed) continue;
    // Accepting the reply must have called finishChange(); otherwise the pane would stay busy and
    // the move could not be confirmed.
    EXPECT_FALSE(pane.pending);
    EXPECT_EQ(move.shownPhase(), c.outcome == Outcome::ready ? FolderPreviewPhase::ready
                                                             : FolderPreviewPhase::expired);
    EXPECT_EQ(move.canConfirm(), c.outcome == Outcome::ready);
  }
}

TEST_F(FolderMoveTest, ConfirmsThePreviewedMoveUntilThePreviewExpires) {
  previewed(kOtherFolder);
  move.acceptPreview(movePreviewReply(), pane.sent[0]);
  ASSERT_TRUE(move.canConfirm());
  // Lands exactly on the reply's expiry, 00:00 plus 10 minutes, which already counts as expired.
  now += 10min;
  EXPECT_EQ(move.shownPhase(), FolderPreviewPhase::expired);
  command<FolderMoveConfirmPayload>(tokenOf(kOtherFolder));
  // The one change is still the preview: the confirm was ignored.
  EXPECT_EQ(pane.sent.size(), 1u);
  // The shown phase is worked out from the clock at each call and not stored, so turning the clock
  // back makes the same preview ready again.
  now = kMoveNow;
  command<FolderMoveConfirmPayload>(tokenOf(kOtherFolder));
  ASSERT_EQ(pane.sent.size(), 2u);
  const FolderPaneIntent& sent = pane.sent[1];
  EXPECT_EQ(sent.kind, FolderPaneChangeKind::move);
  EXPECT_EQ(sent.path, "/v1/containers/changes");
  EXPECT_TRUE(sent.close);
  EXPECT_EQ(sent.body["parent_id"], kOtherFolder);
  // The move must carry the token of the preview the user saw, which ties the confirmation to it.
  EXPECT_EQ(sent.body["preview_token"], movePreviewReply()["token"]);
}

// `ends` is what refused() returns: true when the preview itself ran out or went stale, false for
// another refusal such as a version conflict, which leaves the change to the pane.
TEST_F(FolderMoveTest, ARefusalEndsThePreviewAndOnlyItsRunningOutEndsTheChange) {
  struct Case {
    const char* code;
    bool ends;
    FolderPreviewPhase phase;
  };
  const Case cases[] = {
      {"CONTAINER_PREVIEW_EXPIRED", true, FolderPreviewPhase::expired},
      {"CONTAINER_PREVIEW_STALE", true, FolderPreviewPhase::stale},
      {"CONTAINER_VERSION_CONFLICT", false, FolderPreviewPhase::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    pane = MovePane();
    move.reset();
    previewed(kOtherFolder);
    const std::int64_t revision = move.previewRevision();
    EXPECT_EQ(move.refused(c.code), c.ends);
    EXPECT_EQ(move.shownPhase(), c.phase);
    // The revision moves with each refusal, so commands posted from the dialog as it was shown
    // before no longer match.
    EXPECT_EQ(move.previewRevision(), revision + 1);
    EXPECT_EQ(move.snapshot(true)["selectedToken"], nullptr);
  }
}

}  // namespace
}  // namespace norvale
