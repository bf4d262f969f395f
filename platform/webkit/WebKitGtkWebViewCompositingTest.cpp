/*
 * Runs a real web view once with the engine's default compositing and once without the GPU, and
 * judges the result by pixels read back from its window. Each round serves one page from memory
 * through a custom scheme, allows navigation to that URL alone, shows the view in a top-level
 * window and loads the page. It then waits for the finish event and polls single pixels until the
 * expected colours appear. Loading and drawing advance only while the default main context is
 * iterated, so every wait goes through that loop.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/web/FakeWebViewListener.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewCompositing.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"

// Both ways of putting a page on the screen, on the real engine under the
// desktop session's Xvfb: the engine's policy each view ends up with, and
// the page, the part that asks for a layer of its own included, on screen,
// over what lies beneath a transparent page.

namespace norvale {
namespace webkitcompositingtest {

using namespace std::chrono_literals;

constexpr char kPage[] = "norvale-compositing-test://bundle/index.html";

// A page that asks for compositing layers (a 3D transform, will-change, an
// opacity animation): drawn without the GPU, the engine paints them into the
// page instead.
constexpr char kHTML[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: rgb(20, 140, 220); }
#layer { position: absolute; left: 0; top: 0; width: 100px; height: 100px;
         background: rgb(250, 200, 10); transform: translateZ(0); will-change: transform; }
#pulse { position: absolute; right: 0; bottom: 0; width: 20px; height: 20px; background: black;
         animation: pulse 1s infinite; }
@keyframes pulse { 50% { opacity: 0.3; } }
</style></head><body><div id="layer"></div><div id="pulse"></div></body></html>)";

// The -1 defaults lie outside a channel's range of 0 to 255, so a default-constructed Pixel equals
// no pixel read from the screen.
struct Pixel {
  int red = -1;
  int green = -1;
  int blue = -1;
  bool operator==(const Pixel&) const = default;
};

// For failure messages: "none" means the last poll could read no pixel at all, while "20,140,220"
// gives the colour it did read.
std::string describe(const std::optional<Pixel>& pixel) {
  if (!pixel) return "none";
  return std::to_string(pixel->red) + "," + std::to_string(pixel->green) + "," +
         std::to_string(pixel->blue);
}

// The pixel at (x, y) of the view as the X server shows it.
std::optional<Pixel> screenPixel(GtkWidget* widget, int x, int y) {
  // The GdkWindow exists only once the widget is realized. Until then the answer is empty and the
  // caller's next poll tries again. x and y count from this window's origin.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return std::nullopt;
  // The call returns a new reference, or null on failure; adopting it releases the pixbuf on
  // return.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(window, x, y, 1, 1));
  if (!pixbuf) return std::nullopt;
  // Red, green and blue come first in a pixbuf's pixel, so three bytes are enough with or without
  // an alpha channel.
  const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf.get());
  return Pixel{bytes[0], bytes[1], bytes[2]};
}

TEST(WebKitGtkWebViewCompositing, EachWaySetsItsPolicyAndDrawsThePageWithItsLayer) {
  ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  struct Case {
    WebViewCompositing compositing;
    bool policyNever;
  };
  for (const Case& c : {Case{WebViewCompositing::engineDefault, false},
                        Case{WebViewCompositing::withoutGPU, true}}) {
    SCOPED_TRACE(c.policyNever ? "withoutGPU" : "engineDefault");
    WebViewConfiguration configuration;
    configuration.contentWorldName = "NorvaleCompositingTestWorld";
    configuration.compositing = c.compositing;
    configuration.schemes.push_back(
        {"norvale-compositing-test",
         [](const SchemeRequest& request) -> std::optional<SchemeResource> {
           if (request.url != kPage) return std::nullopt;
           // Built from a plain C string, the view ends before the terminating NUL, so that byte
           // is not served as part of the page.
           const std::string_view html = kHTML;
           return SchemeResource{"text/html", std::vector<std::uint8_t>(html.begin(), html.end())};
         }});
    auto view = std::make_unique<WebKitGtkWebView>(std::move(configuration));

    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view->widget()));
    // Both sides are booleans: the engineDefault round demands only that the policy is something
    // other than never.
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings) ==
                  WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
              c.policyNever);

    FakeWebViewListener listener([](const NavigationAction& action) {
      return action.url == kPage ? NavigationDecision::allow : NavigationDecision::refuse;
    });
    view->setListener(listener.weakPtr());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    view->load(kPage);
    // A timeout is recorded without leaving the test, so the round still reaches its teardown
    // below.
    EXPECT_TRUE(iterateDefaultContextUntil([&] { return !listener.finished.empty(); }, 30s))
        << "never finished";

    const Pixel background{20, 140, 220};
    const Pixel layer{250, 200, 10};
    std::optional<Pixel> page;
    std::optional<Pixel> raised;
    // A finished load does not mean that the frame is on screen yet, hence the second wait. Both
    // colours must match in the same poll.
    const bool drawn = iterateDefaultContextUntil(
        [&] {
          // With a view of 320 by 240, the layer covers x and y below 100 and the pulsing square
          // starts at x 300, y 220. So (200, 120) hits bare background and (50, 50) the middle of
          // the layer.
          page = screenPixel(view->widget(), 200, 120);
          raised = screenPixel(view->widget(), 50, 50);
          return page == background && raised == layer;
        },
        30s);
    EXPECT_TRUE(drawn) << "page " << describe(page) << "; layer " << describe(raised);

    // The listener was declared after the view and would be destroyed first at the end of the
    // scope; the explicit reset makes the view go while its listener and parent window still
    // exist.
    view.reset();
    gtk_widget_destroy(window);
    // Gives work queued by the teardown a chance to run before the next round opens its own
    // window.
    iterateDefaultContextFor(50ms);
  }
}

// A page with a transparent background over another widget (the shell's
// page over the note editor): what lies beneath shows through where the
// page draws nothing, whichever way the view draws.
constexpr char kTransparentPage[] = "norvale-compositing-test://bundle/transparent.html";
constexpr char kTransparentHTML[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: transparent; }
#box { position: absolute; left: 0; top: 0; width: 100px; height: 100px;
       background: rgb(250, 200, 10); }
</style></head><body><div id="box"></div></body></html>)";

// Cairo takes channels from 0 to 1, so dividing by 255 makes the colour read back as exactly 200,
// 30, 30. Returning FALSE lets other draw handlers run too.
gboolean paintBeneath(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 200 / 255.0, 30 / 255.0, 30 / 255.0);
  cairo_paint(cr);
  return FALSE;
}

TEST(WebKitGtkWebViewCompositing, ATransparentPageShowsWhatLiesBeneathIt) {
  ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  for (WebViewCompositing compositing :
       {WebViewCompositing::engineDefault, WebViewCompositing::withoutGPU}) {
    SCOPED_TRACE(compositing == WebViewCompositing::withoutGPU ? "withoutGPU" : "engineDefault");
    WebViewConfiguration configuration;
    configuration.contentWorldName = "NorvaleCompositingTestWorld";
    configuration.compositing = compositing;
    configuration.schemes.push_back(
        {"norvale-compositing-test",
         [](const SchemeRequest& request) -> std::optional<SchemeResource> {
           if (request.url != kTransparentPage) return std::nullopt;
           const std::string_view html = kTransparentHTML;
           return SchemeResource{"text/html", std::vector<std::uint8_t>(html.begin(), html.end())};
         }});
    auto view = std::make_unique<WebKitGtkWebView>(std::move(configuration));
    view->setTransparentBackground(true);
    FakeWebViewListener listener([](const NavigationAction& action) {
      return action.url == kTransparentPage ? NavigationDecision::allow
                                            : NavigationDecision::refuse;
    });
    view->setListener(listener.weakPtr());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* beneath = gtk_drawing_area_new();
    g_signal_connect(beneath, "draw", G_CALLBACK(paintBeneath), nullptr);
    // The container's own child is drawn first and overlay children above it, which puts the view
    // over the red area.
    gtk_container_add(GTK_CONTAINER(overlay), beneath);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view->widget());
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    view->load(kTransparentPage);
    EXPECT_TRUE(iterateDefaultContextUntil([&] { return !listener.finished.empty(); }, 30s))
        << "never finished";

    // The opaque box proves that the page itself was drawn; red alone would also appear if the
    // view had painted nothing.
    const Pixel box{250, 200, 10};
    const Pixel shownThrough{200, 30, 30};
    std::optional<Pixel> drawn;
    std::optional<Pixel> through;
    const bool shown = iterateDefaultContextUntil(
        [&] {
          drawn = screenPixel(view->widget(), 50, 50);
          // This point lies outside the 100 by 100 box, and nothing in the page is red, so the
          // colour can only come from the widget beneath.
          through = screenPixel(view->widget(), 200, 150);
          return drawn == box && through == shownThrough;
        },
        30s);
    EXPECT_TRUE(shown) << "page " << describe(drawn) << "; beneath " << describe(through);

    view.reset();
    gtk_widget_destroy(window);
    iterateDefaultContextFor(50ms);
  }
}

}  // namespace webkitcompositingtest
}  // namespace norvale
