#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// A drag hovering over a view, as far as deciding on a file drop needs.
struct FileDrag {
  bool carriesFileURLs = false;      // file URLs are among the offered types
  bool fromThisApplication = false;  // the drag started in one of our own views
  bool allowsCopy = false;           // the source lets the data be copied
  bool overViewWindow = true;        // the drop would land in the view's own window
  UIPoint location;                  // in the view's own coordinates
};

enum class DragOperation { none, copy };

// Whether a drag offering these MIME types carries file URLs. An X11 drag
// offers "text/uri-list" for files and for links alike; a link dragged from
// a browser also offers the browsers' own URL types, and stays a link.
inline bool offersFileURLs(const std::vector<std::string>& mimeTypes) {
  bool uris = false;
  for (const auto& type : mimeTypes) {
    if (type == "_NETSCAPE_URL" || type == "text/x-moz-url") return false;
    uris = uris || type == "text/uri-list";
  }
  return uris;
}

// A view's owner that may take over file drags from the view. Every call
// that answers "not handled" (empty, or false) leaves the drag to the
// view's own behaviour. Main thread only.
class FileDropHandler {
 public:
  virtual ~FileDropHandler() = default;

  virtual bool handlesFileDrag(const FileDrag& drag) const = 0;
  // Entered or moved: the operation to show.
  virtual std::optional<DragOperation> dragMoved(const FileDrag& drag) = 0;
  // Left or ended (`drag` empty when not known); true when handled here.
  virtual bool dragLeft(const FileDrag* drag) = 0;
  // Released over the view: whether the data should be fetched and dropped.
  virtual std::optional<bool> prepareDrop(const FileDrag& drag) = 0;
  // The dropped items as URI texts (whatever the drag offered); the answer
  // is whether the drop was taken.
  virtual std::optional<bool> performDrop(const FileDrag& drag,
                                          const std::vector<std::string>& uris) = 0;
};

}  // namespace norvale
