/*
 * Runs the picker against a FakeFileChooser on a ManualExecutor, so no real dialog opens and a
 * test decides when pending work advances. The chooser's answer feeds the pick and its recorded
 * requests show what was asked. Three tests run the pick to its end; the last spawns it in a
 * TaskScope, because it has to cancel between steps.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "base/files/AttachmentFailure.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/chat/rules/ChatAttachmentPicker.h"
#include "platform/ui/FakeFileChooser.h"

namespace norvale {
namespace {

using Kind = files::AttachmentFailure::Kind;
using Paths = FakeFileChooser::Paths;

// Turns the outcome into a comparable value: none means the pick succeeded. Other exception types
// are not caught, so they fail the calling test instead of passing as a refusal.
std::optional<Kind> failureOf(ManualExecutor& executor, FakeFileChooser& chooser) {
  try {
    runTaskForTesting(executor, ChatAttachmentPicker::pick(chooser));
  } catch (const files::AttachmentFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

TEST(ChatAttachmentPicker, AsksForSeveralDocumentsOrImagesInJapanese) {
  ManualExecutor executor;
  FakeFileChooser chooser;
  // The fake's answer is left unset, which must come back as an empty list and not as a failure.
  EXPECT_TRUE(runTaskForTesting(executor, ChatAttachmentPicker::pick(chooser)).empty());
  ASSERT_EQ(chooser.requests.size(), 1u);
  const FileChooser::Request& request = chooser.requests[0];
  EXPECT_EQ(request.title,
            "チャットに添付する資料や画像を選択してください（20件まで、1件20MiB）。");
  EXPECT_EQ(request.acceptLabel, "添付");
  EXPECT_EQ(request.cancelLabel, "キャンセル");
  EXPECT_TRUE(request.multiple);
  ASSERT_FALSE(request.filters.empty());
  EXPECT_EQ(request.filters[0].patterns,
            (std::vector<std::string>{"*.pdf", "*.txt", "*.png", "*.jpg", "*.jpeg"}));
}

TEST(ChatAttachmentPicker, NamesAndTypesEachChosenFileWithoutReadingIt) {
  ManualExecutor executor;
  files::TemporaryDirectoryForTesting folder;
  // The backslash belongs to the file's name here. It must vanish from the shown name, while
  // read() below still has to find the file under its real path. The upper-case extension checks
  // that types are matched without regard to case.
  const auto report = folder.path() / "報告\\書.PDF";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // pick. The other four paths are never created, and the pick must succeed all the same.
  std::ofstream(report, std::ios::binary) << "%PDF";
  FakeFileChooser chooser;
  chooser.answer = {report, folder.path() / "a.txt", folder.path() / "b.Png",
                    folder.path() / "c.jpg", folder.path() / "d.JPEG"};
  const auto picked = runTaskForTesting(executor, ChatAttachmentPicker::pick(chooser));
  ASSERT_EQ(picked.size(), 5u);
  EXPECT_EQ(picked[0].name, "報告書.PDF");
  EXPECT_EQ(picked[0].mediaType, "application/pdf");
  EXPECT_EQ(picked[1].mediaType, "text/plain");
  EXPECT_EQ(picked[2].mediaType, "image/png");
  EXPECT_EQ(picked[3].mediaType, "image/jpeg");
  EXPECT_EQ(picked[4].mediaType, "image/jpeg");
  // Only the files that exist can be read, and only when asked.
  EXPECT_EQ(picked[0].read(), "%PDF");
  try {
    picked[1].read();
    ADD_FAILURE() << "a missing file was read";
  } catch (const files::AttachmentFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::unsafeFile);
  }
}

TEST(ChatAttachmentPicker, RefusesTheWholePickForTooManyFilesOrOneItCannotUse) {
  struct Case {
    const char* what;
    std::size_t count;
    std::vector<std::string> extraNames;
    std::optional<Kind> failure;
  };
  // Twenty and twenty-one sit on either side of kMostFiles. The spreadsheet follows two usable
  // files, which must not save the pick. The last two names also lack an extension, yet must
  // report unsafeFile, not unsupported.
  const std::vector<Case> cases = {
      {"twenty files", 20, {}, std::nullopt},
      {"twenty-one files", 21, {}, Kind::tooLarge},
      {"a spreadsheet among them", 2, {"表.xlsx"}, Kind::unsupported},
      {"no extension", 0, {"README"}, Kind::unsupported},
      {"spaces before the extension", 0, {"   .txt"}, std::nullopt},
      {"a name of spaces", 0, {"   "}, Kind::unsafeFile},
      {"a name that is only control characters", 0, {"\x01\x02"}, Kind::unsafeFile},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    FakeFileChooser chooser;
    for (std::size_t i = 0; i < c.count; ++i)
      chooser.answer.push_back("/tmp/file-" + std::to_string(i) + ".txt");
    for (const std::string& name : c.extraNames) chooser.answer.push_back("/tmp/" + name);
    EXPECT_EQ(failureOf(executor, chooser), c.failure) << c.what;
  }
}

TEST(ChatAttachmentPicker, ACancelledTaskClosesTheDialogAndGivesNoFiles) {
  ManualExecutor executor;
  FakeFileChooser chooser;
  chooser.hold = true;
  chooser.answer = {"/tmp/never.txt"};
  // Optional, so that a pick that returned an empty list differs from a coroutine that never got
  // past its co_await.
  std::optional<std::vector<ChatPickedFile>> picked;
  TaskScope scope(executor);
  // The lambda captures nothing and takes references, so the coroutine depends on the caller's
  // objects, not on the closure, staying alive.
  auto run = [](FakeFileChooser& c, std::optional<std::vector<ChatPickedFile>>& out) -> Task<void> {
    out = co_await ChatAttachmentPicker::pick(c);
  };
  TaskHandle handle = scope.spawn(run(chooser, picked));
  executor.runUntilIdle();
  ASSERT_TRUE(chooser.isOpen());
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(chooser.cancelled, 1);
  EXPECT_FALSE(chooser.isOpen());
  ASSERT_TRUE(picked.has_value());
  EXPECT_TRUE(picked->empty());

  // A task cancelled before the dialog would open never shows it.
  FakeFileChooser unopened;
  std::optional<std::vector<ChatPickedFile>> none;
  // The executor does not run between the spawn and the cancel, so the pick meets the cancellation
  // before it can ask the chooser.
  TaskHandle early = scope.spawn(run(unopened, none));
  early.cancel();
  executor.runUntilIdle();
  EXPECT_TRUE(unopened.requests.empty());
}

}  // namespace
}  // namespace norvale
