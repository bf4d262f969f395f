#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct pa_stream;

namespace norvale {

// One record stream as its read loop sees it. Called on the stream's loop
// thread (or with the connection's lock held).
class PulseRecordStream {
 public:
  virtual ~PulseRecordStream() = default;

  // Bytes ready to read now; 0 when none (or on error).
  virtual std::size_t readableBytes() = 0;
  // The next fragment: `data` is nullptr for a hole. False on error.
  virtual bool peek(const void*& data, std::size_t& bytes) = 0;
  // Drops the fragment peek() gave.
  virtual void drop() = 0;
  // When the first of the `queuedBytes` still waiting here reached this
  // client, on the monotonic clock; none when unknown. The caller knows what
  // waits: asking the stream again would cost another library call.
  virtual std::optional<std::uint64_t> arrivalStartNS(std::size_t queuedBytes,
                                                      std::size_t frameBytes, double rate) = 0;

  // Where the stream's reading stands by the server's latest timing report:
  // the bytes this client has read at the time of that report plus every
  // byte the server dropped on the way (an overrun of the record buffer after
  // a stall, a skip to catch up) without sending a hole. `report` tells one
  // report from the next.
  struct ReadPosition {
    std::int64_t bytes = 0;
    std::uint64_t report = 0;
    // What the server had taken in for this client by then: every byte it
    // captured and queued, none it dropped because its queue was full (a
    // client that stalled for longer than the queue holds); none while it
    // calls that unreliable.
    std::optional<std::int64_t> written;
    // When the server's state was as reported, on the monotonic clock.
    std::uint64_t reportNS = 0;
  };
  // None before the first report or while the server calls it unreliable.
  virtual std::optional<ReadPosition> readPosition() = 0;
  // Asks the server for a fresh report, which arrives later.
  virtual void requestReport() = 0;
  // The monotonic clock in nanoseconds.
  virtual std::uint64_t nowNS() = 0;
};

// A record stream of the server.
class PulseServerRecordStream final : public PulseRecordStream {
 public:
  explicit PulseServerRecordStream(pa_stream* stream) : stream_(stream) {}

  std::size_t readableBytes() override;
  bool peek(const void*& data, std::size_t& bytes) override;
  void drop() override;
  std::optional<std::uint64_t> arrivalStartNS(std::size_t queuedBytes, std::size_t frameBytes,
                                              double rate) override;
  std::optional<ReadPosition> readPosition() override;
  void requestReport() override;
  std::uint64_t nowNS() override;

 private:
  pa_stream* stream_;
};

}  // namespace norvale
