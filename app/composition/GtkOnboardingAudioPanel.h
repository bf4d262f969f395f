#pragma once

#include <string>

#include "features/onboarding/audio/OnboardingAudioPanel.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace norvale {

// The setup panel on GTK 3: a dialog-type top-level window with a title, a
// fixed size and no close button, transient for and modal to `parent` (the
// nearest a GTK 3 desktop has to a sheet); the desktop's close request is
// refused, since only the owner closes it. It shows `content` (the page's
// web view widget, which stays owned by its web view) until showText()
// replaces it. Destroying the panel destroys the window. Needs GTK
// initialised; main thread only.
class GtkOnboardingAudioPanel final : public OnboardingAudioPanel {
 public:
  // `parent` may be null (no window to attach to).
  GtkOnboardingAudioPanel(GtkWindow* parent, const std::string& title, UISize size,
                          GtkWidget* content);
  ~GtkOnboardingAudioPanel() override;
  GtkOnboardingAudioPanel(const GtkOnboardingAudioPanel&) = delete;
  GtkOnboardingAudioPanel& operator=(const GtkOnboardingAudioPanel&) = delete;

  void present() override;
  void dismiss() override;
  UISize frameSize() const override;
  std::optional<UISize> contentSize() const override;
  void showText(const std::string& text, UIRect labelFrame, UISize viewSize) override;

  GtkWindow* window() const;
  // The label's text after showText(), empty before.
  std::string shownTextForTesting() const;

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
};

}  // namespace norvale
