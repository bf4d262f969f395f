#pragma once

#include <memory>
#include <string>

#include "platform/ui/FailureNoticeView.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class GtkShellWindow;

// The failure notice on GTK: a layer of the shell window above its base
// view, centred, holding a wrapping label (at most 420 points wide) and,
// under it, the optional button; hidden until shown. Only its own area takes
// pointer input. It must not outlive the window. Needs GTK; main thread
// only; `onButton` runs from the main loop (copied first) and may destroy
// the view.
class GtkFailureNoticeView final : public FailureNoticeView {
 public:
  explicit GtkFailureNoticeView(GtkShellWindow& window);
  ~GtkFailureNoticeView() override;
  GtkFailureNoticeView(const GtkFailureNoticeView&) = delete;
  GtkFailureNoticeView& operator=(const GtkFailureNoticeView&) = delete;

  void setVisible(bool visible) override;
  bool isVisible() const override;
  void setText(std::string text) override;
  void setButton(std::optional<std::string> title) override;

  GtkWidget* widget() const;
  GtkWidget* label() const;
  GtkWidget* button() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
