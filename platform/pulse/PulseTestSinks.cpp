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
#include <thread>
#include <vector>

namespace norvale {

namespace {

bool isModuleNumber(const std::string& module) {
  return !module.empty() && module.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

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
  const auto channels = 1 + std::count(channelMap.begin(), channelMap.end(), ',');
  module_ = runShellForTesting("pactl load-module module-null-sink sink_name=" + name_ +
                               " rate=48000 channels=" + std::to_string(channels) +
                               " channel_map=" + channelMap +
                               " sink_properties=device.description=" + name_);
}

NullSink::~NullSink() {
  unload();
}

void NullSink::unload() {
  if (!module_.empty()) runShellForTesting("pactl unload-module " + module_);
  module_.clear();
}

bool NullSink::loaded() const {
  return isModuleNumber(module_);
}

VirtualMicrophone::VirtualMicrophone(std::string name, int frequencyHz,
                                     const std::string& channelMap)
    : sink_(name + "_sink", channelMap), name_(std::move(name)) {
  if (!sink_.loaded()) return;
  generator_ = runShellForTesting("pactl load-module module-sine sink=" + sink_.name() +
                                  " frequency=" + std::to_string(frequencyHz));
  source_ = runShellForTesting("pactl load-module module-remap-source source_name=" + name_ +
                               " master=" + sink_.monitor() +
                               " source_properties=device.description=" + name_);
}

VirtualMicrophone::~VirtualMicrophone() {
  unload();
}

void VirtualMicrophone::unload() {
  for (auto* module : {&source_, &generator_}) {
    if (!module->empty()) runShellForTesting("pactl unload-module " + *module);
    module->clear();
  }
  sink_.unload();
}

bool VirtualMicrophone::loaded() const {
  return sink_.loaded() && isModuleNumber(generator_) && isModuleNumber(source_);
}

ServerTone::ServerTone(std::string sink, int frequencyHz) {
  module_ = runShellForTesting("pactl load-module module-sine sink=" + sink +
                               " frequency=" + std::to_string(frequencyHz));
}

ServerTone::~ServerTone() {
  if (loaded()) runShellForTesting("pactl unload-module " + module_ + " 2>/dev/null");
}

bool ServerTone::loaded() const {
  return isModuleNumber(module_);
}

namespace {

bool serverAnswersWithin(bool answers, int tenthsOfASecond) {
  for (int i = 0; i < tenthsOfASecond; ++i) {
    if ((std::system("pactl info >/dev/null 2>&1") == 0) == answers) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

bool stopSoundServerForTesting() {
  runShellForTesting("pactl exit 2>/dev/null");
  return serverAnswersWithin(false, 100);
}

bool restartSoundServerForTesting() {
  // scripts/desktop-session keeps the server's configuration next to the
  // clients' one.
  const char* clientConfig = std::getenv("PULSE_CLIENTCONFIG");
  if (!clientConfig) return false;
  const std::string folder = std::filesystem::path(clientConfig).parent_path().string();
  runShellForTesting("env PULSE_CONFIG='" + folder +
                     "/daemon.conf' pulseaudio --daemonize=yes --system=false "
                     "--exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no "
                     "--log-target=file:'" +
                     folder + "/restarted.log' -n -F '" + folder + "/default.pa' 2>&1");
  return serverAnswersWithin(true, 100);
}

namespace {

// The process id of this session's server: the pulseaudio whose command line
// names the session's own configuration folder.
int soundServerPid() {
  const char* clientConfig = std::getenv("PULSE_CLIENTCONFIG");
  if (!clientConfig) return 0;
  const std::string script =
      (std::filesystem::path(clientConfig).parent_path() / "default.pa").string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::string commandLine((std::istreambuf_iterator<char>(file)), {});
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine.rfind("pulseaudio ", 0) == 0 && commandLine.find(script) != std::string::npos)
      return std::stoi(name);
  }
  return 0;
}

}  // namespace

FrozenSoundServer::FrozenSoundServer() : pid_(soundServerPid()) {
  if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
}

FrozenSoundServer::~FrozenSoundServer() {
  thaw();
}

void FrozenSoundServer::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  pid_ = 0;
}

TonePlayer::TonePlayer(const std::string& sink, std::uint8_t channels, double frequencyHz) {
  thread_ = std::thread([this, sink, channels, frequencyHz] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48'000, channels};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone",
                                      &spec, nullptr, nullptr, &error);
    if (!stream) return;
    std::vector<float> chunk(480 * channels);
    std::uint64_t n = 0;
    while (!stop_) {
      for (std::size_t i = 0; i < 480; ++i, ++n) {
        auto value = 0.5f * static_cast<float>(std::sin(2 * M_PI * frequencyHz *
                                                        static_cast<double>(n) / 48'000.0));
        for (std::uint8_t c = 0; c < channels; ++c) chunk[i * channels + c] = value;
      }
      if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    }
    pa_simple_free(stream);
  });
}

TonePlayer::~TonePlayer() {
  stop_ = true;
  thread_.join();
}

MonitorRecorder::MonitorRecorder(const std::string& source, std::uint32_t rate) {
  thread_ = std::thread([this, source, rate] {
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
    std::vector<float> chunk(rate / 100);
    while (!stop_) {
      if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
        failed_ = true;
        break;
      }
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
  if (thread_.joinable()) thread_.join();
}

std::vector<float> MonitorRecorder::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::size_t MonitorRecorder::count() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

}  // namespace norvale
