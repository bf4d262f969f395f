#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace norvale {

// Test helpers against the session's PulseAudio server.

// Runs a command through the shell and returns its output without the
// trailing newline. Test code only: commands are fixed strings.
std::string runShellForTesting(const std::string& command);

// A mono 48 kHz null sink loaded for one test (unloaded on destruction); its
// monitor serves as a microphone.
class NullSink {
 public:
  explicit NullSink(std::string name);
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

}  // namespace norvale
