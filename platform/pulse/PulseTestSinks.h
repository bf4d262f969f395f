#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvale {

// Test helpers against the session's PulseAudio server.

// Runs a command through the shell and returns its output without the
// trailing newline. Test code only: commands are fixed strings.
std::string runShellForTesting(const std::string& command);

// A 48 kHz null sink loaded for one test (unloaded on destruction), mono
// unless given a channel map such as "front-left,front-right".
class NullSink {
 public:
  explicit NullSink(std::string name, const std::string& channelMap = "mono");
  ~NullSink();
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;

  void unload();
  bool loaded() const;
  std::string monitor() const { return name_ + ".monitor"; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string module_;
};

// A real input device for one test that hears a sine of amplitude 0.5: a
// source remapped from the monitor of a mono 48 kHz null sink of its own,
// into which the server's own sine generator plays (on every channel of
// `channelMap`, which the source keeps). Unlike a monitor it is
// listed as a microphone. The sound never leaves the server: with a client
// playing into the sink, the server aborts now and then when that client's
// shared memory passes through the remapped source. Unloaded on destruction.
class VirtualMicrophone {
 public:
  explicit VirtualMicrophone(std::string name, int frequencyHz = 440,
                             const std::string& channelMap = "mono");
  ~VirtualMicrophone();
  VirtualMicrophone(const VirtualMicrophone&) = delete;
  VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

  // Removes the source, the generator, then the sink.
  void unload();
  bool loaded() const;
  // The source's name: the microphone's uid.
  const std::string& name() const { return name_; }

 private:
  NullSink sink_;
  std::string name_;
  std::string generator_;
  std::string source_;
};

// The server's own sine generator playing into `sink` for one test (unloaded
// on destruction); unlike TonePlayer no client of the server is involved, so
// it can be loaded again after the server restarted.
class ServerTone {
 public:
  ServerTone(std::string sink, int frequencyHz);
  ~ServerTone();
  ServerTone(const ServerTone&) = delete;
  ServerTone& operator=(const ServerTone&) = delete;

  bool loaded() const;

 private:
  std::string module_;
};

// Stops the session's sound server (as `pactl exit` does) and waits until it
// no longer answers; true when it is gone.
bool stopSoundServerForTesting();
// Starts the session's sound server again with the session's own
// configuration (its null sink the default again) and waits until it
// answers; true when it does. The server then outlives the test's session
// unless stopped: stop it again before the test ends.
bool restartSoundServerForTesting();

// Freezes the session's sound server (SIGSTOP) until destroyed (SIGCONT): it
// keeps its socket and its clients but answers nothing meanwhile.
class FrozenSoundServer {
 public:
  FrozenSoundServer();
  ~FrozenSoundServer();
  FrozenSoundServer(const FrozenSoundServer&) = delete;
  FrozenSoundServer& operator=(const FrozenSoundServer&) = delete;

  bool frozen() const { return pid_ > 0; }
  void thaw();

 private:
  int pid_ = 0;
};

// Plays a sine of amplitude 0.5 into a sink from its own thread, as another
// application would, until destroyed.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, std::uint8_t channels, double frequencyHz = 440.0);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Records a source (a sink's monitor) as float mono samples at `rate` from
// its own thread, from construction until finish().
class MonitorRecorder {
 public:
  MonitorRecorder(const std::string& source, std::uint32_t rate);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  void finish();
  std::vector<float> samples() const;
  std::size_t count() const;
  bool failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::thread thread_;
};

}  // namespace norvale
