#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/notes/images/actions/NativeNoteImageDecoding.h"
#include "features/notes/images/actions/NativeNoteImageReady.h"
#include "features/notes/images/actions/NativeNoteImageSource.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/images/NativeNoteImageProof.h"

namespace norvale {

class Executor;

// Every image of the open note the editor page may show now: for one image
// block it fetches the image, proves the reply complete and current,
// decodes and re-encodes it, and keeps the display bytes under a fresh
// random token until the entry is retired. At most two jobs at a time
// (previews, ready ones included, plus copy and download reservations); an
// image whose re-check failed is refused for 1, 2, 4, 8, 16, then 30 s;
// while any token is live a re-check of every ready entry runs one second
// after the previous one ended. One per application; main thread only.
// Tasks and timers hold it weakly, so dropping it ends everything quietly.
class NativeNoteImagePool {
 public:
  using Cancellation = std::shared_ptr<NativeNoteImageCancellation>;
  using Ready = std::function<void(const NativeNoteImageReady&)>;
  using Failed = std::function<void(const NativeNoteImageFailure&)>;
  using Revoked = std::function<void(const std::string& reason)>;

  // The reason of the pool's own retirements, and of every other one that
  // is not integrity, storage or time.
  static constexpr char kUnavailableReason[] = "IMAGE_CONTENT_UNAVAILABLE";
  static constexpr double previewSeconds = 15;
  static constexpr std::size_t jobLimit = 2;
  static constexpr double cycleSeconds = 1;
  static constexpr double groupSeconds = 15;

  struct Acquired {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    // Ends this consumer's hold; acts once.
    std::function<void()> release;
  };
  struct Reservation {
    std::string id;
    Cancellation cancellation;
  };

  NativeNoteImagePool(Executor& executor, std::shared_ptr<NativeNoteImageDecoding> decoder);
  ~NativeNoteImagePool();
  NativeNoteImagePool(const NativeNoteImagePool&) = delete;
  NativeNoteImagePool& operator=(const NativeNoteImagePool&) = delete;

  // Starts a preview of `block` and returns its entry id, or calls `failed`
  // at once ("SELECTION_CHANGED": `current` or the source no longer holds;
  // "IMAGE_VALIDATOR_BUSY": in back-off or two jobs held) and returns none.
  // `ready` is called once; `failed` at most once, only while current;
  // `revoked` once when an entry that had a token is retired.
  std::optional<std::string> preview(const NativeNoteImageLocator& locator,
                                     std::shared_ptr<NativeNoteImageSource> source,
                                     nlohmann::json block, std::function<bool()> current,
                                     Ready ready, Failed failed, Revoked revoked);
  // The display bytes of entry `owner` when it is current and its token is
  // exactly `token`.
  std::optional<Acquired> acquire(const std::string& token, const std::string& owner);
  // Retires entry `id`; with `expectedToken` only when its token is that.
  void release(const std::string& id, const std::optional<std::string>& expectedToken);
  // Retires entry `id` if the pool holds it.
  void retire(const std::string& id, const std::string& reason);
  // One output slot, or none while two jobs are held. The holder ends it
  // with endOutput().
  std::optional<Reservation> reserveOutput();
  void endOutput(const std::string& id);
  // Retires every entry and cancels every output reservation's token (the
  // reservations stay until their holders end them).
  void retireAll();

  // Inspection.
  std::size_t entryCount() const { return entries_.size(); }
  std::size_t outputCount() const { return outputOwners_.size(); }
  bool cycleScheduled() const { return cycle_.has_value(); }
  int consumers(const std::string& id) const;
  double now() const;
  // The pool's clock as a deadline's clock.
  std::function<double()> clock() const;

 private:
  struct Entry;
  struct PollWork;
  struct RetryKey {
    std::string group;
    NativeNoteImageLocator locator;
    bool operator<(const RetryKey& other) const;
  };
  struct Backoff {
    int failures = 0;
    double next = 0;
  };

  bool current(const Entry& entry) const;
  bool holds(const Entry& entry) const;
  void retire(const std::shared_ptr<Entry>& entry, const std::string& reason);
  void reauthorizationFailed(const std::shared_ptr<Entry>& entry, const std::string& reason);
  void collect(const std::shared_ptr<Entry>& entry);
  void scheduleCycle();
  Task<void> runPreview(std::shared_ptr<Entry> entry);
  void previewFailed(const std::shared_ptr<Entry>& entry, std::exception_ptr error);
  Task<void> runCycle(std::uint64_t serial);
  // The re-check of every ready entry against the note and a one-byte
  // probe (NativeNoteImageReauthorization.cpp).
  Task<void> reauthorize();
  Task<void> reauthorizeGroup(std::vector<std::shared_ptr<Entry>> members);

  Executor& executor_;
  std::shared_ptr<NativeNoteImageDecoding> decoder_;
  std::map<RetryKey, Backoff> backoffs_;
  std::map<std::string, Cancellation> outputOwners_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::optional<TaskHandle> cycle_;
  std::uint64_t cycleSerial_ = 0;
  // After the state: its tasks go before anything they touch.
  TaskScope scope_;
  // Last: the holds handed out turn inert before anything else goes.
  WeakPtrFactory<NativeNoteImagePool> weakFactory_{this};
};

}  // namespace norvale
