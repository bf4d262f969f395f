#pragma once

#include <memory>

#include "platform/ui/ChatPanelMount.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// The chat pane's card as a layer of the GtkOverlay over the main window's
// content: beside the note it takes a column along the right edge (at most
// 440 points wide), on the home list a band along the bottom of the height
// it is given. Only the card's own area takes input; the rest of the
// overlay's children see their presses as before. Pointer presses are
// watched through an emission hook on every widget's "button-press-event"
// (offered once, never consumed); the toplevel's "hide" and "destroy" count
// as its closing.
//
// Holds the overlay and the card. Needs GTK; main thread only.
class GtkChatPanelMount final : public ChatPanelMount {
 public:
  GtkChatPanelMount(GtkWidget* overlay, GtkWidget* card);
  ~GtkChatPanelMount() override;
  GtkChatPanelMount(const GtkChatPanelMount&) = delete;
  GtkChatPanelMount& operator=(const GtkChatPanelMount&) = delete;

  std::shared_ptr<PaneSurface> surface() const override;
  void mount(Layout layout) override;
  void unmount() override;
  bool mounted() const override;
  void setHidden(bool hidden) override;
  void setHeight(double points) override;
  void focus() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
