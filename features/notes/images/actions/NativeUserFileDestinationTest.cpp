/*
 * Tests the destination on real files in a temporary folder, then its owner with a real worker and
 * a hand-driven executor. The destination is opened first and the folder or the check is disturbed
 * afterwards, so each test hits the gap between the snapshot and the rename. Results are read from
 * three sides: the failure code, the content of the file and the names left in the folder, where a
 * forgotten temporary shows up as an extra entry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/notes/images/actions/NativeUserFileDestination.h"
#include "features/notes/images/actions/NativeUserFileOutputOwner.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty, so a test for empty content needs another look at
// the file, such as stat().
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The names in `folder`, so a temporary left behind shows.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

// An empty result means that nothing was thrown. Any other exception type passes through and fails
// the test.
std::string codeOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const NativeNoteImageFailure& failure) {
    return failure.code();
  }
  return "";
}

// The check for writes that nobody cancels.
const auto always = [] {};

class NativeUserFileDestinationTest : public ::testing::Test {
 protected:
  // The path is made canonical because the destination refuses a link anywhere in it, and the
  // system's temporary folder may be reached through one. folder_ is built from temporary_, so
  // temporary_ must stay declared first.
  NativeUserFileDestinationTest() : folder_(fs::canonical(temporary_.path()) / "out") {
    fs::create_directory(folder_);
  }
  files::TemporaryDirectoryForTesting temporary_;
  fs::path folder_;
};

// The inner braces destroy each destination before the folder is read, so the final list of names
// also covers what the destructor does.
TEST_F(NativeUserFileDestinationTest, WritesANewFileAndReplacesAnOldOneWholeLeavingNoTemporary) {
  {
    NativeUserFileDestination destination((folder_ / "image.png").string());
    EXPECT_FALSE(destination.original());
    destination.write(bytes("first"), always);
  }
  EXPECT_EQ(read(folder_ / "image.png"), "first");
  // Larger than one write call.
  const std::string big(NativeUserFileDestination::largestWrite * 2 + 17, 'z');
  {
    // Two full pieces and 17 bytes more, so the write loop has to go round at least three times
    // and put the pieces together in order.
    NativeUserFileDestination destination((folder_ / "image.png").string());
    EXPECT_TRUE(destination.original());
    destination.write(bytes(big), always);
  }
  EXPECT_EQ(read(folder_ / "image.png"), big);
  {
    NativeUserFileDestination destination((folder_ / "empty").string());
    // With no data the write loop is skipped, yet the temporary is still created and renamed.
    destination.write({}, always);
  }
  EXPECT_EQ(read(folder_ / "empty"), "");
  struct stat status {};
  // read() gives the same text for a missing file, so this proves that the empty one exists.
  ASSERT_EQ(::stat((folder_ / "empty").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(names(folder_), (std::vector<std::string>{"empty", "image.png"}));
}

TEST_F(NativeUserFileDestinationTest, RefusesWhatChangedSinceTheChoiceAndLeavesItAlone) {
  // `left` is the expected content of the folder, and a null `content` means there is no file to
  // read afterwards.
  struct Case {
    const char* name;
    bool existing;
    // Runs between opening and writing.
    std::function<void(const fs::path& folder)> meanwhile;
    std::vector<std::string> left;
    const char* content;
  };
  // "changed!" is as long as "original" and is written into the same inode, so size and identity
  // agree and only the file's times give the change away.
  const Case cases[] = {
      {"file created meanwhile",
       false,
       [](const fs::path& f) { write(f / "image.png", "theirs"); },
       {"image.png"},
       "theirs"},
      {"file changed meanwhile",
       true,
       [](const fs::path& f) { write(f / "image.png", "changed!"); },
       {"image.png"},
       "changed!"},
      {"file swapped meanwhile",
       true,
       [](const fs::path& f) {
         // The rename puts another inode at the name.
         write(f / "other", "swapped");
         fs::rename(f / "other", f / "image.png");
       },
       {"image.png"},
       "swapped"},
      {"file removed meanwhile",
       true,
       [](const fs::path& f) { fs::remove(f / "image.png"); },
       {},
       nullptr},
      {"folder moved meanwhile",
       false,
       [](const fs::path& f) {
         // The open descriptors follow the moved folder while the name now leads to a new, empty
         // one. Without the check by name the image would land in the moved folder.
         fs::rename(f, f.string() + "-moved");
         fs::create_directory(f);
       },
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    // The last case leaves a "-moved" folder behind, and every case must start from an empty one.
    fs::remove_all(folder_);
    fs::remove_all(folder_.string() + "-moved");
    fs::create_directory(folder_);
    if (c.existing) write(folder_ / "image.png", "original");
    NativeUserFileDestination destination((folder_ / "image.png").string());
    c.meanwhile(folder_);
    EXPECT_EQ(codeOf([&] { destination.write(bytes("mine"), always); }), "IMAGE_OUTPUT_UNCONFIRMED")
        << c.name;
    // The destination is still alive here, so a temporary would be listed: the refusal came before
    // one was created.
    EXPECT_EQ(names(folder_), c.left) << c.name;
    if (c.content) EXPECT_EQ(read(folder_ / "image.png"), c.content) << c.name;
  }
}

TEST_F(NativeUserFileDestinationTest, ACancelDuringTheWritesLeavesTheOldFileAndNoTemporary) {
  write(folder_ / "image.png", "original");
  const std::string big(NativeUserFileDestination::largestWrite * 3, 'z');
  // Check 1 comes at the start of write(), check 2 before the first piece and check 3 before the
  // second, so the cancel strikes with part of the data in the temporary.
  int checks = 0;
  {
    NativeUserFileDestination destination((folder_ / "image.png").string());
    EXPECT_EQ(codeOf([&] {
                destination.write(bytes(big), [&] {
                  // Before the first write call is the second check.
                  if (++checks == 3) throw NativeNoteImageFailure("SELECTION_CHANGED");
                });
              }),
              "SELECTION_CHANGED");
    // The two names are the old image and the temporary, which goes when the braces close.
    EXPECT_EQ(names(folder_).size(), 2u) << "the temporary lives until disposal";
  }
  EXPECT_EQ(read(folder_ / "image.png"), "original");
  EXPECT_EQ(names(folder_), std::vector<std::string>{"image.png"});
}

TEST_F(NativeUserFileDestinationTest, OpensNothingThroughALinkNorOntoAnOddFile) {
  fs::create_directory(folder_ / "real");
  fs::create_directory_symlink(folder_ / "real", folder_ / "link");
  write(folder_ / "linked", "a");
  fs::create_hard_link(folder_ / "linked", folder_ / "second");
  fs::create_symlink(folder_ / "linked", folder_ / "symlink");
  fs::create_directory(folder_ / "folder");
  // The last entry ends in a slash and so has no file name. The ".." entry leads to an existing
  // folder but is refused for its spelling alone.
  const std::string cases[] = {
      (folder_ / "link" / "image.png").string(),  // a link in the folder path
      (folder_ / "second").string(),              // a second hard link
      (folder_ / "symlink").string(),             // the name is a link
      (folder_ / "folder").string(),              // the name is a folder
      (folder_ / "missing" / "image.png").string(),
      (folder_ / "real" / ".." / "image.png").string(),
      "relative/image.png",
      (folder_ / "").string(),
  };
  // The constructor itself must throw; write() is never reached.
  for (const std::string& path : cases)
    EXPECT_EQ(codeOf([&] { NativeUserFileDestination destination(path); }),
              "IMAGE_OUTPUT_UNCONFIRMED")
        << path;
  EXPECT_EQ(read(folder_ / "linked"), "a");
}

// Runs `task` on the manual executor while the owner's worker completes it.
void run(ManualExecutor& executor, Task<void> task) {
  // Both are declared before the scope and so outlive it, as the wrapper writes to them by
  // reference.
  bool finished = false;
  std::exception_ptr error;
  TaskScope scope(executor);
  auto wrapper = [](Task<void> inner, bool& finished, std::exception_ptr& error) -> Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  scope.spawn(wrapper(std::move(task), finished, error));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The step finishes on the worker's thread, so the executor is drained again and again with
  // short sleeps. Ten seconds is the limit for a step that never completes.
  while (!finished && std::chrono::steady_clock::now() < until) {
    executor.runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!finished) throw std::logic_error("the owner's step did not finish");
  if (error) std::rethrow_exception(error);
}

TEST_F(NativeUserFileDestinationTest, AnOwnerPreparesOncePublishesOnceAndFollowsTheChosenFolder) {
  ManualExecutor executor;
  auto cancellation = std::make_shared<NativeNoteImageCancellation>();
  // The clock stands still at 0.0 far below the limit, so only cancel() can stop a publish here.
  const NativeNoteImageDeadline deadline{1e18, [] { return 0.0; }};
  auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes("published"));
  {
    NativeUserFileOutputOwner unprepared;
    // No prepare() came first, so there is no destination to write to.
    EXPECT_EQ(codeOf([&] { run(executor, unprepared.publish(data, cancellation, deadline)); }),
              "IMAGE_OUTPUT_UNCONFIRMED");
  }
  // The folder the user chose through a link is the folder they saw.
  fs::create_directory(folder_ / "real");
  fs::create_directory_symlink(folder_ / "real", folder_ / "link");
  NativeUserFileOutputOwner owner;
  // The destination alone would refuse this path; the owner replaces the link by its target first.
  run(executor, owner.prepare((folder_ / "link" / "image.png").string()));
  // The refusal comes before the held destination is touched, so the publish below still goes to
  // image.png.
  EXPECT_EQ(codeOf([&] { run(executor, owner.prepare((folder_ / "other").string())); }),
            "IMAGE_OUTPUT_UNCONFIRMED");
  run(executor, owner.publish(data, cancellation, deadline));
  EXPECT_EQ(read(folder_ / "real" / "image.png"), "published");
  // The first publish marked the owner finished.
  EXPECT_EQ(codeOf([&] { run(executor, owner.publish(data, cancellation, deadline)); }),
            "IMAGE_OUTPUT_UNCONFIRMED");

  // A cancelled publish writes nothing.
  NativeUserFileOutputOwner cancelled;
  run(executor, cancelled.prepare((folder_ / "cancelled.png").string()));
  // Cancelled after prepare(), so the first check inside write() throws, before a temporary
  // exists.
  cancellation->cancel();
  EXPECT_EQ(codeOf([&] { run(executor, cancelled.publish(data, cancellation, deadline)); }),
            "SELECTION_CHANGED");
  EXPECT_FALSE(fs::exists(folder_ / "cancelled.png"));
  EXPECT_EQ(names(folder_), (std::vector<std::string>{"link", "real"}));
}

}  // namespace
}  // namespace norvale
