/*
 * Runs the folder documents coordinator from user actions down to HTTP requests and back, against
 * an in-process service double. The fixture seeds the double, builds a client over libsoup and
 * gives the coordinator a host that forwards its calls to that client. Each case calls make()
 * first, then sends actions stamped with the current snapshot's epoch and revision, and turns the
 * main loop until the expected state shows. Results are read from three sides: the coordinator's
 * snapshot, the requests the double recorded, and the document store or the disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/async/Clock.h"
#include "base/crypto/Sha256.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/files/native/NativeFolderFiles.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeSaveFileChooser.h"
#include "service-double/FolderDocumentStore.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Request = FolderFilesCoordinator::Request;

constexpr const char* kUser = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr const char* kFolder = "c0ffee00-1234-4abc-9def-00000000f001";

// Turns the coordinator's name and value pairs into the client's query entries, in the same order.
NativeSessionClient::Query queryOf(const Request& request) {
  NativeSessionClient::Query query;
  for (const auto& [name, value] : request.query) query.push_back({name, value});
  return query;
}

// The documents tab over a real client: libsoup on the test's main context,
// the service double on its own thread with the session and document routes.
class FolderFilesIntegration : public ::testing::Test {
 protected:
  FolderFilesIntegration() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    // The token and user must match those given to the client below.
    accounts_->addAccessToken("access", kUser);
    // The folder starts at version 4, the number make() hands to the coordinator as folderVersion.
    store_->addFolder(kFolder, 4);
    servicedouble::installFolderDocumentRoutes(double_.service(), store_);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_),
                            std::make_unique<SoupHTTPTransport>(executor_), nullptr},
        executor_);
  }
  ~FolderFilesIntegration() override {
    // The coordinator goes first, because its host refers to this fixture and its client. The
    // client is then closed, and the loop is drained while the members it runs on still exist.
    files_.reset();
    client_->close();
    loop_.drain(100);
  }

  // The coordinator over the signed-in client and the choosers the cases
  // set; every published slot is checked against the wire.
  class ClientHost final : public FolderFilesHost {
   public:
    explicit ClientHost(FolderFilesIntegration& test) : test_(test) {}
    bool authorized() const override { return true; }
    Task<json> call(Request request) override {
      return test_.client_->call(request.path, request.method, request.body, request.key,
                                 queryOf(request));
    }
    Task<json> upload(std::string id, std::shared_ptr<const std::string> bytes,
                      std::string key) override {
      return test_.client_->native().uploadAttachment(std::move(id), std::move(bytes),
                                                      std::move(key));
    }
    Task<std::vector<FolderFilesPickedSource>> pick() override {
      // With openChooser_ set, the files pass through the native picker and are read from disk;
      // otherwise the case's in-memory sources are returned.
      if (test_.openChooser_)
        co_return co_await NativeFolderFiles::pick(test_.openChooser_, [] { return true; });
      co_return test_.picked_;
    }
    Task<bool> download(json record, std::function<bool()> current) override {
      co_return co_await NativeFolderFiles::download(std::move(record), test_.chooser_,
                                                     test_.routes(), std::move(current));
    }
    void filesChanged() override {
      // Counts a snapshot that the wire check rejects instead of failing at once; the first import
      // case expects the count to be zero.
      const json slot = test_.files_->snapshot();
      if (!FolderFilesWire::state(&slot)) ++test_.invalidSlots_;
    }
    void accessDenied() override {}
    void folderVersionStale() override {}

   private:
    FolderFilesIntegration& test_;
  };

  void make() {
    FolderFilesCoordinator::Setup setup;
    setup.workspace = kWorkspace;
    setup.folder = kFolder;
    setup.folderVersion = 4;
    setup.canManage = true;
    files_ = std::make_unique<FolderFilesCoordinator>(executor_, std::move(setup),
                                                      std::make_unique<ClientHost>(*this));
    // start() comes after files_ is assigned, since filesChanged() reads the snapshot through
    // files_.
    files_->start();
    ASSERT_TRUE(quiet()) << files_->snapshot().dump() << double_.service().requests().size();
    send("FILES_OPEN");
    ASSERT_TRUE(quiet()) << files_->snapshot().dump() << double_.service().requests().size();
  }

  // Binds the download's two requests to the client. onConnectionFailure is left unset, which
  // download() allows for by testing it before the call.
  NativeFolderFiles::Routes routes() {
    NativeFolderFiles::Routes r;
    r.content = [this](std::string id, NativeNoteImageDeadline deadline,
                       NativeFolderFiles::Routes::BeforeDispatch check) {
      return client_->native().folderFileContent(std::move(id), std::move(deadline),
                                                 std::move(check));
    };
    r.call = [this](std::string path, NativeFolderFiles::Routes::BeforeDispatch check) {
      return client_->call(std::move(path), "GET", std::nullopt, std::nullopt, {},
                           std::move(check));
    };
    // Seconds as a double from the uptime clock; download() adds its transfer time to this value
    // and passes the same function along with the deadline.
    r.now = [] {
      return std::chrono::duration<double>(SystemClock::shared().now(ClockKind::uptime)).count();
    };
    return r;
  }

  // Turns the loop until nothing is loading or saving. This says nothing about success: a conflict
  // is quiet too, so the cases check the phase or the data afterwards.
  bool quiet(std::chrono::milliseconds limit = 30s) {
    return loop_.iterateUntil(
        [this] {
          const json s = files_->snapshot();
          return s["loading"] == false && s["phase"] != "SAVING";
        },
        limit);
  }
  // Reads the epoch and revision afresh for each action, so an action refers to the state that is
  // current when it is sent.
  void send(const std::string& action, json extra = json::object()) {
    const json s = files_->snapshot();
    extra["folderID"] = kFolder;
    extra["epoch"] = s["epoch"];
    extra["revision"] = s["revision"];
    files_->handle(action, extra);
  }
  // Sends a complete draft for the open editor, numbered one above the snapshot's draftRevision:
  // an editor at 3 receives draft 4. An editor must be open, because its token and revision are
  // read here.
  void sendText(const std::string& action, const std::string& title, const std::string& text) {
    const json editor = files_->snapshot()["editor"];
    const json s = files_->snapshot();
    files_->handleText(action, {{"folderID", kFolder},
                                {"epoch", s["epoch"]},
                                {"revision", s["revision"]},
                                {"token", editor["token"]},
                                {"draftRevision", editor["draftRevision"].get<int>() + 1},
                                {"title", title},
                                {"text", text},
                                {"composing", false}});
  }
  // Gives the first row with this title, or a JSON null when there is none, which callers test
  // with is_object() or is_null().
  json item(const std::string& title) const {
    const json slot = files_->snapshot();
    for (const json& entry : slot["items"])
      if (entry["title"] == title) return entry;
    return nullptr;
  }
  // Keeps the recorded order, so the indexes in the cases follow the order of the requests.
  std::vector<servicedouble::RecordedRequest> sent(const std::string& method,
                                                   const std::string& prefix) {
    std::vector<servicedouble::RecordedRequest> found;
    for (const auto& request : double_.service().requests())
      if (request.method == method && request.path.starts_with(prefix)) found.push_back(request);
    return found;
  }

  // The order of these members matters: the executor needs the loop's context, and destruction
  // runs in reverse, so the client and coordinator go before the double, the executor and the
  // loop.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::FolderDocumentStore> store_ =
      std::make_shared<servicedouble::FolderDocumentStore>();
  std::unique_ptr<APIClient> client_;
  std::unique_ptr<FolderFilesCoordinator> files_;
  std::vector<FolderFilesPickedSource> picked_;
  // When set, files are picked through the real sources (read from disk).
  std::shared_ptr<FakeFileChooser> openChooser_;
  std::shared_ptr<FakeSaveFileChooser> chooser_ = std::make_shared<FakeSaveFileChooser>();
  int invalidSlots_ = 0;
};

// Builds a picked file that lives in memory, with the digest computed when it is read.
FolderFilesPickedSource source(std::string name, std::string type, std::string bytes) {
  // This lambda is itself a coroutine and reads bytes from its closure, so the source must outlive
  // the read it started.
  return {std::move(name), std::move(type), [bytes]() -> Task<FolderFilesPickedBytes> {
            co_return FolderFilesPickedBytes{std::make_shared<const std::string>(bytes),
                                             crypto::sha256Hex(bytes)};
          }};
}

TEST_F(FolderFilesIntegration, ImportsTwoFilesAndPollsUntilTheyAreAvailable) {
  make();
  picked_ = {source("議事録.pdf", "application/pdf", "%PDF-1.4 minutes"),
             source("メモ.txt", "text/plain", "決定事項")};
  send("FILES_IMPORT");
  // Waits on the rows themselves, because quiet() does not look at whether a document has become
  // AVAILABLE.
  ASSERT_TRUE(loop_.iterateUntil(
      [this] {
        const json a = item("議事録.pdf");
        const json b = item("メモ.txt");
        return a.is_object() && b.is_object() && a["state"] == "AVAILABLE" &&
               b["state"] == "AVAILABLE";
      },
      30s))
      << files_->snapshot().dump();
  const auto uploads = sent("PUT", "/v1/attachments/");
  // One PUT for each file; the first picked file is confirmed before the second begins, so
  // uploads[0] is the PDF.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].body, "%PDF-1.4 minutes");
  EXPECT_EQ(store_->bytes(item("メモ.txt")["id"]), std::optional<std::string>("決定事項"));
  EXPECT_EQ(files_->hasAvailableSources(), true);
  EXPECT_EQ(invalidSlots_, 0);
}

// Follows one text through its versions: the first save creates version 1, the second makes 2, the
// change by someone else makes 3, and the refused third save leaves it there.
TEST_F(FolderFilesIntegration, CreatesUpdatesAndConflictsOnATextThenDeletesIt) {
  make();
  send("FILES_NEW_TEXT");
  sendText("FILES_TEXT_SAVE", "方針", "最初の本文");
  ASSERT_TRUE(quiet());
  // A save with nothing typed meanwhile ends the editor; the text is edited
  // again from its row.
  ASSERT_EQ(files_->snapshot()["modal"], "NONE");
  ASSERT_TRUE(item("方針").is_object());
  const std::string id = item("方針")["id"];
  send("FILES_EDIT_TEXT", {{"id", id}});
  ASSERT_TRUE(quiet());
  ASSERT_EQ(files_->snapshot()["editor"]["documentID"], id);
  sendText("FILES_TEXT_SAVE", "方針", "二回目の本文");
  ASSERT_TRUE(quiet());
  EXPECT_EQ((*store_->record(id))["version"], 2);
  // Someone else changes the text while it is open here.
  send("FILES_EDIT_TEXT", {{"id", id}});
  ASSERT_TRUE(quiet());
  ASSERT_EQ(files_->snapshot()["editor"]["expectedVersion"], 2);
  // Changes the store directly, so the open editor still expects version 2 when it saves.
  store_->changeText(id, "方針", "他の人の本文");
  sendText("FILES_TEXT_SAVE", "方針", "三回目の本文");
  ASSERT_TRUE(quiet());
  EXPECT_EQ(files_->snapshot()["phase"], "CONFLICT");
  const auto puts = sent("PUT", "/v1/folder-documents/" + id + "/text");
  // The creating save did not go to this path, so the two PUTs are the second save and the refused
  // third one.
  ASSERT_EQ(puts.size(), 2u);
  // The body is compared as text; its keys stand in alphabetical order, which is how
  // nlohmann::json writes its default objects.
  EXPECT_EQ(puts[1].body, R"({"expected_version":2,"text":"三回目の本文","title":"方針"})");
  send("FILES_RECONCILE");
  ASSERT_TRUE(quiet());
  // Choosing USE_CURRENT replaces the draft with the text read from the service.
  send("FILES_TEXT_RESOLVE",
       {{"modalToken", files_->snapshot()["modalToken"]}, {"choice", "USE_CURRENT"}});
  EXPECT_EQ(files_->snapshot()["editor"]["text"], "他の人の本文");
  // The draft sent with the close equals the current text, so there is nothing unsaved to hold the
  // editor open.
  sendText("FILES_TEXT_CLOSE", "方針", "他の人の本文");
  ASSERT_TRUE(quiet());
  ASSERT_EQ(files_->snapshot()["modal"], "NONE");

  send("FILES_DELETE", {{"id", id}});
  ASSERT_TRUE(quiet());
  ASSERT_EQ(files_->snapshot()["modal"], "DELETE");
  send("FILES_DELETE_CONFIRM", {{"modalToken", files_->snapshot()["modalToken"]}});
  ASSERT_TRUE(quiet());
  const auto deletes = sent("DELETE", "/v1/folder-documents/" + id);
  ASSERT_EQ(deletes.size(), 1u);
  // The deletion names version 3, the one made by the other person's change, which shows that the
  // reconciled version reached the list.
  EXPECT_EQ(deletes[0].body, R"({"expected_version":3})");
  EXPECT_EQ((*store_->record(id))["state"], "DELETED");
  EXPECT_TRUE(item("方針").is_null());
}

TEST_F(FolderFilesIntegration, DownloadsTwentyMebibytesToTheChosenFile) {
  // 20 × 1024 × 1024 bytes, the size per file that the picker's title gives as its limit.
  std::string bytes(20971520, '\0');
  // The pattern repeats every 251 bytes (0, 131, 11, …). As 251 is an odd prime, a block of a
  // power-of-two size that is lost or moved within the file shifts the pattern and shows in the
  // comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  // Stored before make(), so that the first listing already has the row to download.
  const std::string id = store_->addFile(kFolder, "大きな資料.pdf", "application/pdf", bytes);
  files::TemporaryDirectoryForTesting folder;
  chooser_->answer = (folder.path() / "大きな資料.pdf").string();
  make();
  send("FILES_DOWNLOAD", {{"id", id}});
  // Twenty mebibytes through the sanitized client and the double: minutes on
  // a loaded machine.
  ASSERT_TRUE(quiet(180s));
  EXPECT_EQ(files_->snapshot()["message"], "資料を保存しました。");
  std::ifstream in(folder.path() / "大きな資料.pdf", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  // Compared inside EXPECT_TRUE so that a mismatch prints a length, not 20 MiB of bytes.
  EXPECT_TRUE(written == bytes) << written.size();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
    ++entries;
  // The chosen file is the sole entry: the download leaves no working file beside it.
  EXPECT_EQ(entries, 1u);
}

// How long one turn of the main loop may run by its thread's time while a
// large file is imported.
constexpr std::chrono::milliseconds kLongestTurn{20};

// The main loop's own time: what its thread ran, not what the machine took
// from it while loaded with other work.
std::chrono::nanoseconds threadTime() {
  // Counts the calling thread alone. The loop is turned on the test's thread, so work done by the
  // file worker or the double's thread does not enter the figure.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The main loop keeps turning while a picked file of 20 MiB is read,
// digested and sent: no turn of it runs long, by its own thread's time. The
// bound holds on a loaded machine (time taken from the thread does not
// count) and is well under what reading or digesting those bytes on the
// loop would cost.
TEST_F(FolderFilesIntegration, ImportingALargeFileLeavesTheMainLoopResponsive) {
  std::string bytes(20971520, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  files::TemporaryDirectoryForTesting folder;
  const std::filesystem::path path = folder.path() / "大きな資料.pdf";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before it is picked.
  std::ofstream(path, std::ios::binary) << bytes;
  openChooser_ = std::make_shared<FakeFileChooser>();
  openChooser_->answer = {path};
  make();
  // Digests the bytes on this thread, for the expected value and for a time to print beside the
  // longest turn. It is done before the measuring starts.
  const auto digestStarted = threadTime();
  const std::string digest = crypto::sha256Hex(bytes);
  const auto digestTime = threadTime() - digestStarted;

  send("FILES_IMPORT");
  // Each span runs from one evaluation of the predicate to the next, the first of them from here.
  auto last = threadTime();
  std::chrono::nanoseconds longest{};
  auto lastWall = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longestWall{};
  ASSERT_TRUE(loop_.iterateUntil(
      [&] {
        const auto now = threadTime();
        longest = std::max(longest, now - last);
        last = now;
        const auto wall = std::chrono::steady_clock::now();
        longestWall = std::max(longestWall, wall - lastWall);
        lastWall = wall;
        return item("大きな資料.pdf").is_object();
      },
      180s))
      << files_->snapshot().dump();
  // This prefix also matches paths below /v1/attachments, hence the exact path check on the first
  // request.
  const auto posts = sent("POST", "/v1/attachments");
  ASSERT_FALSE(posts.empty());
  ASSERT_EQ(posts.front().path, "/v1/attachments");
  EXPECT_EQ(json::parse(posts.front().body)["sha256"], digest);
  EXPECT_EQ(store_->bytes(item("大きな資料.pdf")["id"]), std::optional<std::string>(bytes));
  std::printf(
      "longest turn %.2f ms of the thread's time (%.2f ms by the clock); the digest "
      "alone %.2f ms\n",
      std::chrono::duration<double, std::milli>(longest).count(),
      std::chrono::duration<double, std::milli>(longestWall).count(),
      std::chrono::duration<double, std::milli>(digestTime).count());
  // The thread's time is what must stay under the bound; the wall time is printed for information.
  EXPECT_LT(longest, kLongestTurn)
      << "longest turn " << std::chrono::duration<double, std::milli>(longest).count()
      << " ms of the loop's own time";
}

}  // namespace
}  // namespace norvale
