#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkAlertPresenter.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/ui/ModalRegistry.h"

// Two-button alerts on real GTK dialogs under the desktop session's Xvfb:
// run() answers only once the user chose (clicks and keys go through the X
// server), other main-loop work runs meanwhile, the alert is registered as
// application-modal while up, and dismissAll() ends nested alerts.

namespace norvale {
namespace {

using namespace std::chrono_literals;

// Runs `step` from the main loop every 50 ms until it answers true: the
// test's hands while run() holds the thread in its nested loop. After 10 s
// it fails the test and dismisses every alert, so that run() returns.
void whileUp(AlertPresenter& alerts, std::function<bool()> step, int ticks = 0) {
  // On the default context, which the nested loop iterates.
  static GLibExecutor executor;
  executor.postAfter(ClockKind::uptime, 50ms, [&alerts, step = std::move(step), ticks]() mutable {
    if (step()) return;
    if (ticks + 1 < 200) return whileUp(alerts, std::move(step), ticks + 1);
    ADD_FAILURE() << "the alert never got where the test waited for it";
    alerts.dismissAll();
  });
}

// The dialog, once it holds the keyboard focus (asked for until it does).
bool focused(GtkWidget* dialog) {
  if (!dialog) return false;
  if (gtk_window_is_active(GTK_WINDOW(dialog))) return true;
  gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
  return false;
}

// The shown message dialog with that text, or null.
GtkWidget* dialogShowing(const std::string& message) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      continue;
    GCharPtr text;
    g_object_get(item->data, "text", text.out(), nullptr);
    if (text && message == text.get()) found = GTK_WIDGET(item->data);
  }
  g_list_free(toplevels);
  return found;
}

// The button with that label inside `root`, searched depth first.
GtkWidget* buttonLabelled(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text && label == text) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = buttonLabelled(GTK_WIDGET(item->data), label);
  g_list_free(children);
  return found;
}

// How many buttons `root` holds, searched depth first.
int buttonCount(GtkWidget* root) {
  if (GTK_IS_BUTTON(root)) return 1;
  if (!GTK_IS_CONTAINER(root)) return 0;
  int count = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item; item = item->next)
    count += buttonCount(GTK_WIDGET(item->data));
  g_list_free(children);
  return count;
}

const AlertRequest kDiscard{"保存していない変更があります", "終了すると変更は失われます。",
                            "キャンセル", "終了"};

class GtkAlertPresenterDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = std::make_unique<GtkShellWindow>(UISize{640, 420});
    window_->present();
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return window_->presence().visible; }, 10s));
  }

  void TearDown() override {
    window_.reset();
    iterateDefaultContextFor(50ms);
  }

  ModalRegistry registry_;
  std::unique_ptr<GtkShellWindow> window_;
  GtkAlertPresenter alerts_{registry_, [this] { return GTK_WINDOW(window_->window()); }};
};

TEST_F(GtkAlertPresenterDesktopTest, RunAnswersTheClickedButtonAfterTheLoopKeptRunning) {
  bool sawModal = false;
  int depthMeanwhile = 0;
  int ticks = 0;
  whileUp(alerts_, [&] {
    ++ticks;  // ordinary main-loop work goes on under the alert
    GtkWidget* dialog = dialogShowing(kDiscard.message);
    if (!dialog || ticks < 3) return false;
    sawModal = registry_.hasApplicationModal();
    depthMeanwhile = alerts_.presentingDepth();
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_->window()));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    GtkWidget* second = buttonLabelled(dialog, "終了");
    EXPECT_NE(second, nullptr);
    if (second) {
      EXPECT_TRUE(clickWidgetForTesting(second));
    }
    return true;
  });
  EXPECT_EQ(alerts_.run(kDiscard), AlertChoice::second);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(sawModal);
  EXPECT_EQ(depthMeanwhile, 1);
  EXPECT_FALSE(registry_.hasApplicationModal());
  EXPECT_EQ(alerts_.presentingDepth(), 0);
  EXPECT_EQ(dialogShowing(kDiscard.message), nullptr);
}

TEST_F(GtkAlertPresenterDesktopTest, EscapeAndTheDefaultButtonAnswerFirst) {
  whileUp(alerts_, [&] {
    GtkWidget* dialog = dialogShowing(kDiscard.message);
    if (!focused(dialog)) return false;
    EXPECT_TRUE(pressAcceleratorForTesting("Escape"));
    return true;
  });
  EXPECT_EQ(alerts_.run(kDiscard), AlertChoice::first);

  whileUp(alerts_, [&] {
    GtkWidget* dialog = dialogShowing(kDiscard.message);
    if (!focused(dialog)) return false;
    EXPECT_TRUE(pressAcceleratorForTesting("Return"));
    return true;
  });
  EXPECT_EQ(alerts_.run(kDiscard), AlertChoice::first);
}

// A third button answers `third`, and so does every other way of closing
// the alert (Escape, a forced quit); the default button stays `first`. A
// fourth button answers `fourth` and changes none of that.
TEST_F(GtkAlertPresenterDesktopTest, AThreeOrFourButtonAlertAnswersEachButtonAndClosingAsTheThird) {
  const AlertRequest three{"保留中の画像があります", "前回の操作", "同じ操作を確認",
                           "新しい画像を選ぶ", "キャンセル"};
  AlertRequest four = three;
  four.fourthButton = "破棄";
  struct Case {
    const AlertRequest* request;
    const char* how;  // a button's label, "Escape", "Return" or "dismissAll"
    AlertChoice expected;
  };
  std::vector<Case> cases;
  for (const AlertRequest* request : std::vector<const AlertRequest*>{&three, &four}) {
    for (const auto& [how, expected] :
         std::vector<std::pair<const char*, AlertChoice>>{{"同じ操作を確認", AlertChoice::first},
                                                          {"新しい画像を選ぶ", AlertChoice::second},
                                                          {"キャンセル", AlertChoice::third},
                                                          {"Escape", AlertChoice::third},
                                                          {"Return", AlertChoice::first},
                                                          {"dismissAll", AlertChoice::third}})
      cases.push_back({request, how, expected});
  }
  cases.push_back({&four, "破棄", AlertChoice::fourth});
  for (const Case& c : cases) {
    const std::string how = c.how;
    SCOPED_TRACE(how + (c.request == &four ? " of four" : " of three"));
    bool fourthShown = false;
    whileUp(alerts_, [&] {
      GtkWidget* dialog = dialogShowing(c.request->message);
      if (!focused(dialog)) return false;
      fourthShown = buttonLabelled(dialog, "破棄") != nullptr;
      if (how == "Escape" || how == "Return") {
        EXPECT_TRUE(pressAcceleratorForTesting(how));
      } else if (how == "dismissAll") {
        alerts_.dismissAll();
      } else {
        GtkWidget* button = buttonLabelled(dialog, how);
        EXPECT_NE(button, nullptr) << how;
        if (button) {
          EXPECT_TRUE(clickWidgetForTesting(button));
        }
      }
      return true;
    });
    EXPECT_EQ(alerts_.run(*c.request), c.expected);
    EXPECT_EQ(fourthShown, c.request == &four);
  }
  EXPECT_EQ(alerts_.presentingDepth(), 0);
}

// A notice has one button: no empty second one, and any way of closing it
// answers `first`.
TEST_F(GtkAlertPresenterDesktopTest, ANoticeShowsItsOneButton) {
  const AlertRequest notice{"アップデートがあります", "新しいバージョンがあります。", "OK", ""};
  for (const char* how : {"OK", "Escape"}) {
    int buttons = -1;
    whileUp(alerts_, [&] {
      GtkWidget* dialog = dialogShowing(notice.message);
      if (!focused(dialog)) return false;
      buttons = buttonCount(dialog);
      if (std::string(how) == "Escape") {
        EXPECT_TRUE(pressAcceleratorForTesting("Escape"));
      } else if (GtkWidget* button = buttonLabelled(dialog, how)) {
        EXPECT_TRUE(clickWidgetForTesting(button));
      } else {
        ADD_FAILURE() << "no button " << how;
        alerts_.dismissAll();
      }
      return true;
    });
    EXPECT_EQ(alerts_.run(notice), AlertChoice::first) << how;
    EXPECT_EQ(buttons, 1) << how;
  }
}

TEST_F(GtkAlertPresenterDesktopTest, DismissAllEndsNestedAlertsInnermostFirst) {
  const AlertRequest inner{"もう一つの確認", "", "いいえ", "はい"};
  std::vector<std::string> answered;
  whileUp(alerts_, [&] {
    if (!dialogShowing(kDiscard.message)) return false;
    // Inside the first alert's loop, a second one comes up.
    whileUp(alerts_, [&] {
      if (!dialogShowing(inner.message)) return false;
      EXPECT_EQ(alerts_.presentingDepth(), 2);
      alerts_.dismissAll();
      return true;
    });
    AlertChoice choice = alerts_.run(inner);
    answered.push_back(choice == AlertChoice::first ? "inner first" : "inner second");
    return true;
  });
  AlertChoice outer = alerts_.run(kDiscard);
  answered.push_back(outer == AlertChoice::first ? "outer first" : "outer second");
  EXPECT_EQ(answered, (std::vector<std::string>{"inner first", "outer first"}));
  EXPECT_FALSE(registry_.hasApplicationModal());
  EXPECT_EQ(alerts_.presentingDepth(), 0);
}

// A question made moot is withdrawn alone: the alert over it closes with its
// keepsWork answer, the one beneath stays up until it is withdrawn in turn,
// and neither counts as a person's answer.
TEST_F(GtkAlertPresenterDesktopTest, WithdrawInnermostClosesOnlyTheInnermostAlert) {
  AlertRequest inner{"もう一つの確認", "", "いいえ", "はい"};
  inner.keepsWork = AlertChoice::second;
  const int before = alerts_.personAnswers();
  std::vector<std::string> answered;
  whileUp(alerts_, [&] {
    if (!dialogShowing(kDiscard.message)) return false;
    whileUp(alerts_, [&] {
      if (!dialogShowing(inner.message)) return false;
      alerts_.withdrawInnermost();
      return true;
    });
    const AlertChoice choice = alerts_.run(inner);
    answered.push_back(choice == AlertChoice::second ? "inner second" : "inner other");
    // The outer alert is still up; the next step withdraws it.
    whileUp(alerts_, [&] {
      if (!dialogShowing(kDiscard.message)) return false;
      EXPECT_EQ(alerts_.presentingDepth(), 1);
      EXPECT_EQ(dialogShowing(inner.message), nullptr);
      alerts_.withdrawInnermost();
      return true;
    });
    return true;
  });
  const AlertChoice outer = alerts_.run(kDiscard);
  answered.push_back(outer == AlertChoice::first ? "outer first" : "outer other");
  EXPECT_EQ(answered, (std::vector<std::string>{"inner second", "outer first"}));
  EXPECT_EQ(alerts_.presentingDepth(), 0);
  EXPECT_FALSE(registry_.hasApplicationModal());
  EXPECT_EQ(alerts_.personAnswers(), before);
}

// An alert that names the choice keeping the work gets it from dismissAll(),
// while Escape still answers as ever; only a person's answers are counted.
TEST_F(GtkAlertPresenterDesktopTest, DismissAllAnswersTheChoiceThatKeepsTheWork) {
  AlertRequest recording{"録音中です", "終了する前に録音を停止します。", "キャンセル",
                         "録音を停止して終了"};
  recording.keepsWork = AlertChoice::second;
  const int before = alerts_.personAnswers();
  for (const char* how : {"dismissAll", "Escape"}) {
    whileUp(alerts_, [&] {
      GtkWidget* dialog = dialogShowing(recording.message);
      if (!focused(dialog)) return false;
      if (std::string(how) == "Escape")
        EXPECT_TRUE(pressAcceleratorForTesting("Escape"));
      else
        alerts_.dismissAll();
      return true;
    });
    EXPECT_EQ(alerts_.run(recording),
              std::string(how) == "Escape" ? AlertChoice::first : AlertChoice::second)
        << how;
  }
  EXPECT_EQ(alerts_.personAnswers(), before + 1);
}

}  // namespace
}  // namespace norvale
