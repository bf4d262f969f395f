#pragma once

#include <memory>
#include <string>

#include "platform/ui/AccessRequestPanelView.h"
#include "platform/ui/UIColor.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class DesktopSettings;
class GtkBrandImages;

// The access view in GTK: a column 432 points wide (at least 540 high) of
// logo, heading, subtitle, account row with "変更", spinner, status, the
// input area (a caption, the masked invitation field and the code field),
// privacy note, the primary and secondary buttons and the two small
// buttons, each widget named after its identifier ("zunka.access.primary"
// …). Hidden parts take no room. It draws the content it is given and
// reports clicks and typing; Return in a field, or anywhere but on another
// button, presses the primary button when it is enabled. After closeDown()
// it ignores content and reports nothing.
//
// Colours come from `palette` under the desktop's appearance and follow its
// changes. Lives no longer than the settings and images given. Needs GTK;
// main thread only; handlers run from the main loop and may destroy the
// view.
class GtkAccessRequestPanelView final : public AccessRequestPanelView {
 public:
  struct Palette {
    UIColorPair page;
    UIColorPair text;
    UIColorPair secondary;
    UIColorPair action;
    UIColorPair border;
  };

  GtkAccessRequestPanelView(DesktopSettings& settings, GtkBrandImages& images, Palette palette);
  ~GtkAccessRequestPanelView() override;
  GtkAccessRequestPanelView(const GtkAccessRequestPanelView&) = delete;
  GtkAccessRequestPanelView& operator=(const GtkAccessRequestPanelView&) = delete;

  void apply(const AccessRequestViewContent& content) override;
  void setPrimaryEnabled(bool enabled) override;
  std::string tokenText() const override;
  std::string codeText() const override;
  void closeDown() override;
  bool inWindow() const override;

  // The view to place in a sheet; owned by this object.
  GtkWidget* widget() const;
  // The widget named `identifier` inside the view, or null.
  GtkWidget* findForTesting(const std::string& identifier) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
