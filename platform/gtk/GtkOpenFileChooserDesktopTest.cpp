#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkOpenFileChooser.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/ui/ModalRegistry.h"

// The open dialog on real GTK under the desktop session's Xvfb: a name typed
// through the X server in the folder it opened in is what it answers, it is
// registered as modal while up, it opens in the last folder next time, and a
// cancel (by its button or by the waiting task) answers no files.

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;

// The shown file chooser dialog, or null.
GtkWidget* chooserShowing() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      found = GTK_WIDGET(item->data);
  g_list_free(toplevels);
  return found;
}

// The dialog, once it holds the keyboard focus (asked for until it does).
GtkWidget* focusedChooser() {
  GtkWidget* dialog = chooserShowing();
  if (!dialog) return nullptr;
  if (gtk_window_is_active(GTK_WINDOW(dialog))) return dialog;
  gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
  return nullptr;
}

// Types `text` (letters, digits and ".") key by key through the X server.
bool typeForTesting(const std::string& text) {
  for (char c : text) {
    const std::string key = c == '.' ? "period" : std::string(1, c);
    if (!pressAcceleratorForTesting(key)) return false;
    iterateDefaultContextFor(30ms);
  }
  return true;
}

FileChooser::Request attachRequest() {
  return {"資料を選択", "添付", "キャンセル", true, {{"資料", {"*.pdf", "*.txt"}}}};
}

class GtkOpenFileChooserDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = std::make_unique<GtkShellWindow>(UISize{640, 420});
    window_->present();
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return window_->presence().visible; }, 10s));
    for (const char* name : {"議事録.pdf", "memo.txt"})
      std::ofstream(folder_.path() / name) << "内容";
  }

  void TearDown() override {
    scope_.cancelAll();
    iterateDefaultContextFor(100ms);
    window_.reset();
    iterateDefaultContextFor(50ms);
  }

  TaskHandle choose(std::optional<Paths>& into) {
    auto run = [](GtkOpenFileChooser& chooser, std::optional<Paths>& out) -> Task<void> {
      out = co_await chooser.choose(attachRequest());
    };
    return scope_.spawn(run(chooser_, into));
  }

  GLibExecutor executor_;
  TaskScope scope_{executor_};
  ModalRegistry registry_;
  files::TemporaryDirectoryForTesting folder_;
  std::unique_ptr<GtkShellWindow> window_;
  GtkOpenFileChooser chooser_{registry_, [this] { return GTK_WINDOW(window_->window()); }};
};

TEST_F(GtkOpenFileChooserDesktopTest, AnswersTheTypedNameAndOpensInItsFolderNextTime) {
  chooser_.startInForTesting(folder_.path().string());
  std::optional<Paths> chosen;
  choose(chosen);
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(
      iterateDefaultContextUntil([&] { return (dialog = focusedChooser()) != nullptr; }, 10s));
  EXPECT_TRUE(registry_.hasApplicationModal());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "資料を選択");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_->window()));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  // Let the dialog list the folder before the name goes in.
  iterateDefaultContextFor(500ms);
  ASSERT_TRUE(typeForTesting("memo.txt"));
  iterateDefaultContextFor(300ms);
  ASSERT_TRUE(pressAcceleratorForTesting("Return"));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return chosen.has_value(); }, 10s));
  EXPECT_EQ(*chosen, Paths{folder_.path() / "memo.txt"});
  EXPECT_FALSE(registry_.hasApplicationModal());
  EXPECT_EQ(chooser_.lastFolder(), folder_.path().string());

  // The next dialog starts where the last choice was.
  std::optional<Paths> again;
  TaskHandle second = choose(again);
  ASSERT_TRUE(
      iterateDefaultContextUntil([&] { return (dialog = chooserShowing()) != nullptr; }, 10s));
  iterateDefaultContextFor(300ms);
  const GCharPtr current =
      GCharPtr::adopt(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
  EXPECT_STREQ(current.get(), folder_.path().c_str());
  second.cancel();
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return again.has_value(); }, 10s));
}

TEST_F(GtkOpenFileChooserDesktopTest, ItsCancelAndACancelledTaskBothAnswerNoFiles) {
  std::optional<Paths> chosen;
  choose(chosen);
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(
      iterateDefaultContextUntil([&] { return (dialog = focusedChooser()) != nullptr; }, 10s));
  ASSERT_TRUE(pressAcceleratorForTesting("Escape"));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return chosen.has_value(); }, 10s));
  EXPECT_TRUE(chosen->empty());
  EXPECT_FALSE(chooser_.lastFolder().has_value());

  std::optional<Paths> abandoned;
  TaskHandle handle = choose(abandoned);
  ASSERT_TRUE(iterateDefaultContextUntil([] { return chooserShowing() != nullptr; }, 10s));
  EXPECT_TRUE(registry_.hasApplicationModal());
  handle.cancel();
  ASSERT_TRUE(iterateDefaultContextUntil([] { return chooserShowing() == nullptr; }, 10s));
  EXPECT_FALSE(registry_.hasApplicationModal());
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return abandoned.has_value(); }, 10s));
  EXPECT_TRUE(abandoned->empty());
}

}  // namespace
}  // namespace norvale
