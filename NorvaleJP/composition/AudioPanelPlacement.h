#pragma once

#include <filesystem>
#include <memory>

namespace norvale {

class AudioRuntime;
class GtkMainWindowKit;
struct AudioPlatform;

// Recording's platform side on Linux: capture drivers from the audio
// runtime (PulseAudio), its automatic microphone choice, the capture host
// and lease clocks, and the recording panel's web view docked at the right
// edge of the main window, over the note, in the window's overlay. The
// runtime and the kit must outlive what it returns. Main thread only.
std::shared_ptr<AudioPlatform> makeAudioPlatform(AudioRuntime& audio, GtkMainWindowKit& kit,
                                                 const std::filesystem::path& resources);

}  // namespace norvale
