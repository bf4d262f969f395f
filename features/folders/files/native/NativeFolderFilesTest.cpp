/*
 * Runs the file choice and the download of folder documents against fake dialogs and a scripted
 * service, with files in a temporary directory. The fixture's routes read its fields when they are
 * called, so a test sets fields, starts a download, then inspects the request logs, the dialog's
 * proposals and the folder. Coroutines run on a manual executor that run() pumps on the test's
 * thread while workers handle the bytes. Failures leave run() as exceptions, and folderFailure()
 * turns the folder kind into a comparable value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/Sha256.h"
#include "base/files/AttachmentFailure.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/folders/files/native/NativeFolderFiles.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/images/NativeNoteImageBody.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeSaveFileChooser.h"

namespace norvale {
namespace {

using nlohmann::json;
using Kind = FolderFilesFailure::Kind;

constexpr char kFolder[] = "00000000-0000-4000-8000-00000000f001";
constexpr char kID[] = "00000000-0000-4000-8000-00000000d001";

// Runs `task` on a manual executor until it ends, letting worker threads
// (file reads and writes) hand their results back meanwhile.
template <class T>
T run(ManualExecutor& executor, Task<T> task) {
  TaskScope scope(executor);
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  // State goes in as parameters, not captures: the closure dies at the end of this statement,
  // while parameters live on in the coroutine's frame across its waits.
  scope.spawn([](Task<T> inner, std::optional<T>& out, std::exception_ptr& failure,
                 bool& finished) -> Task<void> {
    try {
      out = co_await std::move(inner);
    } catch (...) {
      // Kept so that it can be rethrown outside the coroutine, where the tests' catch blocks can
      // see it.
      failure = std::current_exception();
    }
    finished = true;
  }(std::move(task), value, error, done));
  // Real time, unrelated to the fixture's `now`: it bounds a hang, not the transfer deadline under
  // test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) {
    executor.runUntilIdle();
    // The executor may be idle while a worker still holds the file, so the loop yields briefly and
    // pumps again.
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done);
  // Comes before the value is read, because a failed task leaves `value` empty.
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// Gives the failure's kind, or none when the attempt returned normally; a declined download
// returning false also counts as none. Other exception types pass through and fail the test.
template <class F>
std::optional<Kind> folderFailure(F&& attempt) {
  try {
    attempt();
  } catch (const FolderFilesFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

// A record download() accepts, built afresh so that a test can spoil one key. It agrees with the
// fixture's defaults: 5 bytes for "%PDF-", version 3 for `confirmedVersion`. The slash in the
// title gives the proposed name something to drop.
json record() {
  return {{"id", kID},
          {"folder_id", kFolder},
          {"kind", "FILE"},
          {"title", "議事録/第1回.pdf"},
          {"version", 3},
          {"revision", 1},
          {"generation", 2},
          {"state", "AVAILABLE"},
          {"attachment_id", kID},
          {"media_type", "application/pdf"},
          {"bytes", 5},
          {"can_manage", true},
          {"extraction_job_id", nullptr}};
}

class NativeFolderFilesDownload : public ::testing::Test {
 public:
  NativeFolderFiles::Routes routes() {
    NativeFolderFiles::Routes r;
    r.now = [this] { return now; };
    r.content =
        [this](std::string id, NativeNoteImageDeadline deadline,
               NativeFolderFiles::Routes::BeforeDispatch check) -> Task<NativeNoteImageResponse> {
      // Runs before the request is logged, so a dispatch refused by throwing leaves no entry in
      // `contentRequests`.
      check();
      contentRequests.push_back(id);
      // Plays the reply's travel time by moving the clock: with the defaults, a request at 100 is
      // answered at 100.5.
      now += contentSeconds;
      deadlineEnd = deadline.end;
      NativeNoteImageResponse response;
      response.status = status;
      response.body = std::make_shared<NativeNoteImageBody>(bytes);
      for (const auto& [name, value] : headers) response.headers.add(name, value);
      co_return response;
    };
    r.call = [this](std::string path,
                    NativeFolderFiles::Routes::BeforeDispatch check) -> Task<json> {
      check();
      confirmations.push_back(path);
      json document = record();
      // The second reading of the document differs from the record just in this value, which lets
      // a test simulate a change made during the transfer.
      document["version"] = confirmedVersion;
      co_return json{{"document", document},
                     {"text", nullptr},
                     {"download_path", std::string("/v1/folder-documents/") + kID + "/content"}};
    };
    return r;
  }

  // The order matters: the header cases edit entries by index, 0 being the length and 4 the
  // disposition. Call it after changing `bytes`, since the length is computed here.
  void resetHeaders() {
    headers = {{"Content-Length", std::to_string(bytes.size())},
               {"Content-Type", "application/octet-stream"},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-store"},
               {"Content-Disposition", "attachment; filename=\"document\""}};
  }

  bool download(json what = record()) {
    return run(executor, NativeFolderFiles::download(std::move(what), chooser, routes(),
                                                     [this] { return current; }));
  }

  // Directory order is unspecified, so compare the list directly only when at most one name is
  // expected.
  std::vector<std::string> filesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  ManualExecutor executor;
  files::TemporaryDirectoryForTesting folder;
  std::shared_ptr<FakeSaveFileChooser> chooser = std::make_shared<FakeSaveFileChooser>();
  std::string bytes = "%PDF-";
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t confirmedVersion = 3;
  // Carries over between downloads of one test, as nothing sets it back; each new deadline starts
  // from the value reached.
  double now = 100;
  double contentSeconds = 0.5;
  double deadlineEnd = 0;
  bool current = true;
  std::vector<std::string> contentRequests;
  std::vector<std::string> confirmations;
};

TEST_F(NativeFolderFilesDownload, WritesTheCheckedBytesAndLeavesNoTemporary) {
  resetHeaders();
  chooser->answer = (folder.path() / "保存.pdf").string();
  EXPECT_TRUE(download());
  EXPECT_EQ(chooser->proposed, std::vector<std::string>{"議事録第1回.pdf"});
  std::ifstream in(folder.path() / "保存.pdf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"保存.pdf"});
  // The clock read 100 when the download began, plus the 15 seconds of `transferSeconds`.
  EXPECT_EQ(deadlineEnd, 115);
  EXPECT_EQ(confirmations, std::vector<std::string>{std::string("/v1/folder-documents/") + kID});
}

TEST_F(NativeFolderFilesDownload, RefusesRepliesWhoseHeadersDoNotCheckOut) {
  struct Case {
    const char* name;
    std::function<void(NativeFolderFilesDownload&)> edit;
    bool ok;
  } cases[] = {
      {"as sent", [](auto&) {}, true},
      {"length one more", [](auto& t) { t.headers[0].second = std::to_string(t.bytes.size() + 1); },
       false},
      {"length one less", [](auto& t) { t.headers[0].second = std::to_string(t.bytes.size() - 1); },
       false},
      {"another type", [](auto& t) { t.headers[1].second = "application/pdf"; }, false},
      {"no nosniff", [](auto& t) { t.headers.erase(t.headers.begin() + 2); }, false},
      {"no-store, private", [](auto& t) { t.headers[3].second = "no-store, private"; }, false},
      {"no-store with blanks", [](auto& t) { t.headers[3].second = " no-store "; }, true},
      {"two Cache-Control",
       [](auto& t) {
         // Both values are acceptable alone, so the refusal comes from the repetition, recognised
         // although the names differ in case.
         t.headers.push_back({"cache-control", "no-store"});
       },
       false},
      {"inline", [](auto& t) { t.headers[4].second = "attachment"; }, false},
      {"206", [](auto& t) { t.status = 206; }, false},
  };
  for (const Case& c : cases) {
    // Undoes the previous case's edit, which may have erased or added an entry and shifted the
    // indexes.
    resetHeaders();
    status = 200;
    c.edit(*this);
    // The case's index makes the name unique, so a file written by one case cannot hide another's
    // missing or unwanted one.
    const std::string name = std::string("out-") + std::to_string(&c - cases) + ".pdf";
    chooser->answer = (folder.path() / name).string();
    const std::optional<Kind> failed = folderFailure([&] { download(); });
    EXPECT_EQ(failed, c.ok ? std::nullopt : std::optional(Kind::invalidResponse)) << c.name;
    EXPECT_EQ(std::filesystem::exists(folder.path() / name), c.ok) << c.name;
  }
  // Two cases succeed, at indexes 0 and 6, leaving out-0.pdf and out-6.pdf; a third entry would be
  // a leftover.
  EXPECT_EQ(filesInFolder().size(), 2u) << "no temporary left behind";
}

TEST_F(NativeFolderFilesDownload, RefusesDocumentsItCannotSaveBeforeAnyDialog) {
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
           {"state", "SCANNING"}, {"kind", "TEXT"}, {"version", 0}, {"folder_id", "x"}}) {
    // Starts from a good record each time, so the refusal rests on the one changed key.
    json what = record();
    what[key] = value;
    EXPECT_EQ(folderFailure([&] { download(what); }), Kind::contextChanged) << key;
  }
  EXPECT_TRUE(chooser->proposed.empty());
  json untitled = record();
  untitled.erase("title");
  EXPECT_EQ(NativeFolderFiles::proposedName(untitled), "document");
  // Without the slash two blanks remain, and blanks alone count as nothing left.
  untitled["title"] = " / ";
  EXPECT_EQ(NativeFolderFiles::proposedName(untitled), "document");
}

TEST_F(NativeFolderFilesDownload, ADeclinedDialogOrAChangedDocumentWritesNothing) {
  resetHeaders();
  chooser->answer.reset();
  EXPECT_FALSE(download());
  EXPECT_TRUE(contentRequests.empty());
  chooser->answer = (folder.path() / "a.pdf").string();
  // The record says 3 and the second reading says 4, so the bytes that arrived are discarded
  // before the target is created.
  confirmedVersion = 4;
  EXPECT_EQ(folderFailure([&] { download(); }), Kind::contextChanged);
  EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(NativeFolderFilesDownload, APassedDeadlineOrALinkAtTheTargetWritesNothing) {
  resetHeaders();
  chooser->answer = (folder.path() / "late.pdf").string();
  // The reply lands at 100 + 15 = 115, exactly the deadline's end, which pins that reaching the
  // end already counts as too late.
  contentSeconds = 15;
  try {
    download();
    ADD_FAILURE() << "a late reply was written";
  } catch (const NativeNoteImageFailure& failure) {
    EXPECT_EQ(failure.code(), "IMAGE_TIMEOUT");
  }
  // The clock now stands at 115, so the next download has until 130 and its reply at 115.5 is in
  // time; the refusal below is due to the link.
  contentSeconds = 0.5;
  const std::filesystem::path target = folder.path() / "target.pdf";
  std::ofstream(folder.path() / "elsewhere") << "keep";
  std::filesystem::create_symlink(folder.path() / "elsewhere", target);
  chooser->answer = target.string();
  EXPECT_EQ(folderFailure([&] { download(); }), Kind::downloadUnconfirmed);
  std::ifstream kept(folder.path() / "elsewhere");
  // Following the link would have replaced this content, so it must read as before.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "late.pdf"));
}

TEST(NativeFolderFilesPick, CleansNamesAndTypesAndReadsOnlyWhenAsked) {
  ManualExecutor executor;
  files::TemporaryDirectoryForTesting folder;
  auto chooser = std::make_shared<FakeFileChooser>();
  // Cutting to 200 scalars removes the extension too, yet the file is accepted: the shortened name
  // does not decide the type.
  const std::string longName = std::string(246, 'a') + ".pdf";  // 250 scalars
  for (const std::string& name : {std::string("議事\t録.PDF"), std::string("a\\b.txt"), longName}) {
    std::ofstream(folder.path() / name) << "bytes of " << name;
    chooser->answer.push_back(folder.path() / name);
  }
  const auto sources = run(executor, NativeFolderFiles::pick(chooser, [] { return true; }));
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].name, "議事録.PDF");
  EXPECT_EQ(sources[0].mediaType, "application/pdf");
  EXPECT_EQ(sources[1].name, "ab.txt");
  EXPECT_EQ(sources[1].mediaType, "text/plain");
  EXPECT_EQ(sources[2].name, std::string(200, 'a'));
  // The source keeps the real path apart from its cleaned name: "ab.txt" still reads the file
  // stored as "a\b.txt".
  const FolderFilesPickedBytes read = run(executor, sources[1].read());
  ASSERT_NE(read.bytes, nullptr);
  EXPECT_EQ(*read.bytes, "bytes of a\\b.txt");
  EXPECT_EQ(read.sha256, crypto::sha256Hex(*read.bytes));
  ASSERT_EQ(chooser->requests.size(), 1u);
  EXPECT_TRUE(chooser->requests[0].multiple);
  EXPECT_EQ(chooser->requests[0].title,
            "フォルダに追加する資料を選んでください（20件まで、1件20MiB）。");
}

TEST(NativeFolderFilesPick, RefusesTooManyFilesOtherTypesAndBlankNames) {
  ManualExecutor executor;
  auto chooser = std::make_shared<FakeFileChooser>();
  // The paths are not created here, since picking judges names and count without opening the
  // files.
  for (int i = 0; i < 21; ++i) chooser->answer.push_back("/tmp/f" + std::to_string(i) + ".pdf");
  EXPECT_EQ(
      folderFailure([&] { run(executor, NativeFolderFiles::pick(chooser, [] { return true; })); }),
      Kind::invalidDraft);
  // Exactly 20 is the largest accepted count; the 21 above are one too many.
  chooser->answer.resize(20);
  EXPECT_EQ(run(executor, NativeFolderFiles::pick(chooser, [] { return true; })).size(), 20u);
  // The blank name has no known extension either, so its unsafeFile result shows that an empty
  // cleaned name is reported ahead of the type.
  for (const auto& [path, kind] :
       std::vector<std::pair<std::string, files::AttachmentFailure::Kind>>{
           {"/tmp/notes.md", files::AttachmentFailure::Kind::unsupported},
           {"/tmp/\t \t", files::AttachmentFailure::Kind::unsafeFile}}) {
    chooser->answer = {path};
    try {
      run(executor, NativeFolderFiles::pick(chooser, [] { return true; }));
      ADD_FAILURE() << path;
    } catch (const files::AttachmentFailure& failure) {
      EXPECT_EQ(failure.kind(), kind) << path;
    }
  }
  chooser->answer = {};
  bool current = true;
  // Keeps the dialog open until respond(), so the screen can change while pick() waits. run()
  // would not do here, as it pumps until the task ends.
  chooser->hold = true;
  TaskScope scope(executor);
  std::optional<Kind> failed;
  scope.spawn(
      [](std::shared_ptr<FakeFileChooser> c, bool& cur, std::optional<Kind>& out) -> Task<void> {
        try {
          co_await NativeFolderFiles::pick(c, [&cur] { return cur; });
        } catch (const FolderFilesFailure& failure) {
          out = failure.kind();
        }
      }(chooser, current, failed));
  executor.runUntilIdle();
  // Must precede respond(): the check after the wait reads this variable by reference and has to
  // find it false.
  current = false;
  chooser->respond({"/tmp/a.pdf"});
  executor.runUntilIdle();
  EXPECT_EQ(failed, Kind::contextChanged) << "a screen that moved on takes no files";
}

}  // namespace
}  // namespace norvale
