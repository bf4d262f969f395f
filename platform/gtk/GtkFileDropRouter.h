#pragma once

#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class FileDropHandler;

// Offers every drag over a GTK widget (a web view) to a FileDropHandler
// before the widget's own drag handling sees it; what the handler leaves
// goes on to the widget unchanged. Adds "text/uri-list" to the front of the
// widget's drop types. A drop the handler takes has its URIs fetched and
// handed over, then the drag is finished with the handler's answer. Both
// the widget and the handler must outlive this. Needs GTK; main thread only.
class GtkFileDropRouter final {
 public:
  GtkFileDropRouter(GtkWidget* view, FileDropHandler& handler);
  ~GtkFileDropRouter();
  GtkFileDropRouter(const GtkFileDropRouter&) = delete;
  GtkFileDropRouter& operator=(const GtkFileDropRouter&) = delete;

  // A view laid over the routed one (the drop indicator) that would
  // otherwise take the drag away from it: drags over the cover are routed
  // as if they were over the view at the same place. Only file drags are
  // offered there; the cover is held until this is destroyed.
  void addCover(GtkWidget* cover);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
