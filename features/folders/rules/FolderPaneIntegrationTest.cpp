/*
 * Drives the folders pane through whole user actions and checks both what it shows and what
 * reached the service double. Commands go in through send, which stamps them with the epoch and
 * revision of the latest snapshot; the pane's requests then travel over HTTP to the double's
 * thread while the test iterates the GLib loop. Nothing progresses on the test's side unless that
 * loop runs, so a test waits with settles or iterateUntil between an action and its checks.
 * Results are read from the pane's snapshot, the double's stores and its record of requests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/UUID.h"
#include "features/folders/rules/FakeFolderPaneDeparture.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHost.h"
#include "features/folders/rules/FolderWire.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/FolderRoutes.h"
#include "service-double/FolderStore.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Request = FolderPaneCoordinator::Request;

// The client, the pane's setup and the double's stores share this user and the workspace below.
// The access token is registered for the same user, so the IDs must stay in step.
constexpr const char* kUser = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";

// Carries the pairs over in their order and without encoding them; the paging test checks that
// cursors with reserved characters arrive unchanged.
NativeSessionClient::Query queryOf(const Request& request) {
  NativeSessionClient::Query query;
  for (const auto& [name, value] : request.query) query.push_back({name, value});
  return query;
}

// The folders pane over a real client: libsoup on the test's main context,
// the service double on its own thread with the folder and meeting routes.
// The fixture is the application the pane reports to: it keeps the last
// slot published, and lets a deletion go ahead at once.
class FolderPaneIntegration : public ::testing::Test, public FolderPaneHost {
 public:
  // Reads through pane_, so makePane sets the host only after pane_ has been assigned.
  void paneChanged() override { published_ = pane_->snapshot(); }
  void openNote(const std::string&) override {}
  Task<bool> prepareDelete(std::string, std::function<bool()> isCurrent,
                           std::function<void()> commit) override {
    // There is no unsaved input to settle, so commit runs synchronously, and only if the deletion
    // is still current. The result is true either way.
    if (isCurrent()) commit();
    co_return true;
  }
  void navigationEnteredCatalog() override {}
  void navigationSettled(std::optional<FolderNavigationCurrent>) override {}
  void navigationWrote(const std::string&, std::optional<std::string>, std::optional<std::string>,
                       const std::string&) override {}
  void deletedSubtree(const std::set<std::string>&) override {}

 protected:
  FolderPaneIntegration() {
    // The order follows the dependencies: the meeting routes take the accounts, and the folder
    // routes take both the accounts and the meeting store.
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    meetings_ = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    meetings_->allowWorkspace(kUser, kWorkspace);
    folders_ = servicedouble::installFolderRoutes(double_.service(), accounts_, meetings_);
    folders_->seedWorkspace(kWorkspace, kUser);
    accounts_->addAccessToken("access", kUser);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
  }
  ~FolderPaneIntegration() override {
    // The pane goes first because its call functions use client_. The client is closed next, and
    // the loop then runs on so that work still queued can finish while the fixture's members
    // exist.
    pane_.reset();
    client_->close();
    loop_.drain(100);
  }

  void makePane() {
    FolderPaneCoordinator::Setup setup;
    setup.workspace = kWorkspace;
    setup.actor = kUser;
    setup.authorized = [] { return true; };
    // Two ways out of the pane: call goes through the client's ordinary path, while managedCall
    // asks for the managementV3 projection. The tests tell them apart by the projection header,
    // which the folder list requests carry and the meeting list requests lack. Both functions
    // capture the fixture, so it must outlive the pane.
    setup.call = [this](Request request) {
      return client_->call(request.path, request.method, request.body, request.key,
                           queryOf(request));
    };
    setup.managedCall = [this](Request request) {
      return client_->native().containerCall(request.path, request.method, request.body,
                                             request.key, queryOf(request),
                                             ContainerProjection::managementV3);
    };
    pane_ = std::make_unique<FolderPaneCoordinator>(executor_, std::move(setup), documents_);
    pane_->setHost(this);
  }

  // Waits until nothing of the pane is loading or saving.
  bool settles() {
    // The slot is checked even when the wait ran out of time. An invalid one doesn't change the
    // result; it raises invalidSlots_, which a test has to compare with 0 itself.
    const bool settled = waitsForQuiet();
    // Every slot the pane settles on must pass the check guarding the page
    // (every publication is checked by the unit tests' random runs).
    if (!FolderWire::state(pane_->snapshot())) ++invalidSlots_;
    return settled;
  }

  bool waitsForQuiet() {
    // Judged on the last published slot: building one per loop iteration
    // would slow the loop more than the exchanges it waits for.
    return loop_.iterateUntil(
        [this] {
          // Subscripting a const json requires the key to exist, and published_ starts as an empty
          // object. The pane must therefore have published once, as after show(), before this wait
          // begins.
          const json& s = published_;
          return s["loading"] == false && s["notesLoading"] == false &&
                 s["candidates"]["loading"] == false && s["pending"]["phase"] != "SAVING" &&
                 s["hierarchy"]["move"]["loading"] == false &&
                 std::all_of(s["items"].begin(), s["items"].end(), [](const json& item) {
                   return item["hierarchy"]["pathLoading"] == false;
                 });
        },
        60s);
  }

  // Takes epoch and revision from a fresh snapshot, so a command counts as current when it is
  // handled. OPEN_FOLDERS and NEW_FOLDER go out with the payload as given.
  void send(const std::string& action, json payload = json::object()) {
    const json s = pane_->snapshot();
    if (action != "OPEN_FOLDERS" && action != "NEW_FOLDER") {
      payload["folderEpoch"] = s["epoch"];
      // These actions carry the epoch but no projectionRevision: FOLDER_DRAFT gets folderEpoch
      // alone, while FOLDER_PAGE gets both.
      static const std::set<std::string> withoutRevision = {"FOLDER_DRAFT",   "FOLDER_COMMIT",
                                                            "FOLDER_CLOSE",   "FOLDER_CANCEL",
                                                            "FOLDER_ABANDON", "FOLDER_QUERY"};
      if (!withoutRevision.contains(action)) payload["projectionRevision"] = s["revision"];
    }
    pane_->handle(action, payload);
  }

  // Builds a draft that changes only the name: icon and description are copied from the snapshot.
  // step is added to the draft revision shown now, so 1 makes a newer draft and 0 names the
  // present one.
  json draft(const std::string& name, int step) {
    const json s = pane_->snapshot();
    return {{"modalRevision", s["modalRevision"]},
            {"draftRevision", s["draft"]["revision"].get<std::int64_t>() + step},
            {"name", name},
            {"icon", s["draft"]["icon"]},
            {"description", s["draft"]["description"]},
            {"composing", false}};
  }

  // The second call reads the snapshot again. With the draft at revision 4, FOLDER_DRAFT carries
  // 5; once the pane has taken it, FOLDER_COMMIT reads 5 and adds 0, so both name the same draft.
  void commitName(const std::string& name) {
    send("FOLDER_DRAFT", draft(name, 1));
    send("FOLDER_COMMIT", draft(name, 0));
  }

  // Matches the path without its query, which the double records separately. The matches are
  // copies in the order of arrival, so an index tells which exchange came first.
  std::vector<servicedouble::RecordedRequest> recorded(const std::string& method,
                                                       const std::string& path) {
    std::vector<servicedouble::RecordedRequest> found;
    for (const auto& request : double_.service().requests()) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  // The list has to settle before the folder is opened from it. A failed ASSERT ends only this
  // helper, not the test that called it.
  void openFolder(const std::string& id) {
    pane_->show();
    ASSERT_TRUE(settles());
    send("OPEN_FOLDER", {{"id", id}});
    ASSERT_TRUE(settles());
    ASSERT_EQ(pane_->snapshot()["currentID"], id);
  }

  // Declaration order matters: executor_ is built from loop_'s context, and members are destroyed
  // in reverse, so the loop outlives the executor, the client and the pane.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<servicedouble::FolderStore> folders_;
  std::unique_ptr<APIClient> client_;
  FakeFolderPaneDeparture documents_;
  std::unique_ptr<FolderPaneCoordinator> pane_;
  int invalidSlots_ = 0;
  json published_ = json::object();
};

TEST_F(FolderPaneIntegration, ListsTheFoldersInThreePagesWithCursorsThatRoundTrip) {
  // With the two spaces this makes 232 records, read 100 at a time: F0 to F97 on the first page,
  // F98 to F197 on the second and F198 to F229, 32 folders, on the third.
  for (int i = 0; i < 230; ++i) folders_->addFolder(kWorkspace, kUser, "F" + std::to_string(i));
  makePane();
  pane_->show();
  ASSERT_TRUE(settles());
  json s = pane_->snapshot();
  // The first page holds the two spaces and 98 folders.
  EXPECT_EQ(s["items"].size(), 98u);
  EXPECT_EQ(s["hasNext"], true);
  send("FOLDER_PAGE", {{"target", "FOLDERS"}, {"direction", "NEXT"}});
  ASSERT_TRUE(settles());
  s = pane_->snapshot();
  EXPECT_EQ(s["items"].size(), 100u);
  EXPECT_EQ(s["items"][0]["name"], "F98");
  send("FOLDER_PAGE", {{"target", "FOLDERS"}, {"direction", "NEXT"}});
  ASSERT_TRUE(settles());
  s = pane_->snapshot();
  EXPECT_EQ(s["items"].size(), 32u);
  EXPECT_EQ(s["hasNext"], false);
  EXPECT_EQ(s["hasPrevious"], true);
  EXPECT_EQ(s["message"], "");
  // Going back from the third page reads the second again. Its cursor comes from the pane's
  // history, so the fourth request repeats the cursor of the second.
  send("FOLDER_PAGE", {{"target", "FOLDERS"}, {"direction", "PREVIOUS"}});
  ASSERT_TRUE(settles());
  EXPECT_EQ(pane_->snapshot()["items"][0]["name"], "F98");
  // The double's cursors hold "&", "+", "%" and "#": they arrived intact.
  const auto lists = recorded("GET", "/v1/containers");
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[1].query.at("cursor"), "o&n+100%2B#");
  EXPECT_EQ(lists[2].query.at("cursor"), "o&n+200%2B#");
  EXPECT_EQ(lists[3].query.at("cursor"), "o&n+100%2B#");
  for (const auto& request : lists) {
    EXPECT_EQ(request.header("X-Quorel-Container-Projection"), "management-v3");
  }
  EXPECT_EQ(invalidSlots_, 0);
}

TEST_F(FolderPaneIntegration, CreatesATopLevelFolderThroughThePersonalSpace) {
  makePane();
  pane_->show();
  ASSERT_TRUE(settles());
  send("NEW_FOLDER");
  commitName("予算会議");
  ASSERT_TRUE(settles());
  const json s = pane_->snapshot();
  EXPECT_EQ(s["message"], "保存しました。");
  EXPECT_EQ(s["hierarchy"]["current"]["name"], "予算会議");
  const auto bootstrap = recorded("POST", "/v1/containers/personal-space");
  // The personal space is asked for once, and below, one change is sent and one folder exists: the
  // creation is neither skipped nor doubled.
  ASSERT_EQ(bootstrap.size(), 1u);
  const std::string key = *bootstrap[0].header("Idempotency-Key");
  // Parsing the key and writing it in upper case gives back the same text only if it was already
  // an upper-case UUID.
  EXPECT_EQ(key, crypto::UUID::parse(key)->uppercaseString());
  EXPECT_EQ(recorded("POST", "/v1/containers/changes").size(), 1u);
  EXPECT_EQ(folders_->folderCount(kWorkspace), 1);
  // Read back before it was called saved.
  EXPECT_EQ(recorded("GET", "/v1/containers/" + s["currentID"].get<std::string>()).size() >= 1,
            true);
}

TEST_F(FolderPaneIntegration, ARenameOverAnotherChangeIsAConflict) {
  const std::string id = folders_->addFolder(kWorkspace, kUser, "営業");
  makePane();
  openFolder(id);
  send("RENAME_FOLDER", {{"id", id}});
  ASSERT_TRUE(settles());
  // Someone else renames the folder meanwhile.
  json other = {{"workspace_id", kWorkspace},
                {"kind", "FOLDER"},
                {"action", "RENAME"},
                {"id", id},
                {"name", "営業部"},
                {"meeting_id", nullptr},
                {"member_user_ids", json::array()},
                {"expected_version", 1},
                {"preview_token", nullptr},
                {"parent_id", nullptr},
                {"space_id", nullptr},
                {"space_kind", nullptr},
                {"icon", nullptr},
                {"description", nullptr}};
  // Goes straight to the store, past the pane and HTTP, so the pane doesn't learn of it. It has to
  // follow the opening of the rename form: the form has read version 1 by then, and this change
  // makes that version out of date.
  ASSERT_EQ(
      folders_->handle(kUser, "POST", "/v1/containers/changes", {}, other.dump(), "management-v3")
          .status,
      200);
  commitName("営業本部");
  ASSERT_TRUE(settles());
  const json s = pane_->snapshot();
  EXPECT_EQ(s["pending"]["phase"], "CONFLICT");
  EXPECT_NE(s["message"].get<std::string>().find("CONTAINER_VERSION_CONFLICT / HTTP 409"),
            std::string::npos);
  // The refused rename left the other user's name in place.
  EXPECT_EQ(folders_->folder(id)->at("name"), "営業部");
}

TEST_F(FolderPaneIntegration, ALostReplyIsReconciledWithTheSameRequestAndAppliedOnce) {
  const std::string id = folders_->addFolder(kWorkspace, kUser, "営業");
  makePane();
  openFolder(id);
  send("RENAME_FOLDER", {{"id", id}});
  ASSERT_TRUE(settles());
  // The double carries out the next change but drops the connection instead of replying. It must
  // be scripted before commitName sends the request.
  double_.service().script("POST", "/v1/containers/changes",
                           servicedouble::ScriptedReply::dropAfterHandling());
  commitName("営業本部");
  // Waits for UNKNOWN by name, since waitsForQuiet would accept any phase other than SAVING.
  ASSERT_TRUE(loop_.iterateUntil(
      [this] { return pane_->snapshot()["pending"]["phase"] == "UNKNOWN"; }, 10s));
  EXPECT_EQ(folders_->appliedChanges(), 1);
  send("FOLDER_RECONCILE");
  ASSERT_TRUE(settles());
  const auto changes = recorded("POST", "/v1/containers/changes");
  ASSERT_EQ(changes.size(), 2u);
  // The resend has to repeat key and body exactly: the double then sees two requests but still
  // counts one applied change. A new key would make it a separate change.
  EXPECT_EQ(changes[0].header("Idempotency-Key"), changes[1].header("Idempotency-Key"));
  EXPECT_EQ(changes[0].body, changes[1].body);
  EXPECT_EQ(folders_->appliedChanges(), 1);
  EXPECT_EQ(pane_->snapshot()["message"], "保存しました。");
  EXPECT_EQ(folders_->folder(id)->at("name"), "営業本部");
}

TEST_F(FolderPaneIntegration, AddsThreeNotesMirroredInTheMeetings) {
  const std::string id = folders_->addFolder(kWorkspace, kUser, "営業");
  std::vector<std::string> notes;
  // Each note is put into both stores under one ID: the meeting routes serve it as a meeting, and
  // the folder store needs it to offer and add it.
  for (int i = 0; i < 3; ++i) {
    notes.push_back(meetings_->addMeeting(kWorkspace, kUser, "会議" + std::to_string(i)));
    folders_->addMeeting(kWorkspace, {notes.back(), "会議" + std::to_string(i)});
  }
  makePane();
  openFolder(id);
  send("ADD_FOLDER_NOTES", {{"id", id}});
  ASSERT_TRUE(settles());
  send("FOLDER_SELECT_PAGE", {{"selected", true}});
  send("FOLDER_ADD_SELECTED");
  ASSERT_TRUE(settles());
  json s = pane_->snapshot();
  EXPECT_EQ(s["pending"]["completed"], 3);
  EXPECT_EQ(s["message"], "保存しました。");
  // The adding went through the folder routes, yet each meeting must now name this folder, and no
  // other, in its own record.
  for (const std::string& note : notes) {
    EXPECT_EQ(meetings_->meeting(note, kUser)->at("folder_ids"), json::array({id}));
  }
  // The folder's own note list, read through the meeting routes.
  send("FOLDER_CANCEL", {{"modalRevision", s["modalRevision"]}});
  ASSERT_TRUE(settles());
  // With the dialog cancelled, a refresh reads the open folder again, so the three notes counted
  // next come from the service and not from the selection.
  send("FOLDER_REFRESH");
  ASSERT_TRUE(settles());
  EXPECT_EQ(pane_->snapshot()["notes"].size(), 3u);
  for (const auto& request : recorded("GET", "/v1/meetings")) {
    EXPECT_FALSE(request.header("X-Quorel-Container-Projection").has_value());
  }
}

TEST_F(FolderPaneIntegration, MovesAndDeletesAfterPreviewsAndRefusesAnExpiredOne) {
  const std::string target = folders_->addFolder(kWorkspace, kUser, "移動先");
  const std::string moving = folders_->addFolder(kWorkspace, kUser, "企画");
  makePane();
  openFolder(moving);
  send("OPEN_FOLDER_MOVE", {{"id", moving}, {"modalRevision", pane_->snapshot()["modalRevision"]}});
  ASSERT_TRUE(settles());
  std::string token;
  // A named copy keeps the rows alive for the whole loop below.
  const json moveState = pane_->snapshot();
  for (const json& row : moveState["hierarchy"]["move"]["items"]) {
    if (row["label"] == "移動先") token = row["destinationToken"];
  }
  ASSERT_FALSE(token.empty());
  // Builds the payload anew for each command, because previewRevision can change between a select,
  // a preview and a confirm; a stored payload could carry an old one.
  const auto selection = [&] {
    const json s = pane_->snapshot();
    return json{{"modalRevision", s["modalRevision"]},
                {"previewRevision", s["hierarchy"]["move"]["previewRevision"]},
                {"destinationToken", token}};
  };
  // A preview that is already over when it arrives cannot be confirmed.
  folders_->setPreviewLifetime(0s);
  send("FOLDER_MOVE_SELECT", selection());
  send("FOLDER_MOVE_PREVIEW", selection());
  ASSERT_TRUE(settles());
  EXPECT_EQ(pane_->snapshot()["hierarchy"]["move"]["previewPhase"], "EXPIRED");
  EXPECT_EQ(pane_->snapshot()["hierarchy"]["move"]["canConfirm"], false);
  // The destination stays selected after the expired preview, so a second preview is enough to
  // confirm, with no new select.
  folders_->setPreviewLifetime(120s);
  send("FOLDER_MOVE_PREVIEW", selection());
  ASSERT_TRUE(settles());
  ASSERT_EQ(pane_->snapshot()["hierarchy"]["move"]["canConfirm"], true);
  send("FOLDER_MOVE_CONFIRM", selection());
  ASSERT_TRUE(settles());
  EXPECT_EQ(folders_->folder(moving)->at("parent_id"), target);
  EXPECT_EQ(pane_->snapshot()["hierarchy"]["breadcrumbs"][1]["label"], "移動先");

  // The deletion also needs a preview before its confirm, and names its folder by the targetToken
  // from the snapshot.
  send("OPEN_FOLDER_DELETE",
       {{"id", moving}, {"modalRevision", pane_->snapshot()["modalRevision"]}});
  ASSERT_TRUE(settles());
  const auto deletion = [&] {
    const json s = pane_->snapshot();
    return json{{"modalRevision", s["modalRevision"]},
                {"previewRevision", s["deletion"]["previewRevision"]},
                {"targetToken", s["deletion"]["targetToken"]}};
  };
  send("FOLDER_DELETE_PREVIEW", deletion());
  ASSERT_TRUE(settles());
  ASSERT_EQ(pane_->snapshot()["deletion"]["canConfirm"], true);
  send("FOLDER_DELETE_CONFIRM", deletion());
  // Waits for the final message itself, as the texts and stores checked afterwards are settled
  // only once the deletion is reported done.
  ASSERT_TRUE(loop_.iterateUntil(
      [this] {
        return pane_->snapshot()["message"] ==
               "フォルダーを削除しました。ノートの内容は残っています。";
      },
      10s));
  EXPECT_FALSE(folders_->folder(moving).has_value());
  // The pane falls back to the deleted folder's parent, which is target only because the move
  // above took effect.
  EXPECT_EQ(pane_->snapshot()["currentID"], target);
  EXPECT_EQ(invalidSlots_, 0);
}

}  // namespace
}  // namespace norvale
