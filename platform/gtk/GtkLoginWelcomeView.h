#pragma once

#include <memory>

#include "platform/ui/LoginWelcomeView.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class DesktopSettings;
class GtkBrandImages;

// The login welcome view in GTK: a fixed-size view that places every
// element of its description at its frame, paints the background and the
// provider buttons itself (rounded, with hover and pressed looks taken
// from GTK's prelight and active states), and names each widget after its
// identifier. Once the view is in a window, Return activates the Google
// button and Escape the cancel button, whichever control has the focus,
// and the Google button takes the initial focus. Theme text colours are the
// label colour of the current appearance at the usual strengths (label,
// secondary 50 %, disabled 25 %, separator 10 %), so text stays readable
// whatever GTK theme is installed. Lives no longer than the settings and
// images given. Needs GTK; main thread only.
class GtkLoginWelcomeView final : public LoginWelcomeView {
 public:
  GtkLoginWelcomeView(LoginWelcomeDescription description, DesktopSettings& settings,
                      GtkBrandImages& images);
  ~GtkLoginWelcomeView() override;
  GtkLoginWelcomeView(const GtkLoginWelcomeView&) = delete;
  GtkLoginWelcomeView& operator=(const GtkLoginWelcomeView&) = delete;

  void setStatus(const std::string& text) override;
  void setStatusToolTip(const std::string& text) override;
  void setProviderButtonsEnabled(bool enabled) override;

  // The view to place in a window (a panel of the description's size).
  GtkWidget* widget() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
