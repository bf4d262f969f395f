#pragma once

#include <memory>

#include "platform/ui/EditorPaneMount.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// An editor pane as the topmost layer of the GtkOverlay over the main
// window's content, filling it: every press in the content lands on the
// pane while it is shown.
//
// Holds the overlay and the pane's widget. Needs GTK; main thread only.
class GtkEditorPaneMount final : public EditorPaneMount {
 public:
  GtkEditorPaneMount(GtkWidget* overlay, GtkWidget* pane);
  ~GtkEditorPaneMount() override;
  GtkEditorPaneMount(const GtkEditorPaneMount&) = delete;
  GtkEditorPaneMount& operator=(const GtkEditorPaneMount&) = delete;

  std::shared_ptr<PaneSurface> surface() const override;
  void mount() override;
  void unmount() override;
  bool mounted() const override;
  void focus() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
