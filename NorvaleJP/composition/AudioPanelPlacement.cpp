/*
 * Fills an AudioPlatform with callbacks that forward to the audio runtime and the main window kit.
 * The callbacks keep raw pointers, and the window's widgets are looked up only when a panel is
 * placed, so the platform can be made before the shell widget exists.
 */
#include "NorvaleJP/composition/AudioPanelPlacement.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "NorvaleJP/audio/NativeAudioCapture.h"
#include "NorvaleJP/composition/AudioRuntime.h"
#include "NorvaleJP/composition/GtkMainWindowKit.h"
#include "NorvaleJP/recording/AudioPlatform.h"
#include "core/audio/CaptureLifetimeClock.h"
#include "core/capture/MicrophoneHALSession.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

namespace {

// The margin comes on top of the width, so the panel takes 420 + 12 = 432 pixels from the right
// edge.
constexpr int kPanelWidth = 420;
constexpr int kPanelMargin = 12;

}  // namespace

std::shared_ptr<AudioPlatform> makeAudioPlatform(AudioRuntime& audio, GtkMainWindowKit& kit,
                                                 const std::filesystem::path& resources) {
  auto platform = std::make_shared<AudioPlatform>();
  AudioRuntime* runtime = &audio;
  platform->makeCapture =
      [runtime](std::function<std::uint64_t()> leaseNowNS) -> std::unique_ptr<AudioFlowCapture> {
    return runtime->makeCapture(std::move(leaseNowNS));
  };
  platform->resolveAutomaticMicrophone = [runtime] {
    return runtime->resolveAutomaticMicrophone();
  };
  platform->hostNowNS = &MicrophoneHALSession::hostNowNS;
  platform->leaseNowNS = [] { return CaptureLifetimeClock::shared().nowNS(); };
  platform->panelResources = resources / "Audio";
  GtkMainWindowKit* windowKit = &kit;
  platform->placePanel = [windowKit](WebView& web) -> std::shared_ptr<PaneSurface> {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&web);
    GtkWidget* shell = windowKit->shellWidget();
    GtkWidget* overlay = shell ? gtk_widget_get_parent(shell) : nullptr;
    // All conditions are checked before the widget is changed, so a refused panel keeps its
    // layout. The shell's direct parent must be the overlay.
    if (!webkit || !overlay || !GTK_IS_OVERLAY(overlay))
      throw std::runtime_error("the main window has no place for the recording panel");
    GtkWidget* widget = webkit->widget();
    gtk_widget_set_halign(widget, GTK_ALIGN_END);
    gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
    // The height of -1 sets no minimum; the fill alignment stretches the panel instead. In an
    // overlay 700 high it gets 700 - 12 - 12 = 676.
    gtk_widget_set_size_request(widget, kPanelWidth, -1);
    gtk_widget_set_margin_top(widget, kPanelMargin);
    gtk_widget_set_margin_bottom(widget, kPanelMargin);
    gtk_widget_set_margin_end(widget, kPanelMargin);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
    gtk_widget_show(widget);
    return std::make_shared<GtkPaneSurface>(widget);
  };
  return platform;
}

}  // namespace norvale
