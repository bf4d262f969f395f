#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/AppFolderEnvironment.h"
#include "app/AppHarnessForTesting.h"
#include "app/composition/NoteHarnessForTesting.h"
#include "base/bridge/SlotReuseCheck.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/glue/FolderFilesOwner.h"
#include "features/folders/glue/FolderOwner.h"
#include "features/folders/glue/FolderOwnerFactory.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "service-double/FolderDocumentStore.h"
#include "service-double/FolderStore.h"

namespace norvale {
namespace folder_files_owner_test {

using json = nlohmann::json;
using servicedouble::FolderDocumentStore;
using servicedouble::FolderStore;

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// A launched fixture application whose folders owner is the real one, its
// service the double's folder and document models; every other owner is
// scripted. `intercept` answers a request first when it gives a reply.
class FolderFilesApp {
 public:
  FolderFilesApp() {
    folders->seedWorkspace(AppHarness::kWorkspace, AppHarness::kUser);
    first = folders->addFolder(AppHarness::kWorkspace, AppHarness::kUser, "経営企画");
    second = folders->addFolder(AppHarness::kWorkspace, AppHarness::kUser, "営業");
    documents->addText(first, "議事メモ", "決定事項");
    documents->addText(second, "営業メモ", "訪問先");
    harness.useFixtureEnvironment();
    harness.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      owners.folders = makeFolderOwner(makeAppFolderEnvironment(delegate, owners));
      return owners;
    };
    harness.launch();
    harness.loadPage();
    harness.http.setHandler([this](const HTTPRequest& request) { return answer(request); });
    settle();
  }

  FakeHTTPTransport::Reply answer(const HTTPRequest& request) {
    if (intercept) {
      if (std::optional<FakeHTTPTransport::Reply> reply = intercept(request)) return *reply;
    }
    const std::string whole = NoteHarness::pathOf(request);
    const std::size_t mark = whole.find('?');
    const std::string path = whole.substr(0, mark);
    std::map<std::string, std::string> query;
    if (mark != std::string::npos) {
      std::string rest = whole.substr(mark + 1);
      while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string pair = rest.substr(0, amp);
        const std::size_t equals = pair.find('=');
        query[unescaped(pair.substr(0, equals))] =
            equals == std::string::npos ? "" : unescaped(pair.substr(equals + 1));
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
      }
    }
    const std::string body(request.bodyBytes());
    if (path.starts_with("/v1/containers") || path == "/v1/meetings") {
      const FolderStore::Answer a =
          folders->handle(AppHarness::kUser, request.method, path, query, body,
                          request.headers.get("X-Quorel-Container-Projection"));
      return a.status == 200 ? jsonReply(200, a.body)
                             : jsonReply(a.status, {{"code", a.code}, {"message", "refused"}});
    }
    if (path.starts_with("/v1/folders/") || path.starts_with("/v1/folder-documents") ||
        path.starts_with("/v1/attachments") || path.starts_with("/v1/jobs")) {
      const FolderDocumentStore::Answer a = documents->handle(request.method, path, query, body);
      return a.status == 200 ? jsonReply(200, a.body)
                             : jsonReply(a.status, {{"code", a.code}, {"message", "refused"}});
    }
    return jsonReply(404, {{"code", "NOT_FOUND"}});
  }

  AppDelegate& app() { return *harness.delegate; }
  FolderOwner& owner() { return static_cast<FolderOwner&>(*app().owners().folders); }
  FolderPaneCoordinator* pane() { return owner().coordinatorForTesting(); }
  FolderFilesCoordinator* files() { return owner().filesForTesting().coordinatorForTesting(); }
  json folderState() { return harness.projected().value("folderState", json()); }
  json filesState() { return harness.projected().value("folderFiles", json()); }

  void settle() {
    for (int turn = 0; turn < 30; ++turn) {
      harness.executor.runUntilIdle();
      harness.acceptPushes();
    }
  }

  void openFolders() {
    harness.post("OPEN_FOLDERS");
    settle();
    ASSERT_EQ(app().shellScreen(), ShellScreen::folders);
  }
  void openFolder(const std::string& id) {
    const json s = folderState();
    harness.post("OPEN_FOLDER", {{"folderEpoch", s["epoch"]},
                                 {"projectionRevision", s["revision"]},
                                 {"id", id},
                                 {"navigationToken", s["navigationToken"]}});
    settle();
    ASSERT_EQ(folderState()["currentID"], id);
  }
  // A command of the documents tab, from the slot on screen.
  void filesCommand(const std::string& action, json extra = json::object()) {
    const json s = filesState();
    extra["folderID"] = s["folderID"];
    extra["epoch"] = s["epoch"];
    extra["revision"] = s["revision"];
    files()->handle(action, extra);
    settle();
  }
  void saveText(const std::string& title, const std::string& text) {
    const json s = filesState();
    const json editor = s["editor"];
    files()->handleText("FILES_TEXT_SAVE",
                        {{"folderID", s["folderID"]},
                         {"epoch", s["epoch"]},
                         {"revision", s["revision"]},
                         {"token", editor["token"]},
                         {"draftRevision", editor["draftRevision"].get<int>() + 1},
                         {"title", title},
                         {"text", text},
                         {"composing", false}});
    settle();
  }
  // Someone else renames the folder at the service: its version moves on.
  void renameAtService(const std::string& id, const std::string& name) {
    const json record = *folders->folder(id);
    const json body = {{"workspace_id", AppHarness::kWorkspace},
                       {"kind", "FOLDER"},
                       {"action", "RENAME"},
                       {"id", id},
                       {"name", name},
                       {"meeting_id", nullptr},
                       {"member_user_ids", json::array()},
                       {"expected_version", record["version"]},
                       {"preview_token", nullptr},
                       {"parent_id", nullptr},
                       {"space_id", nullptr},
                       {"space_kind", nullptr},
                       {"icon", nullptr},
                       {"description", nullptr}};
    ASSERT_EQ(folders
                  ->handle(AppHarness::kUser, "POST", "/v1/containers/changes", {}, body.dump(),
                           "management-v3")
                  .status,
              200);
  }

  std::shared_ptr<FolderStore> folders = std::make_shared<FolderStore>();
  std::shared_ptr<FolderDocumentStore> documents = std::make_shared<FolderDocumentStore>(
      [weak = std::weak_ptr<FolderStore>(folders)](
          const std::string& id) -> std::optional<FolderDocumentStore::Folder> {
        const std::shared_ptr<FolderStore> model = weak.lock();
        const std::optional<json> record = model ? model->folder(id) : std::nullopt;
        if (!record) return std::nullopt;
        return FolderDocumentStore::Folder{
            (*record)["version"].get<std::int64_t>(),
            (*record)["capabilities"].value("can_update_metadata", false)};
      });
  std::string first;
  std::string second;
  std::function<std::optional<FakeHTTPTransport::Reply>(const HTTPRequest&)> intercept;
  AppHarness harness;
};

// The documents coordinator follows the folder the pane has open: one per
// folder, only updated for a new version of the same folder, dropped with
// the folder, and kept past it only while a write of it is unconfirmed.
TEST(FolderFilesBinding, FollowsTheOpenFolderAndOutlivesItOnlyWithAWritePending) {
  FolderFilesApp f;
  f.openFolders();
  EXPECT_EQ(f.files(), nullptr) << "no folder open, no documents";
  f.openFolder(f.first);
  FolderFilesCoordinator* bound = f.files();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->folderID(), f.first);
  f.filesCommand("FILES_OPEN");
  EXPECT_EQ(f.filesState()["items"].size(), 1u);
  EXPECT_EQ(f.filesState()["items"][0]["title"], "議事メモ");

  // A new version of the same folder updates the one there is.
  const int reads = f.documents->listReads();
  f.renameAtService(f.first, "経営企画室");
  f.pane()->rereadOpenFolder();
  f.settle();
  EXPECT_EQ(f.folderState()["hierarchy"]["current"]["name"], "経営企画室");
  EXPECT_EQ(f.files(), bound);
  EXPECT_EQ(f.documents->listReads(), reads) << "an update is no new list";

  // Another folder: another coordinator, the old one ended.
  f.openFolder(f.second);
  ASSERT_NE(f.files(), nullptr);
  EXPECT_EQ(f.files()->folderID(), f.second);
  f.filesCommand("FILES_OPEN");
  EXPECT_EQ(f.filesState()["items"][0]["title"], "営業メモ");

  // A text whose save got no answer keeps its coordinator when the pane
  // goes back to the list; once the write settled, the next change drops it.
  f.filesCommand("FILES_NEW_TEXT");
  bool unanswered = true;
  f.intercept = [&](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
    if (request.method == "POST" && request.url.ends_with("/texts") && unanswered) {
      unanswered = false;
      return jsonReply(503, {{"code", "INTERNAL_ERROR"}, {"message", "busy"}});
    }
    return std::nullopt;
  };
  f.saveText("訪問記録", "次回の予定");
  ASSERT_EQ(f.filesState()["phase"], "UNKNOWN");
  FolderFilesCoordinator* pending = f.files();
  f.pane()->showList();
  f.settle();
  ASSERT_EQ(f.folderState()["currentID"], nullptr);
  EXPECT_EQ(f.files(), pending) << "a write still to confirm keeps its coordinator";
  EXPECT_TRUE(f.owner().filesForTesting().present());
  f.openFolder(f.second);
  ASSERT_EQ(f.files(), pending);
  f.filesCommand("FILES_RECONCILE");
  EXPECT_EQ(f.filesState()["phase"], "IDLE");
  EXPECT_FALSE(pending->hasPending());
  f.pane()->showList();
  f.settle();
  EXPECT_EQ(f.files(), nullptr) << "settled, the closed folder's documents go";
}

// The documents' slot is kept while its coordinator's number stands: other
// changes of the shell build it no more, and a change the page reported,
// which publishes nothing of its own, still reaches the page.
TEST(FolderFilesBinding, TheDocumentsSlotIsBuiltOnlyWhenItsNumberMoves) {
  FolderFilesApp f;
  f.openFolders();
  f.openFolder(f.first);
  f.filesCommand("FILES_OPEN");
  f.filesCommand("FILES_NEW_TEXT");
  const json editor = f.filesState()["editor"];
  ASSERT_EQ(editor["composing"], false);

  {
    // As a release build runs: the reuse check's own builds are not counted.
    ScopedSlotReuseCheck never(SlotReuseCheck::never);
    const std::uint64_t builds = f.owner().filesForTesting().snapshotBuildsForTesting();
    for (const char* status : {"一", "二", "三"}) {
      noteStateOf(f.app()).setStatus(status);
      f.app().publishShell(false);
      f.settle();
    }
    EXPECT_EQ(f.owner().filesForTesting().snapshotBuildsForTesting(), builds);
  }

  const json s = f.filesState();
  f.files()->handle("FILES_TEXT_STATUS", {{"folderID", s["folderID"]},
                                          {"epoch", s["epoch"]},
                                          {"revision", s["revision"]},
                                          {"token", editor["token"]},
                                          {"draftRevision", editor["draftRevision"].get<int>() + 1},
                                          {"dirty", true},
                                          {"composing", true}});
  f.app().publishShell(false);
  f.settle();
  EXPECT_EQ(f.filesState()["editor"]["composing"], true);
  EXPECT_EQ(f.filesState()["editor"]["dirty"], true);
}

// Leaving the folders screen with a write of the documents unconfirmed and
// coming back: the documents take the page's commands again, so the write
// can be confirmed (before, it stayed hidden and every command was dropped).
TEST(FolderFilesBinding, ADocumentsTabKeptThroughAnAbsenceTakesCommandsAgain) {
  FolderFilesApp f;
  f.openFolders();
  f.openFolder(f.first);
  f.filesCommand("FILES_OPEN");
  f.filesCommand("FILES_NEW_TEXT");
  bool unanswered = true;
  f.intercept = [&](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
    if (request.method == "POST" && request.url.ends_with("/texts") && unanswered) {
      unanswered = false;
      return jsonReply(503, {{"code", "INTERNAL_ERROR"}, {"message", "busy"}});
    }
    return std::nullopt;
  };
  f.saveText("方針", "来期の方針");
  ASSERT_EQ(f.filesState()["phase"], "UNKNOWN");
  FolderFilesCoordinator* kept = f.files();

  // The screen is left (the way out itself is the leave checks' to refuse)
  // and entered again.
  f.app().setShellScreen(ShellScreen::list);
  f.app().owners().folders->hideFolders();
  f.app().publishShell(false);
  f.settle();
  f.openFolders();
  ASSERT_EQ(f.folderState()["currentID"], f.first) << "the folder is shown again";
  ASSERT_EQ(f.files(), kept);
  ASSERT_EQ(f.filesState()["phase"], "UNKNOWN");
  f.filesCommand("FILES_RECONCILE");
  EXPECT_EQ(f.filesState()["phase"], "IDLE");
  EXPECT_EQ(f.filesState()["message"],
            "保存しました。資料の内容は読み取り完了後にチャットで参照できます。");
  EXPECT_EQ(f.documents->documentCount(f.first), 2u);
}

// The open folder's documents hold the folders screen as the pane's own
// dialogs do: every exit that asks the pane is refused while a text is
// open, and the refusal says the documents' reason.
TEST(FolderFilesBinding, AnOpenTextHoldsTheFoldersScreenWithItsOwnReason) {
  FolderFilesApp f;
  f.openFolders();
  f.openFolder(f.first);
  f.filesCommand("FILES_OPEN");
  FolderFlows& flows = *f.app().owners().folders;
  EXPECT_TRUE(flows.foldersCanLeave());
  f.filesCommand("FILES_NEW_TEXT");
  EXPECT_FALSE(flows.foldersCanLeave());
  EXPECT_TRUE(f.pane()->navigationBlocked());
  flows.foldersDepartureBlocked();
  f.settle();
  EXPECT_EQ(f.filesState()["message"],
            "資料の画面を閉じ、未保存のテキストを保存または取り消してから移動してください。（確認"
            "コード: FILES_EDITOR_OPEN）");
  EXPECT_EQ(f.folderState()["message"], "") << "the folder itself holds nothing";
  const json s = f.filesState();
  f.files()->handleText("FILES_TEXT_CLOSE", {{"folderID", s["folderID"]},
                                             {"epoch", s["epoch"]},
                                             {"revision", s["revision"]},
                                             {"token", s["editor"]["token"]},
                                             {"draftRevision", s["editor"]["draftRevision"]},
                                             {"title", ""},
                                             {"text", ""},
                                             {"composing", false}});
  f.settle();
  EXPECT_TRUE(flows.foldersCanLeave());
}

// A text refused because the folder's version moved on elsewhere says so,
// and the folder is read again: the next save names the new version and
// goes through.
TEST(FolderFilesBinding, AStaleFolderVersionIsReadAgainAfterItsRefusal) {
  FolderFilesApp f;
  f.openFolders();
  f.openFolder(f.first);
  f.filesCommand("FILES_OPEN");
  f.renameAtService(f.first, "経営企画室");
  f.filesCommand("FILES_NEW_TEXT");
  f.saveText("方針", "来期の方針");
  const json refused = f.filesState();
  EXPECT_EQ(refused["phase"], "IDLE");
  EXPECT_EQ(refused["modal"], "TEXT") << "the draft stays";
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with(
      "資料の保存を完了できませんでした。ほかの変更と版が一致しません。"))
      << refused["message"];
  EXPECT_EQ(f.folderState()["hierarchy"]["current"]["name"], "経営企画室") << "read again";
  f.saveText("方針", "来期の方針");
  EXPECT_EQ(f.filesState()["phase"], "IDLE");
  EXPECT_EQ(f.documents->documentCount(f.first), 2u);
}

// A document cited in the open folder's chat opens in that folder's 資料
// tab; a document of another folder does not.
TEST(FolderFilesBinding, ADocumentCitedInAnAnswerOpensInTheShownFoldersDocuments) {
  FolderFilesApp f;
  f.openFolders();
  f.openFolder(f.first);
  const std::string cited = f.documents->addText(f.first, "方針", "来期の方針");
  FolderFlows& flows = *f.app().owners().folders;
  EXPECT_FALSE(flows.openCitedFolderDocument(f.second, cited)) << "not the folder shown";
  ASSERT_TRUE(flows.openCitedFolderDocument(f.first, cited));
  f.settle();
  const json s = f.filesState();
  EXPECT_EQ(s["tab"], "FILES");
  EXPECT_EQ(s["modal"], "DETAIL");
  EXPECT_EQ(s["selected"]["title"], "方針");
  EXPECT_EQ(s["content"], "来期の方針");
}

}  // namespace folder_files_owner_test
}  // namespace norvale
