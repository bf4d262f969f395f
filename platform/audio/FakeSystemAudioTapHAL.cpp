/*
 * Acts out the life of a system tap in memory: a control call passes through step() and then reads
 * or changes the shared state under the lock. Played audio goes through deliver(), which drops it
 * unless IO is running. Hooks, the IO callback and the change listener are run from a copy with
 * the lock released, because the mutex is not recursive and they may call back into this object.
 * After a teardown, holdsObjects() tells whether anything was left behind.
 */
#include "platform/audio/FakeSystemAudioTapHAL.h"

namespace norvale {

FakeSystemAudioTapHAL::FakeSystemAudioTapHAL(AudioFormat format) : format_(format) {}

// The order is log, hook, failure check: a hook may call failOn() for the very operation it runs
// in, and that call still throws. The operation's own state change comes after all three, so a
// throw here skips it.
void FakeSystemAudioTapHAL::step(const std::string& name) {
  std::function<void()> hook;
  {
    std::lock_guard guard(lock_);
    calls_.push_back(name);
    if (auto found = hooks_.find(name); found != hooks_.end()) hook = found->second;
  }
  if (hook) hook();
  std::lock_guard guard(lock_);
  if (auto found = failures_.find(name); found != failures_.end())
    throw AudioCaptureFailure(found->second);
}

void FakeSystemAudioTapHAL::failOn(const std::string& operation, AudioCaptureFailure::Kind kind) {
  std::lock_guard guard(lock_);
  failures_[operation] = kind;
}

void FakeSystemAudioTapHAL::clearFailures() {
  std::lock_guard guard(lock_);
  failures_.clear();
}

void FakeSystemAudioTapHAL::onOperation(const std::string& operation, std::function<void()> hook) {
  std::lock_guard guard(lock_);
  hooks_[operation] = std::move(hook);
}

void FakeSystemAudioTapHAL::setTapID(std::uint32_t id) {
  std::lock_guard guard(lock_);
  tapID_ = id;
}

std::uint32_t FakeSystemAudioTapHAL::ownProcess() {
  step("ownProcess");
  return 42;
}

std::uint32_t FakeSystemAudioTapHAL::createTap(std::uint32_t) {
  step("createTap");
  std::lock_guard guard(lock_);
  // An id of 0 stands for a tap that was not made, so holdsObjects() does not count it.
  tap_ = tapID_ != 0;
  return tapID_;
}

std::string FakeSystemAudioTapHAL::tapUID(std::uint32_t) {
  step("tapUID");
  std::lock_guard guard(lock_);
  return uid_;
}

AudioFormat FakeSystemAudioTapHAL::tapFormat(std::uint32_t) {
  step("tapFormat");
  std::lock_guard guard(lock_);
  return format_;
}

std::uint32_t FakeSystemAudioTapHAL::createAggregate(const std::string&) {
  step("createAggregate");
  std::lock_guard guard(lock_);
  aggregate_ = true;
  return 9;
}

std::uint32_t FakeSystemAudioTapHAL::isAlive(std::uint32_t) {
  step("isAlive");
  return 1;
}

AudioFormat FakeSystemAudioTapHAL::inputFormat(std::uint32_t) {
  step("inputFormat");
  std::lock_guard guard(lock_);
  return format_;
}

void FakeSystemAudioTapHAL::installIO(std::uint32_t, IOCallback callback) {
  step("installIO");
  std::lock_guard guard(lock_);
  io_ = std::move(callback);
}

void FakeSystemAudioTapHAL::installListeners(std::uint32_t, std::uint32_t,
                                             std::function<void()> changed) {
  step("installListeners");
  std::lock_guard guard(lock_);
  changed_ = std::move(changed);
}

void FakeSystemAudioTapHAL::startIO(std::uint32_t) {
  step("startIO");
  std::lock_guard guard(lock_);
  // Checked after step(), so a scripted failure takes precedence over the missing callback.
  if (!io_) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  running_ = true;
}

void FakeSystemAudioTapHAL::stopIO(std::uint32_t) {
  step("stopIO");
  std::lock_guard guard(lock_);
  // Needs the callback still installed: after destroyIO() this throws and running_ keeps its
  // value, so IO must be stopped before it is destroyed.
  if (!io_) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  running_ = false;
}

void FakeSystemAudioTapHAL::removeListeners() {
  step("removeListeners");
  std::lock_guard guard(lock_);
  changed_ = nullptr;
}

void FakeSystemAudioTapHAL::destroyIO(std::uint32_t) {
  step("destroyIO");
  std::lock_guard guard(lock_);
  io_ = nullptr;
}

void FakeSystemAudioTapHAL::destroyAggregate(std::uint32_t) {
  step("destroyAggregate");
  std::lock_guard guard(lock_);
  aggregate_ = false;
}

void FakeSystemAudioTapHAL::destroyTap(std::uint32_t) {
  step("destroyTap");
  std::lock_guard guard(lock_);
  tap_ = false;
}

void FakeSystemAudioTapHAL::play(std::uint32_t frames, std::uint64_t hostNS) {
  std::vector<float> samples(static_cast<std::size_t>(frames) * format_.channelCount);
  // The channels of one frame share a value: with two channels and nothing played yet, samples[2]
  // and samples[3] are both 0.001.
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < format_.channelCount; ++c)
      samples[i * format_.channelCount + c] =
          static_cast<float>(static_cast<double>(played_ + i) * 0.001);
  // Counts the frames even when deliver() then drops them, so audio played while stopped shows up
  // as a gap in the ramp.
  played_ += frames;
  // The view points into the local vector, so it is valid only during the callback. 480 stereo
  // frames make 3,840 bytes.
  AudioBufferView buffer{format_.channelCount,
                         static_cast<std::uint32_t>(samples.size() * sizeof(float)),
                         samples.data()};
  AudioTimestamp timestamp{AudioTimestamp::hostTimeValid, 0, hostNS};
  deliver(std::span<const AudioBufferView>(&buffer, 1), timestamp);
}

void FakeSystemAudioTapHAL::deliver(std::span<const AudioBufferView> buffers,
                                    const AudioTimestamp& timestamp) {
  IOCallback io;
  {
    std::lock_guard guard(lock_);
    if (!running_) return;
    // Since the copy runs unlocked, stopIO() on another thread does not wait for a callback
    // already under way.
    io = io_;
  }
  if (io) io(buffers, timestamp);
}

void FakeSystemAudioTapHAL::changeTapUID(std::string uid) {
  {
    std::lock_guard guard(lock_);
    uid_ = std::move(uid);
  }
  // Called after the block above has released the lock, because it takes the lock itself.
  notifyChanged();
}

void FakeSystemAudioTapHAL::changeFormat(const AudioFormat& format) {
  {
    std::lock_guard guard(lock_);
    format_ = format;
  }
  notifyChanged();
}

void FakeSystemAudioTapHAL::notifyChanged() {
  std::function<void()> changed;
  {
    std::lock_guard guard(lock_);
    changed = changed_;
  }
  if (changed) changed();
}

std::vector<std::string> FakeSystemAudioTapHAL::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

bool FakeSystemAudioTapHAL::running() const {
  std::lock_guard guard(lock_);
  return running_;
}

bool FakeSystemAudioTapHAL::holdsObjects() const {
  std::lock_guard guard(lock_);
  return tap_ || aggregate_ || running_ || static_cast<bool>(io_) || static_cast<bool>(changed_);
}

}  // namespace norvale
