#pragma once

#include <filesystem>
#include <memory>

namespace norvale {

class AudioRuntime;
class GtkMainWindowKit;
struct AudioPlatform;
class GLibExecutor;

// Recording's platform side on Linux: capture drivers from the audio
// runtime (PulseAudio), its automatic microphone choice, the capture host
// and lease clocks, and the recording panel's card in the overlay over the
// main window's content (docked at its bottom, or a sheet over it), and the
// live stream's libsoup WebSockets on `executor`. The runtime, the kit and
// the executor must outlive what it returns. Main thread only.
std::shared_ptr<AudioPlatform> makeAudioPlatform(AudioRuntime& audio, GtkMainWindowKit& kit,
                                                 GLibExecutor& executor,
                                                 const std::filesystem::path& resources);

}  // namespace norvale
