#pragma once

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// Panel content made of GTK widgets: the sheet presenter puts its widget in
// the sheet and takes it out again when the sheet ends; the content keeps
// its own reference. Main thread only.
class GtkPanelContent {
 public:
  virtual ~GtkPanelContent() = default;
  virtual GtkWidget* widget() const = 0;
};

}  // namespace norvale
