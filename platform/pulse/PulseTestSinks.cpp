/*
 * Gives tests a real sound server to work with: null sinks, tones, virtual microphones, a
 * recorder, and ways to stop, kill, freeze and restart the server. Devices are server modules
 * loaded through pactl; the number it prints is kept as text and later used to unload the module.
 * TonePlayer and MonitorRecorder instead run a blocking simple stream on their own thread, ended
 * by a stop flag and a join. The server controls find the session's processes in /proc and poll
 * pactl until the wanted state shows. Constructors report failure through loaded() or similar
 * state rather than by throwing.
 */
#include "platform/pulse/PulseTestSinks.h"

#include <pulse/simple.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace norvale {

namespace {

// A successful load prints just the module's number, such as "12"; empty output or text with any
// other character counts as not loaded.
bool isModuleNumber(const std::string& module) {
  return !module.empty() && module.find_first_not_of("0123456789") == std::string::npos;
}

// Waits until the server lists a sink or source of that name: PipeWire's
// server answers a module's load before the module's device is there.
void awaitListed(const std::string& kind, const std::string& name) {
  // Gives up silently after 100 tries 50 ms apart, about 5 seconds plus the time pactl itself
  // takes.
  for (int i = 0; i < 100; ++i) {
    const std::string listed = runShellForTesting("pactl list short " + kind + " 2>/dev/null");
    std::size_t at = 0;
    while ((at = listed.find(name, at)) != std::string::npos) {
      // The name must fill a whole column. Looking for "mic", the entry "mic_sink" is passed over
      // because '_' follows the match, and the search goes on behind it.
      const bool starts = at > 0 && (listed[at - 1] == '\t' || listed[at - 1] == ' ');
      const std::size_t end = at + name.size();
      if (starts && end < listed.size() && (listed[end] == '\t' || listed[end] == ' ')) return;
      at = end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Blocks until the command ends and returns its standard output without trailing newlines and
// spaces, so a module number can go straight into the next command. The exit status is not
// reported: a command that could not run and one that printed nothing both give an empty string.
std::string runShellForTesting(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

NullSink::NullSink(std::string name, const std::string& channelMap) : name_(std::move(name)) {
  // One channel more than there are commas: "front-left,front-right" gives 2.
  const auto channels = 1 + std::count(channelMap.begin(), channelMap.end(), ',');
  module_ = runShellForTesting("pactl load-module module-null-sink sink_name=" + name_ +
                               " rate=48000 channels=" + std::to_string(channels) +
                               " channel_map=" + channelMap +
                               " sink_properties=device.description=" + name_);
  if (loaded()) awaitListed("sinks", name_);
}

NullSink::~NullSink() {
  unload();
}

void NullSink::unload() {
  if (!module_.empty()) runShellForTesting("pactl unload-module " + module_);
  // Clearing the number makes a later unload(), such as the destructor's, do nothing.
  module_.clear();
}

bool NullSink::loaded() const {
  return isModuleNumber(module_);
}

// Prefers the server's own sine module and falls back to a playing thread when that does not load.
// Only one of module_ and player_ is in use, and the channel map matters only to the player.
SinkTone::SinkTone(std::string sink, int frequencyHz, const std::string& channelMap) {
  module_ = runShellForTesting("pactl load-module module-sine sink=" + sink +
                               " frequency=" + std::to_string(frequencyHz) + " 2>/dev/null");
  if (isModuleNumber(module_)) return;
  module_.clear();
  const auto channels = 1 + std::count(channelMap.begin(), channelMap.end(), ',');
  player_ = std::make_unique<TonePlayer>(sink, static_cast<std::uint8_t>(channels),
                                         static_cast<double>(frequencyHz), channelMap);
}

SinkTone::~SinkTone() {
  if (isModuleNumber(module_))
    runShellForTesting("pactl unload-module " + module_ + " 2>/dev/null");
}

bool SinkTone::loaded() const {
  return isModuleNumber(module_) || player_ != nullptr;
}

VirtualMicrophone::VirtualMicrophone(std::string name, int frequencyHz,
                                     const std::string& channelMap)
    : sink_(name + "_sink", channelMap), name_(std::move(name)) {
  if (!sink_.loaded()) return;
  // The tone plays into the null sink, and the remapped source below records that sink's monitor.
  // For the name "mic" the sink is "mic_sink" and the source clients see is "mic".
  generator_ = std::make_unique<SinkTone>(sink_.name(), frequencyHz, channelMap);
  // The master's channels, named: PipeWire's server would make the source
  // stereo otherwise.
  const auto channels = 1 + std::count(channelMap.begin(), channelMap.end(), ',');
  source_ = runShellForTesting(
      "pactl load-module module-remap-source source_name=" + name_ + " master=" + sink_.monitor() +
      " channels=" + std::to_string(channels) + " channel_map=" + channelMap +
      " source_properties=device.description=" + name_);
  if (isModuleNumber(source_)) awaitListed("sources", name_);
}

VirtualMicrophone::~VirtualMicrophone() {
  unload();
}

// Takes the chain down in reverse: the source reads from the sink's monitor and the tone plays
// into the sink, so the sink goes last.
void VirtualMicrophone::unload() {
  if (!source_.empty()) runShellForTesting("pactl unload-module " + source_);
  source_.clear();
  generator_.reset();
  sink_.unload();
}

bool VirtualMicrophone::loaded() const {
  return sink_.loaded() && generator_ && generator_->loaded() && isModuleNumber(source_);
}

ServerTone::ServerTone(std::string sink, int frequencyHz)
    : tone_(std::move(sink), frequencyHz, "front-left,front-right") {}

namespace {

// Polls until `pactl info` succeeds or fails as `answers` asks. A count of 100 means 10 seconds of
// sleeping, plus the run time of each command.
bool serverAnswersWithin(bool answers, int tenthsOfASecond) {
  for (int i = 0; i < tenthsOfASecond; ++i) {
    if ((std::system("pactl info >/dev/null 2>&1") == 0) == answers) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

bool soundServerIsPipeWireForTesting() {
  const char* server = std::getenv("NORVALE_SOUND_SERVER");
  // An unset variable or any other value is treated as PulseAudio.
  return server && std::string(server) == "pipewire";
}

namespace {

// The processes of this session's sound server: for PulseAudio the daemon,
// for PipeWire the daemon, its session manager and its PulseAudio server,
// told apart from other sessions' by the session's runtime folder in their
// environment.
std::vector<int> soundServerPids() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Without the folder this session's processes cannot be told from others', so none are returned
  // and nothing gets signalled.
  if (!runtime) return {};
  const std::string wanted = std::string("XDG_RUNTIME_DIR=") + runtime;
  const std::vector<std::string> names =
      soundServerIsPipeWireForTesting()
          ? std::vector<std::string>{"pipewire", "wireplumber", "pipewire-pulse"}
          : std::vector<std::string>{"pulseaudio"};
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes, which also keeps std::stoi below from
    // failing on a name.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream commFile(entry.path() / "comm");
    std::string comm;
    std::getline(commFile, comm);
    // Linux cuts comm to 15 characters; "pipewire-pulse" has 14 and still matches in full.
    if (std::find(names.begin(), names.end(), comm) == names.end()) continue;
    std::ifstream environFile(entry.path() / "environ", std::ios::binary);
    const std::string variables((std::istreambuf_iterator<char>(environFile)), {});
    std::size_t start = 0;
    bool ours = false;
    // environ is a list of entries separated by NUL bytes. Whole entries are compared, so a folder
    // ending in /100 does not match one ending in /1000. An environ that cannot be read is empty
    // and counts as not ours.
    while (start < variables.size() && !ours) {
      const std::size_t end = variables.find('\0', start);
      const std::size_t stop = end == std::string::npos ? variables.size() : end;
      ours = variables.compare(start, stop - start, wanted) == 0;
      start = stop + 1;
    }
    if (ours) pids.push_back(std::stoi(name));
  }
  return pids;
}

bool signalSoundServer(int signal) {
  const std::vector<int> pids = soundServerPids();
  for (const int pid : pids) ::kill(pid, signal);
  // With no process found this is false at once, without the 10-second wait; otherwise the server
  // must stop answering.
  return !pids.empty() && serverAnswersWithin(false, 100);
}

}  // namespace

bool stopSoundServerForTesting() {
  // PipeWire's processes are ended by signal, while PulseAudio is asked to exit through its own
  // protocol.
  if (soundServerIsPipeWireForTesting()) return signalSoundServer(SIGTERM);
  runShellForTesting("pactl exit 2>/dev/null");
  return serverAnswersWithin(false, 100);
}

bool killSoundServerForTesting() {
  // SIGKILL cannot be handled, so the server gets no chance to close its clients' streams in
  // order, as in a crash.
  return signalSoundServer(SIGKILL);
}

bool restartSoundServerForTesting() {
  // scripts/desktop-session leaves a script that starts its server again.
  const char* start = std::getenv("NORVALE_SOUND_SERVER_START");
  if (!start) return false;
  // The quotes keep a path with spaces in one piece.
  runShellForTesting(std::string("'") + start + "' 2>&1");
  if (!serverAnswersWithin(true, 100)) return false;
  // Answering is not enough: the restart counts as done once the expected default sink is in
  // place, again within about 10 seconds.
  for (int i = 0; i < 100; ++i) {
    if (runShellForTesting("pactl get-default-sink 2>/dev/null") == "norvale_null") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

FrozenSoundServer::FrozenSoundServer() {
  // PulseAudio's daemon; PipeWire's PulseAudio server, the one its clients talk to.
  for (const int pid : soundServerPids()) {
    std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    if (comm == "pulseaudio" || comm == "pipewire-pulse") pid_ = pid;
  }
  // A stopped process keeps its sockets open, so clients see a server that hangs rather than one
  // that left. If the signal fails, 0 marks that there is nothing to thaw.
  if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
}

FrozenSoundServer::~FrozenSoundServer() {
  thaw();
}

void FrozenSoundServer::thaw() {
  // The check matters because kill() with pid 0 would signal the caller's whole process group.
  // Resetting pid_ makes a second thaw() harmless.
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  pid_ = 0;
}

TonePlayer::TonePlayer(const std::string& sink, std::uint8_t channels, double frequencyHz,
                       const std::string& channelMap) {
  // The arguments are captured by copy because the references may be gone while the thread still
  // runs.
  thread_ = std::thread([this, sink, channels, frequencyHz, channelMap] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48'000, channels};
    pa_channel_map map{};
    // The map is used only if it parses and names as many channels as the stream has; otherwise
    // the null pointer below selects the library's default map.
    const bool mapped = !channelMap.empty() &&
                        pa_channel_map_parse(&map, channelMap.c_str()) != nullptr &&
                        map.channels == channels;
    // A short buffer keeps the writes paced by the sink: PipeWire's server
    // plays a stream whose buffer holds more than it wants faster until it
    // holds less, and the tone would rise in pitch meanwhile.
    pa_buffer_attr attributes{};
    // The value -1 leaves a field to the server. Only the target length is set: 200 ms of stereo
    // float at 48000 Hz is 76,800 bytes.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(200'000, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone",
                                      &spec, mapped ? &map : nullptr, &attributes, &error);
    if (!stream) return;
    std::vector<float> chunk(480 * channels);
    // Counts frames across chunks, not within one, so the sine carries on without a click at each
    // 10 ms boundary. At 1000 Hz a period is 48 frames and n = 12 gives the peak, 0.5.
    std::uint64_t n = 0;
    while (!stop_) {
      for (std::size_t i = 0; i < 480; ++i, ++n) {
        auto value = 0.5f * static_cast<float>(std::sin(2 * M_PI * frequencyHz *
                                                        static_cast<double>(n) / 48'000.0));
        for (std::uint8_t c = 0; c < channels; ++c) chunk[i * channels + c] = value;
      }
      // Blocks while the buffer is full, which paces the loop; the stop flag is therefore seen
      // between chunks.
      if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    }
    pa_simple_free(stream);
  });
}

TonePlayer::~TonePlayer() {
  // The flag has to be set before the join, or the thread would go on playing and the join would
  // not return.
  stop_ = true;
  thread_.join();
}

MonitorRecorder::MonitorRecorder(const std::string& source, std::uint32_t rate) {
  thread_ = std::thread([this, source, rate] {
    // Records one channel at the caller's rate, whatever the source has; the server converts.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(rate / 100 * sizeof(float));  // 10 ms
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "monitor", PA_STREAM_RECORD, source.c_str(),
                                      "monitor", &spec, nullptr, &attributes, &error);
    if (!stream) {
      failed_ = true;
      return;
    }
    // As long as one fragment: 480 samples at 48000 Hz, 441 at 44100 Hz. Each read waits until the
    // chunk is full.
    std::vector<float> chunk(rate / 100);
    while (!stop_) {
      if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
        failed_ = true;
        break;
      }
      // Set once, when the first full chunk is in, so it lies at the end of the first 10 ms and
      // not at their start. 0 means nothing has arrived yet.
      if (firstArrivalNS_ == 0) {
        firstArrivalNS_ =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
      }
      // Taken after the blocking read, so samples() and count() do not have to wait for the
      // server.
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    }
    pa_simple_free(stream);
  });
}

MonitorRecorder::~MonitorRecorder() {
  finish();
}

void MonitorRecorder::finish() {
  stop_ = true;
  // The joinable check allows an explicit finish() followed by the destructor's. The samples stay
  // readable afterwards.
  if (thread_.joinable()) thread_.join();
}

std::vector<float> MonitorRecorder::samples() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, since the thread may still be appending; count() gives the size without that
  // cost.
  return samples_;
}

std::size_t MonitorRecorder::count() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

}  // namespace norvale
