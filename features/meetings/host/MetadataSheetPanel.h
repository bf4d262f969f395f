#pragma once

#include <memory>

namespace norvale {

class PaneSurface;
class PopupPanelView;

// The panel the toolkit made for one metadata sheet, with the page's view
// in it.
struct MetadataSheetPanel {
  std::unique_ptr<PopupPanelView> view;
  std::shared_ptr<PaneSurface> surface;  // the whole panel: what is concealed and faded
};

}  // namespace norvale
