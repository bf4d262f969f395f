#pragma once

#include <memory>

#include "platform/ui/AudioPanelMount.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// The recording panel's card in a GtkOverlay that covers the main window's
// content: the card (the panel's web view) and a dimming backdrop are
// layers of the overlay, placed by their frames of AudioPanelFrames on
// every allocation. The backdrop, below the card and above everything else
// of the overlay, paints black at 22 % opacity and swallows every pointer
// event. Key presses are watched on the toplevel before they reach the
// focused widget, pointer presses through an emission hook on every
// widget's "button-press-event" (each press is offered once and never
// consumed), and the toplevel's "hide" and "destroy" count as its closing.
//
// Holds the overlay and the card. GTK 3 cannot hide one widget from
// assistive technology, so the views behind the sheet are not hidden from
// it (they take no pointer input while the backdrop covers them). Needs
// GTK; main thread only.
class GtkAudioPanelMount final : public AudioPanelMount {
 public:
  GtkAudioPanelMount(GtkWidget* overlay, GtkWidget* card);
  ~GtkAudioPanelMount() override;
  GtkAudioPanelMount(const GtkAudioPanelMount&) = delete;
  GtkAudioPanelMount& operator=(const GtkAudioPanelMount&) = delete;

  std::shared_ptr<PaneSurface> surface() const override;
  void mount(Layout layout) override;
  void unmount() override;
  bool mounted() const override;
  void setBackdropShown(bool shown) override;
  void setHidden(bool hidden) override;
  bool ownsKeyboardFocus() const override;
  void setStatusLine(std::optional<std::string> text) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
