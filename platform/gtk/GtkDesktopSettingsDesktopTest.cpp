#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkDesktopSettings.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/ui/UISubscription.h"

// The appearance override against GTK's own setting under the desktop
// session's display: GTK loads its theme again at every change notice of
// gtk-application-prefer-dark-theme, so the override sets it only when its
// value changes.

namespace norvale {
namespace {

class GtkDesktopSettingsDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }
  void SetUp() override {
    gtk_ = gtk_settings_get_default();
    g_object_set(gtk_, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    notices_ = 0;
    notice_ = SignalConnection::connect(
        gtk_, "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }),
        &notices_);
  }
  bool gtkPrefersDark() const {
    gboolean dark = FALSE;
    g_object_get(gtk_, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
  }

  GtkSettings* gtk_ = nullptr;
  int notices_ = 0;
  SignalConnection notice_;
};

TEST_F(GtkDesktopSettingsDesktopTest, TheOverrideTouchesGtksSettingOnlyWhenItsValueChanges) {
  GtkDesktopSettings settings;
  int observed = 0;
  UISubscription subscription = settings.observe([&observed] { ++observed; });
  struct Step {
    const char* name;
    std::optional<Appearance> override;
    bool gtkDark;
    int notices;  // in all, from the start
    int observed;
  };
  const Step steps[] = {
      // The start-up's usual call: the system's appearance, which GTK holds.
      {"none, as GTK already has it", std::nullopt, false, 0, 0},
      {"light, as GTK already has it", Appearance::light, false, 0, 0},
      {"dark", Appearance::dark, true, 1, 1},
      {"dark again", Appearance::dark, true, 1, 1},
      {"none: GTK's own value comes back", std::nullopt, false, 2, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    settings.setAppearanceOverride(step.override);
    EXPECT_EQ(gtkPrefersDark(), step.gtkDark);
    EXPECT_EQ(settings.appearance(), step.gtkDark ? Appearance::dark : Appearance::light);
    EXPECT_EQ(notices_, step.notices);
    EXPECT_EQ(observed, step.observed);
  }
}

}  // namespace
}  // namespace norvale
