#pragma once

#include <memory>
#include <mutex>

namespace norvale {

class MicrophoneHALSink;

// The indirection between the unit's input callback and the session's sink:
// the callback holds the relay, the relay holds the sink weakly, so neither
// the unit nor a late callback keeps the sink alive. Any thread.
class MicrophoneHALInputRelay {
 public:
  std::shared_ptr<MicrophoneHALSink> sink() {
    std::lock_guard guard(lock_);
    return sink_.lock();
  }
  void setSink(std::weak_ptr<MicrophoneHALSink> sink) {
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
  }

 private:
  std::mutex lock_;
  std::weak_ptr<MicrophoneHALSink> sink_;
};

}  // namespace norvale
