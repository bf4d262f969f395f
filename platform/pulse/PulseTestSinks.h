#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// Plays a sine of amplitude 0.5 into a sink from its own thread, as another
// application would, until destroyed: on every channel of `channelMap` when
// given (the sink's own, so that nothing is mixed on the way), else of the
// standard map of `channels`.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, std::uint8_t channels, double frequencyHz = 440.0,
             const std::string& channelMap = "");
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A sine of amplitude 0.5 played into `sink` on every channel of
// `channelMap` for one test (stopped on destruction): by the server's own
// sine generator where it has one (PulseAudio), which needs no client of the
// server, so it is the same after a restart; else (PipeWire's PulseAudio
// server has none) by a TonePlayer.
class SinkTone {
 public:
  SinkTone(std::string sink, int frequencyHz, const std::string& channelMap);
  ~SinkTone();
  SinkTone(const SinkTone&) = delete;
  SinkTone& operator=(const SinkTone&) = delete;

  bool loaded() const;

 private:
  std::string module_;
  std::unique_ptr<TonePlayer> player_;
};

// A real input device for one test that hears a sine of amplitude 0.5: a
// source remapped from the monitor of a mono 48 kHz null sink of its own,
// into which a SinkTone plays (on every channel of `channelMap`, which the
// source keeps). Unlike a monitor it is listed as a microphone. On
// PulseAudio the sound never leaves the server: with a client playing into
// the sink, the server aborts now and then when that client's shared memory
// passes through the remapped source. Unloaded on destruction.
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
  std::unique_ptr<SinkTone> generator_;
  std::string source_;
};

// A stereo sine playing into `sink` for one test (stopped on destruction),
// as a SinkTone plays it.
class ServerTone {
 public:
  ServerTone(std::string sink, int frequencyHz);

  bool loaded() const { return tone_.loaded(); }

 private:
  SinkTone tone_;
};

// Which sound server scripts/desktop-session started: true for PipeWire's
// PulseAudio server, false for the PulseAudio daemon.
bool soundServerIsPipeWireForTesting();
// Stops the session's sound server (PulseAudio as `pactl exit` does it;
// PipeWire, its session manager and its PulseAudio server as a crash of
// PipeWire takes them down) and waits until it no longer answers; true when
// it is gone.
bool stopSoundServerForTesting();
// Kills the session's sound server outright (SIGKILL), as a crash does, and
// waits until it no longer answers; true when it is gone.
bool killSoundServerForTesting();
// Starts the session's sound server again with the session's own
// configuration (its null sink the default again) and waits until it
// answers with that sink; true when it does. The server then outlives the
// test's session unless stopped: stop it again before the test ends.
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
  // When the first samples arrived, on the monotonic clock (0: not yet).
  std::uint64_t firstArrivalNS() const { return firstArrivalNS_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> firstArrivalNS_{0};
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::thread thread_;
};

}  // namespace norvale
