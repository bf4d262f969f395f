/*
 * Drives a FolderDeletion against a hand-written pane, a queued service and a clock the tests
 * move. Opening the dialog reads the folder, a preview request goes out through the pane's send(),
 * and its reply is handed to acceptPreview(). A confirmation then passes through the settlement
 * before the deletion is sent, and acceptDeleted() starts the read-back. The pane keeps its state
 * in open fields and logs its steps as strings, so a test can disturb one condition and then
 * compare what was sent or in which order things ran. The table tests replace the pane and reset
 * the deletion for each case, since both outlive a loop round.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletion.h"
#include "features/folders/rules/FolderDeletionHost.h"
#include "features/folders/rules/QueuedFolderServiceForTesting.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Date = FolderDeletion::Date;

constexpr char kDeletionParent[] = "00000000-0000-4000-8000-00000000d001";
constexpr char kDeletionTarget[] = "00000000-0000-4000-8000-00000000d002";
constexpr char kDeletionInside[] = "00000000-0000-4000-8000-00000000d003";
constexpr char kDeletionSibling[] = "00000000-0000-4000-8000-00000000d004";

// Midnight UTC, ten minutes before the default `expires_at` of deletionPreviewReply(). Adding
// 10min to the clock therefore lands exactly on the expiry instant.
const Date kDeletionNow = Date(std::chrono::sys_days(std::chrono::year(2027) / 1 / 15));

// A folder at version 3 that may be deleted. Its name ends in the last four characters of the id,
// so the target's ends in "d002". Without a parent, `parent_id` is an explicit null.
json deletableFolder(const std::string& id, std::optional<std::string> parent) {
  return {{"id", id},
          {"kind", "FOLDER"},
          {"name", "フォルダ " + id.substr(32)},
          {"version", 3},
          {"parent_id", parent ? json(*parent) : json(nullptr)},
          {"capabilities", {{"can_delete", true}}}};
}

// The preview names two folders as affected, the target and the one inside it. The read-back test
// relies on that pair as the set of deleted folders.
json deletionPreviewReply(const std::string& expiresAt = "2027-01-15T00:10:00Z") {
  return {{"action", "DELETE"},
          {"id", kDeletionTarget},
          {"token", "dl1.0123456789abcdef.part." + std::string(43, 'x')},
          {"hash", std::string(64, 'a')},
          {"expires_at", expiresAt},
          {"affected_folder_ids", json::array({kDeletionTarget, kDeletionInside})},
          {"affected_meeting_ids", json::array()},
          {"affected_folder_document_ids", json::array()},
          {"warnings", json::array({std::string(FolderDeletionHTTP::warning)})}};
}

// The pane as the deletion sees it: a dialog, one pending change, and the
// records it reads, with every step it is asked for written down.
class DeletionPane final : public FolderDeletionHost {
 public:
  bool current() const override { return live; }
  bool active() const override { return live && shown; }
  std::int64_t epoch() const override { return paneEpoch; }
  bool dialogOpen() const override { return dialog != "NONE"; }
  bool deleteDialogOpen() const override { return dialog == "DELETE"; }
  std::int64_t dialogRevision() const override { return modal; }
  void openDeleteDialog(const std::string& id) override {
    dialog = "DELETE";
    steps.push_back("dialog " + id);
    ++modal;
  }
  // Resets the deletion as the host interface promises, so `deletion` must point at a live object
  // before a dialog is closed.
  void closeDialog() override {
    dialog = "NONE";
    steps.push_back("close");
    deletion->reset();
  }
  bool changeIdle() const override { return !sending; }
  bool quiet() const override { return !sending && !loading && !composing; }
  bool changePending() const override { return pending.has_value(); }
  // Compares the key alone. An intent whose body a test has altered still counts as the pending
  // one, so a refusal of it has to come from a look at the body.
  bool pendingIs(const FolderPaneIntent& intent) const override {
    return live && pending && pending->key == intent.key;
  }
  // Four conditions must hold together: a live pane, a pending deletion, an acknowledgement and no
  // load. While the read-back has `loading` set this gives null.
  const FolderPaneIntent* acknowledgedDeletion() const override {
    return live && pending && pending->kind == FolderPaneChangeKind::deletion && acknowledged &&
                   !loading
               ? &*pending
               : nullptr;
  }
  json deletionBody(const json& target) const override {
    return {{"action", "DELETE"}, {"id", target["id"]}, {"expected_version", target["version"]}};
  }
  void send(std::string path, json body, FolderPaneChangeKind kind, bool close) override {
    // Keys count the changes sent so far: "key 0" for the first, "key 1" for the next. That keeps
    // them distinct within one pane, which pendingIs() needs.
    pending = FolderPaneIntent{
        "key " + std::to_string(sent.size()), std::move(path), std::move(body), kind, 0, close};
    sent.push_back(*pending);
    // Set before the deletion is told, so that changeIdle() is already false if it asks from
    // within sent().
    sending = true;
    deletion->sent(pending->kind);
  }
  void acknowledge(const std::string& id) override { acknowledged = id; }
  void readingBack() override {}
  // Ends the change whole: the intent, its acknowledgement and the sending flag go together. The
  // logged step lets a test check that this comes before the dialog closes.
  void finishChange() override {
    pending.reset();
    acknowledged.reset();
    sending = false;
    steps.push_back("finished");
  }
  void trackChange(TaskHandle) override {}
  void readBackFailed(std::string message) override { pendingMessage = std::move(message); }
  Preparation preparation() const override { return prepare; }
  // The ticket is the running count of reads, so a second beginRead() makes the first ticket fail
  // stillReading(), as does a new epoch.
  std::int64_t beginRead() override { return ++reads; }
  bool stillReading(std::int64_t owner, std::int64_t ticket) const override {
    return live && owner == paneEpoch && ticket == reads;
  }
  void setLoading(bool value) override { loading = value; }
  void showMessage(std::string text) override { message = std::move(text); }
  void publish() override { ++publications; }
  Task<json> readFolder(std::string id, std::int64_t, std::int64_t) override {
    steps.push_back("read " + id);
    // The body is a coroutine, so this failure reaches the caller through the awaited task and not
    // from the call itself.
    if (gone.contains(id)) throw HTTPFailure(404, "CONTAINER_NOT_FOUND");
    if (const auto shown = shownRecords.find(id); shown != shownRecords.end()) {
      co_return shown->second;
    }
    // A folder without a shown record is made up on the spot, beneath the parent folder, or at the
    // root when it is the parent folder itself.
    co_return deletableFolder(
        id, id == kDeletionParent ? std::nullopt : std::optional<std::string>(kDeletionParent));
  }
  Task<std::vector<json>> readPath(json record, std::int64_t, std::int64_t) override {
    co_return std::vector<json>{record};
  }
  FolderListPage listPage(const json& reply) const override {
    // Fills records and rows in step, one of each per item. showRootList() logs the number of
    // rows, which is how a test sees that the list came through.
    FolderListPage page;
    for (const json& item : reply.at("items")) {
      page.records.push_back(item);
      page.rows.push_back({{"id", item["id"]}});
    }
    return page;
  }
  const json* shownRecord(const std::string& id) const override {
    const auto found = shownRecords.find(id);
    return found == shownRecords.end() ? nullptr : &found->second;
  }
  std::optional<std::string> openFolder() const override { return openID; }
  void refreshOpen(const json&, const std::vector<json>&) override { steps.push_back("refresh"); }
  void refreshListed(const json&) override { steps.push_back("refresh"); }
  // Kept apart from `steps`, so the expected step lists need not mention it.
  void subtreeDeleted(const std::set<std::string>& deleted) override { removed = deleted; }
  void removeDeleted(const std::set<std::string>&, const std::optional<std::string>&,
                     const std::string&) override {}
  void showFolder(const json& record, const std::vector<json>&) override {
    steps.push_back("show " + record["id"].get<std::string>());
  }
  void showRootList(const FolderListPage& page) override {
    steps.push_back("list of " + std::to_string(page.rows.size()));
  }
  void settleShown() override {}
  void readShown() override {}

  // Not owned. A freshly assigned DeletionPane has null here, so each replacement must set it
  // again before send() or closeDialog() runs, as both use it unchecked.
  FolderDeletion* deletion = nullptr;
  bool live = true;
  bool shown = true;
  std::int64_t paneEpoch = 1;
  std::string dialog = "NONE";
  std::int64_t modal = 1;
  bool sending = false;
  bool loading = false;
  bool composing = false;
  std::optional<FolderPaneIntent> pending;
  std::optional<std::string> acknowledged;
  std::vector<FolderPaneIntent> sent;
  Preparation prepare;
  std::int64_t reads = 0;
  std::string message;
  std::string pendingMessage;
  int publications = 0;
  std::map<std::string, json> shownRecords;
  std::optional<std::string> openID;
  std::set<std::string> gone;
  std::set<std::string> removed;
  std::vector<std::string> steps;
};

// Members are built in the order declared, and `deletion` comes last because it is given the pane,
// the scope and the service's call. It is also destroyed first, while those still exist. The
// pane's pointer back to it is set in the constructor body, once both are there.
class FolderDeletionTest : public ::testing::Test {
 protected:
  FolderDeletionTest() {
    pane.deletion = &deletion;
    pane.shownRecords[kDeletionTarget] = deletableFolder(kDeletionTarget, kDeletionParent);
  }

  void settle() { executor.advance(10ms); }

  // A step of the open dialog, as the shell page sends it.
  template <typename Payload = FolderDeletePreviewPayload>
  Payload command() const {
    // Takes the revision and token from the snapshot, as a page would, so the step matches the
    // dialog at this moment. Call it with the dialog open on a target: a null token would make
    // get<std::string>() throw.
    const json state = deletion.snapshot(true, json::array());
    return Payload{{},
                   pane.modal,
                   state["previewRevision"].get<std::int64_t>(),
                   state["targetToken"].get<std::string>()};
  }

  // Opening takes a read of the folder first, so the dialog is up only after the executor has run.
  void openDialog() {
    deletion.handle(OpenFolderDeletePayload{{}, pane.modal, kDeletionTarget});
    settle();
    ASSERT_EQ(pane.dialog, "DELETE");
  }

  // The dialog open on the target with the service's preview shown.
  void previewShown() {
    // Goes through the real request, because acceptPreview() needs the intent that was sent.
    // Afterwards one change is in `pane.sent`, so a deletion that follows is the second.
    openDialog();
    deletion.handle(command());
    ASSERT_EQ(pane.sent.size(), 1u);
    deletion.acceptPreview(deletionPreviewReply(), *pane.pending);
    pane.finishChange();
    ASSERT_TRUE(deletion.confirmable());
  }

  // Confirms, with a settlement that does `during` before it commits.
  void confirm(std::function<void()> during) {
    // Ignores the `isCurrent` it is given and commits regardless. A case in which nothing is sent
    // therefore shows that the deletion itself checks again at the commit.
    pane.prepare = [during](std::string, std::function<bool()>,
                            std::function<void()> commit) -> Task<bool> {
      during();
      commit();
      co_return true;
    };
    deletion.handle(command<FolderDeleteConfirmPayload>());
    settle();
  }

  // The deletion reads the time through a lambda over this field, so changing it moves the clock
  // for checks made later, such as shownPhase().
  Date now = kDeletionNow;
  ManualExecutor executor;
  TaskScope scope{executor};
  DeletionPane pane;
  QueuedFolderService service;
  FolderDeletion deletion{
      {"00000000-0000-4000-8000-00000000b001", service.call(), [this] { return now; }},
      pane,
      scope};
};

TEST_F(FolderDeletionTest, AsksForAPreviewOnlyFromTheDialogAsShownAndWhileThePaneIsQuiet) {
  using Step = FolderDeletePreviewPayload;
  struct Case {
    const char* name;
    std::function<void(DeletionPane&, Step&)> change;
    bool sends;
  };
  // Each refusing case breaks one condition and leaves the others intact. With a change pending,
  // `sending` stays false, so quiet() still holds and the refusal must come from changePending().
  // While hidden, current() still holds and only active() fails.
  const Case cases[] = {
      {"as shown", [](DeletionPane&, Step&) {}, true},
      {"another dialog", [](DeletionPane&, Step& c) { ++c.modalRevision; }, false},
      {"another preview", [](DeletionPane&, Step& c) { ++c.previewRevision; }, false},
      {"another target",
       [](DeletionPane&, Step& c) { c.targetToken = "00000000-0000-4000-8000-00000000c001"; },
       false},
      {"while loading", [](DeletionPane& p, Step&) { p.loading = true; }, false},
      {"while composing", [](DeletionPane& p, Step&) { p.composing = true; }, false},
      {"with a change pending", [](DeletionPane& p, Step&) { p.pending = FolderPaneIntent{}; },
       false},
      {"while hidden", [](DeletionPane& p, Step&) { p.shown = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openDialog();
    // Built before the case makes its change, so a case that alters the step differs from the
    // dialog in just that one value.
    Step sent = command();
    c.change(pane, sent);
    deletion.handle(sent);
    ASSERT_EQ(pane.sent.size(), c.sends ? 1u : 0u);
    if (c.sends) {
      EXPECT_EQ(pane.sent[0].path, "/v1/containers/preview");
      EXPECT_EQ(pane.sent[0].kind, FolderPaneChangeKind::deletionPreview);
      EXPECT_EQ(pane.sent[0].body["id"], kDeletionTarget);
      EXPECT_EQ(deletion.shownPhase(), FolderPreviewPhase::loading);
    }
    // Drops the pending change and flags of this case. Left in place, they would make the next
    // case refuse for the wrong reason.
    pane = DeletionPane();
    pane.deletion = &deletion;
    pane.shownRecords[kDeletionTarget] = deletableFolder(kDeletionTarget, kDeletionParent);
    deletion.reset();
  }
}

TEST_F(FolderDeletionTest, OpensOnlyOnADeletableFolderAndNotOverAnotherDialog) {
  // The first attempt fails on `can_delete`, the second on the dialog already open. Both carry the
  // right dialog revision, so that cannot be the cause.
  pane.shownRecords[kDeletionSibling] = deletableFolder(kDeletionSibling, kDeletionParent);
  pane.shownRecords[kDeletionSibling]["capabilities"]["can_delete"] = false;
  deletion.handle(OpenFolderDeletePayload{{}, pane.modal, kDeletionSibling});
  pane.dialog = "RENAME";
  deletion.handle(OpenFolderDeletePayload{{}, pane.modal, kDeletionTarget});
  settle();
  // No step and no read means that both were turned down before the service was asked for
  // anything.
  EXPECT_TRUE(pane.steps.empty());
  EXPECT_EQ(pane.reads, 0);
}

TEST_F(FolderDeletionTest, TakesAPreviewOnlyForTheTargetAsItWasAndUntilItExpires) {
  enum class Outcome { ready, contextChanged, expired };
  struct Case {
    const char* name;
    std::function<void(DeletionPane&, FolderPaneIntent&, json&)> change;
    Outcome outcome;
  };
  // The folder is at version 3, so an intent expecting 4 no longer fits the target. The expired
  // reply ends at 00:00:00, exactly the test's now, so a preview whose expiry equals the current
  // time is already too old.
  const Case cases[] = {
      {"as asked", [](DeletionPane&, FolderPaneIntent&, json&) {}, Outcome::ready},
      {"for another folder",
       [](DeletionPane&, FolderPaneIntent& i, json&) { i.body["id"] = kDeletionSibling; },
       Outcome::contextChanged},
      {"of another version",
       [](DeletionPane&, FolderPaneIntent& i, json&) { i.body["expected_version"] = 4; },
       Outcome::contextChanged},
      {"after the dialog closed",
       [](DeletionPane& p, FolderPaneIntent&, json&) { p.dialog = "RENAME"; },
       Outcome::contextChanged},
      {"already expired",
       [](DeletionPane&, FolderPaneIntent&, json& r) { r["expires_at"] = "2027-01-15T00:00:00Z"; },
       Outcome::expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane = DeletionPane();
    pane.deletion = &deletion;
    pane.shownRecords[kDeletionTarget] = deletableFolder(kDeletionTarget, kDeletionParent);
    deletion.reset();
    openDialog();
    deletion.handle(command());
    ASSERT_TRUE(pane.pending);
    // A copy, so that a case can alter the intent while the pane's own pending change stays as it
    // was sent.
    FolderPaneIntent pending = *pane.pending;
    json reply = deletionPreviewReply();
    c.change(pane, pending, reply);
    const std::int64_t revision = deletion.previewRevision();
    try {
      deletion.acceptPreview(reply, pending);
      EXPECT_EQ(c.outcome, Outcome::ready);
    } catch (const FolderConfirmationFailure& failure) {
      EXPECT_EQ(c.outcome, Outcome::contextChanged);
      EXPECT_EQ(failure.kind(), FolderConfirmationFailure::Kind::contextChanged);
    } catch (const HTTPFailure& failure) {
      // An expiry noticed here is thrown with the status and code that the service's own refusal
      // would carry. The next test shows failed() turning that pair into the expired phase.
      EXPECT_EQ(c.outcome, Outcome::expired);
      EXPECT_EQ(failure.status(), 410);
      EXPECT_EQ(failure.safeCode(), "CONTAINER_PREVIEW_EXPIRED");
    }
    // A preview that is turned down leaves the change pending: acceptPreview() throws before
    // finishing it.
    if (c.outcome != Outcome::ready) {
      EXPECT_TRUE(pane.pending);
      EXPECT_FALSE(deletion.confirmable());
      continue;
    }
    EXPECT_FALSE(pane.pending);
    EXPECT_EQ(deletion.previewRevision(), revision + 1);
    EXPECT_EQ(deletion.shownPhase(), FolderPreviewPhase::ready);
    EXPECT_TRUE(deletion.confirmable());
    // Time alone ends the preview. At 00:10:00 the phase reads expired although no call has told
    // the deletion so.
    now += 10min;
    EXPECT_EQ(deletion.shownPhase(), FolderPreviewPhase::expired);
    EXPECT_FALSE(deletion.confirmable());
    // The clock belongs to the fixture and is not restored by replacing the pane, so the next case
    // would otherwise start at 00:10.
    now = kDeletionNow;
  }
}

TEST_F(FolderDeletionTest, AFailureSaysWhetherTheDeletionMayHaveHappened) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool refused;
    FolderPreviewPhase phase;
  };
  // Among refusals the status picks the phase: 410 gives expired, 409 stale, 422 the general
  // failure. The 503 is passed as not refused, because the service may have carried out the
  // deletion before the answer was lost.
  const Case cases[] = {
      {"preview expired", std::make_exception_ptr(HTTPFailure(410, "CONTAINER_PREVIEW_EXPIRED")),
       true, FolderPreviewPhase::expired},
      {"folder moved on", std::make_exception_ptr(HTTPFailure(409, "CONTAINER_VERSION_CONFLICT")),
       true, FolderPreviewPhase::stale},
      {"refused otherwise", std::make_exception_ptr(HTTPFailure(422, "VALIDATION_FAILED")), true,
       FolderPreviewPhase::failed},
      {"outcome unknown", std::make_exception_ptr(HTTPFailure(503)), false,
       FolderPreviewPhase::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane = DeletionPane();
    pane.deletion = &deletion;
    pane.shownRecords[kDeletionTarget] = deletableFolder(kDeletionTarget, kDeletionParent);
    deletion.reset();
    // Starts from a confirmable preview, so that there is something for the failure to end.
    previewShown();
    const std::int64_t revision = deletion.previewRevision();
    deletion.failed(c.error, c.refused);
    EXPECT_EQ(deletion.shownPhase(), c.phase);
    EXPECT_FALSE(deletion.message().empty());
    // Only a refusal ends the proof: an unknown outcome keeps what was shown.
    EXPECT_EQ(deletion.previewRevision(), c.refused ? revision + 1 : revision);
  }
}

TEST_F(FolderDeletionTest, SendsTheDeletionOnlyWhileNothingMovedDuringTheSettlement) {
  struct Case {
    const char* name;
    std::function<void(DeletionPane&, Date&)> during;
    bool sends;
  };
  // Each change is made after the confirmation was handled and before the commit, the stretch in
  // which the user can still act. The last case moves the clock to the exact expiry.
  const Case cases[] = {
      {"nothing moved", [](DeletionPane&, Date&) {}, true},
      {"input composed", [](DeletionPane& p, Date&) { p.composing = true; }, false},
      {"dialog reopened", [](DeletionPane& p, Date&) { ++p.modal; }, false},
      {"pane shown anew", [](DeletionPane& p, Date&) { ++p.paneEpoch; }, false},
      {"pane hidden", [](DeletionPane& p, Date&) { p.shown = false; }, false},
      {"preview expired", [](DeletionPane&, Date& n) { n += 10min; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane = DeletionPane();
    pane.deletion = &deletion;
    pane.shownRecords[kDeletionTarget] = deletableFolder(kDeletionTarget, kDeletionParent);
    deletion.reset();
    // Must come before previewShown(): after the expired case the clock stands at 00:10, and the
    // preview would not be confirmable.
    now = kDeletionNow;
    previewShown();
    confirm([this, &c] { c.during(pane, now); });
    // The preview request counts as one, so two means that the deletion went out and one that it
    // did not.
    ASSERT_EQ(pane.sent.size(), c.sends ? 2u : 1u);
    if (c.sends) {
      const FolderPaneIntent& sent = pane.sent[1];
      EXPECT_EQ(sent.path, "/v1/containers/changes");
      EXPECT_EQ(sent.kind, FolderPaneChangeKind::deletion);
      EXPECT_TRUE(sent.close);
      EXPECT_EQ(sent.body["id"], kDeletionTarget);
      // The deletion carries the token of the preview the user saw, which ties the confirmation to
      // that preview.
      EXPECT_EQ(sent.body["preview_token"], deletionPreviewReply()["token"]);
    } else {
      // The user is told outright that the deletion was not sent, so this cannot be mistaken for
      // an unknown outcome.
      EXPECT_NE(deletion.message().find("削除は送信していません"), std::string::npos);
    }
  }
}

TEST_F(FolderDeletionTest, ReadsBackWhatRemainsFromTheOpenFolderUpToTheRootList) {
  struct Case {
    const char* name;
    std::optional<std::string> open;
    std::optional<std::string> parent;
    std::set<std::string> gone;
    std::vector<std::string> steps;
  };
  // The read-back falls from one choice to the next. An open sibling is outside the deleted set
  // and is read and shown. An open inner folder is in the set, so its place goes to the target's
  // parent. If that parent answers 404, or there was none, the root list is shown.
  const Case cases[] = {
      {"open folder survives",
       kDeletionSibling,
       kDeletionParent,
       {},
       {"read " + std::string(kDeletionSibling), "show " + std::string(kDeletionSibling)}},
      {"open folder deleted",
       kDeletionInside,
       kDeletionParent,
       {},
       {"read " + std::string(kDeletionParent), "show " + std::string(kDeletionParent)}},
      {"parent gone too",
       kDeletionTarget,
       kDeletionParent,
       {kDeletionParent},
       {"read " + std::string(kDeletionParent), "list of 1"}},
      {"a root folder", std::nullopt, std::nullopt, {}, {"list of 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane = DeletionPane();
    pane.deletion = &deletion;
    pane.shownRecords[kDeletionTarget] = deletableFolder(kDeletionTarget, c.parent);
    pane.gone = c.gone;
    deletion.reset();
    // Answers the root list with one folder, hence "list of 1". It is assigned anew each time,
    // since the cases that end on a folder do not use it.
    service.replies = {{{"items", json::array({deletableFolder(kDeletionSibling, std::nullopt)})}}};
    previewShown();
    confirm([] {});
    ASSERT_EQ(pane.sent.size(), 2u);
    pane.openID = c.open;
    // Clears the steps of the dialog and the preview, so that only the read-back is compared.
    pane.steps.clear();
    // A copy, because finishing the change empties the pane's optional while this intent is still
    // needed as the argument.
    const FolderPaneIntent pending = *pane.pending;
    deletion.acceptDeleted(
        {{"action", "DELETE"}, {"id", kDeletionTarget}, {"version", 4}, {"deleted", true}},
        pending);
    // The reply names only the target. The inner folder can only come from the affected ids of the
    // preview, which the deletion must keep until now.
    EXPECT_EQ(pane.removed, (std::set<std::string>{kDeletionTarget, kDeletionInside}));
    // Checked before settle(): the acknowledgement and the loading flag are set within
    // acceptDeleted() itself, ahead of any read.
    EXPECT_EQ(pane.acknowledged, kDeletionTarget);
    EXPECT_TRUE(pane.loading);
    settle();
    std::vector<std::string> expected = c.steps;
    // The change ends before the dialog closes, and both come after the remaining folder or list
    // is shown.
    expected.insert(expected.end(), {"finished", "close"});
    EXPECT_EQ(pane.steps, expected);
    EXPECT_FALSE(pane.loading);
    EXPECT_FALSE(pane.pending);
    EXPECT_EQ(pane.message, "フォルダーを削除しました。ノートの内容は残っています。");
  }
}

}  // namespace
}  // namespace norvale
