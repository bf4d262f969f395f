#pragma once

#include <functional>

#include "platform/web/WebViewGeometry.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// Web view geometry on GTK 3. A view's placement is its widget's allocation
// translated into its toplevel window; a view is out of sight unless its
// widget is drawable (shown and mapped, with every ancestor). The hit test
// walks the toplevel's GDK windows from the topmost child down to the
// deepest one that contains the point and takes input there, and accepts
// the point when that window is the view's own or lies inside it. Frame
// changes are the widget's size allocations (which carry its position).
//
// `widgetOf` gives the widget of a web view (none: not a view this
// geometry knows). Windows are told apart by a serial number kept on the
// toplevel. Needs GTK; main thread only.
class GtkWebViewGeometry final : public WebViewGeometry {
 public:
  using WidgetOf = std::function<GtkWidget*(const WebView&)>;

  explicit GtkWebViewGeometry(WidgetOf widgetOf);

  std::optional<Placement> placement(const WebView& web) const override;
  bool landsIn(const WebView& web, double x, double y) const override;
  std::function<void()> observeFrame(const WebView& web, std::function<void()> changed) override;

 private:
  WidgetOf widgetOf_;
};

}  // namespace norvale
