#pragma once

#include <memory>
#include <optional>

#include "platform/ui/MainWindow.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkOverlay GtkOverlay;

namespace norvale {

// A top-level GTK window whose content is one overlay: a base view (the
// stacked web panes) and layers above it (drag region, covers, popups), the
// last added on top. Owns the window; destroying this destroys it and every
// view in it. Reports presence from the window's map and state changes
// (GTK 3 cannot see occlusion by other windows: see WindowPresence), resizes
// of the content, loss of focus, closing, and every button press anywhere
// in the window (seen before any view handles it, never consumed). A close
// request from the window manager or the close button goes to
// `onCloseRequest` when set, else hides the window; the window is only
// destroyed with this object. Needs GTK; main thread only.
class GtkShellWindow final : public MainWindow {
 public:
  explicit GtkShellWindow(UISize initialSize);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  WindowPresence presence() const override;
  UISize contentSize() const override;
  bool hasModalOnTop() const override;
  UISubscription observe(std::function<void(const WindowEvent&)> observer) override;
  void center() override;
  void moveToTopRightCorner() override;
  void present() override;
  void hide() override;
  void deminiaturize() override;
  std::uint64_t identity() const override;

  GtkWidget* window() const;
  GtkOverlay* content() const;
  // The view under every layer, filling the content.
  void setBase(GtkWidget* view);
  // Adds a layer above the others; `passThrough` lets every pointer event
  // reach what lies below it.
  void addLayer(GtkWidget* view, bool passThrough);
  // Where `view`'s top-left corner lies in the content's coordinates; empty
  // when the view is not inside this window's content.
  std::optional<UIPoint> originOf(GtkWidget* view) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
