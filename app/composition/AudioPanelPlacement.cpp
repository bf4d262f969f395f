/*
 * Builds the set of callbacks through which recording reaches the desktop. Filling it in starts no
 * audio: the capture, microphone and permission callbacks call the AudioRuntime only when they are
 * invoked, and the first such call may be what connects to the sound server. The callbacks hold
 * plain pointers to the runtime, the window kit and the executor, which is why those three must
 * outlive every copy of the returned platform.
 */
#include "app/composition/AudioPanelPlacement.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/composition/AudioRuntime.h"
#include "app/composition/GtkMainWindowKit.h"
#include "features/launch/bundle/AppResources.h"
#include "features/recording/capture/MicrophoneHALSession.h"
#include "features/recording/capture/native/CapturePermissions.h"
#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/ingress/CaptureLifetimeClock.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/gtk/GtkAudioPanelMount.h"
#include "platform/pulse/NativeAudioPlaybackQueue.h"
#include "platform/soup/NativeAudioSocket.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

std::shared_ptr<AudioPlatform> makeAudioPlatform(AudioRuntime& audio, GtkMainWindowKit& kit,
                                                 GLibExecutor& executor,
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
  // A recording asks for the microphone itself when nobody did before (the
  // audio setup is not run in every session).
  platform->permissions = [runtime, resources](std::set<AudioSource> sources) {
    // `resources` is captured by value because the caller's path may be gone by the time a
    // recording asks. The authorisation is fetched at the call too, so asking for permission can
    // itself start the runtime.
    return requestPermissions(std::move(sources), AppResources::bundleInfo(resources),
                              runtime->microphoneAuthorization());
  };
  platform->hostNowNS = &MicrophoneHALSession::hostNowNS;
  platform->leaseNowNS = [] { return CaptureLifetimeClock::shared().nowNS(); };
  platform->panelResources = resources / "Audio";
  GtkMainWindowKit* windowKit = &kit;
  platform->placePanel = [windowKit](WebView& web) -> std::shared_ptr<AudioPanelMount> {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&web);
    // The overlay is not handed out by the kit but found as the parent of its shell widget; a
    // missing shell gives a null overlay, which the check below turns into the exception.
    GtkWidget* shell = windowKit->shellWidget();
    GtkWidget* overlay = shell ? gtk_widget_get_parent(shell) : nullptr;
    // The cast yields null for a web view of another kind, and the null test on the overlay comes
    // before its type is checked. A caller therefore gets a mount or an exception, never a null
    // pointer.
    if (!webkit || !overlay || !GTK_IS_OVERLAY(overlay))
      throw std::runtime_error("the main window has no place for the recording panel");
    return std::make_shared<GtkAudioPanelMount>(overlay, webkit->widget());
  };
  platform->makeSocket = makeNativeAudioSocketFactory(executor);
  GLibExecutor* main = &executor;
  platform->makePlaybackQueue = [main]() -> std::unique_ptr<AudioPlaybackQueue> {
    return std::make_unique<NativeAudioPlaybackQueue>(*main);
  };
  platform->microphoneCatalog = [runtime] { return runtime->microphoneCatalog(); };
  platform->resolveMicrophone = [runtime](const std::optional<std::string>& uid) {
    return runtime->resolveMicrophone(uid);
  };
  platform->microphoneAuthorizationStatus = [runtime] {
    return runtime->microphoneAuthorization().status();
  };
  // The sound server is asked by trying a record stream it may refuse.
  platform->checkMicrophoneAuthorization = [runtime](std::function<void()> done) {
    // The bool answer is dropped: `done` tells only that the request has ended. The outcome is
    // read through microphoneAuthorizationStatus, which asks the same authorisation object.
    runtime->microphoneAuthorization().requestAccess([done = std::move(done)](bool) { done(); });
  };
  return platform;
}

}  // namespace norvale
