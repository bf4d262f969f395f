/*
 * Runs each preview from request to retirement and shares two job slots between previews and
 * outputs. preview() enters an entry in the map and starts two tasks for it, the work itself and a
 * timeout; whichever ends first settles the outcome. A finished preview gets a token, which makes
 * its bytes available to acquire() and starts the re-check cycle. Retirement marks an entry and
 * cancels its work at once, but collect() removes it only when no task or consumer still uses it.
 * Callbacks run in the middle of these steps, so state is set before they are called.
 */
#include "features/notes/images/actions/NativeNoteImagePool.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/bridge/Binding.h"
#include "base/crypto/UUID.h"
#include "features/notes/images/actions/NativeNoteImagePoolEntry.h"

namespace norvale {

namespace {

// A negative wait becomes zero, so a deadline already passed fires without delay.
Nanoseconds seconds(double value) {
  return std::chrono::duration_cast<Nanoseconds>(
      std::chrono::duration<double>(std::max(value, 0.0)));
}

// 1, 2, 4, 8, 16, then 30 seconds for the 1st to 6th failure in a row.
double backoffDelay(int failures) {
  static constexpr double delays[] = {1, 2, 4, 8, 16, 30};
  // Clamping keeps the index within 0 to 5: a count of 3 reads delays[2], 4 seconds, and 9 would
  // read the last, 30 seconds.
  return delays[std::clamp(failures, 1, 6) - 1];
}

}  // namespace

// The order itself has no meaning, but it must cover the revision, block and asset, or one image's
// back-off would hold up another.
bool NativeNoteImagePool::RetryKey::operator<(const RetryKey& other) const {
  const auto tie = [](const RetryKey& key) {
    return std::tie(key.group, key.locator.meetingID, key.locator.kind, key.locator.revision,
                    key.locator.blockID, key.locator.assetID);
  };
  return tie(*this) < tie(other);
}

NativeNoteImagePool::NativeNoteImagePool(Executor& executor,
                                         std::shared_ptr<NativeNoteImageDecoding> decoder)
    : executor_(executor), decoder_(std::move(decoder)), scope_(executor) {}

NativeNoteImagePool::~NativeNoteImagePool() = default;

double NativeNoteImagePool::now() const {
  return std::chrono::duration<double>(executor_.clock().now(ClockKind::uptime)).count();
}

std::function<double()> NativeNoteImagePool::clock() const {
  // Read by workers too: the executor's clock is safe from any thread.
  const Clock* source = &executor_.clock();
  // Captures the clock and not the pool, so a deadline may outlive the pool but not the executor.
  return [source] { return std::chrono::duration<double>(source->now(ClockKind::uptime)).count(); };
}

bool NativeNoteImagePool::holds(const Entry& entry) const {
  const auto found = entries_.find(entry.id);
  // Compares the object as well as the id, because tasks and release callbacks can hold an entry
  // after it has left the map.
  return found != entries_.end() && found->second.get() == &entry;
}

bool NativeNoteImagePool::current(const Entry& entry) const {
  // The functions are tested before they are called, since calling an empty std::function throws.
  return holds(entry) && !entry.retired && entry.current && entry.current() && entry.source &&
         entry.source->current && entry.source->current();
}

std::optional<std::string> NativeNoteImagePool::preview(
    const NativeNoteImageLocator& locator, std::shared_ptr<NativeNoteImageSource> source,
    nlohmann::json block, std::function<bool()> currentCheck, Ready ready, Failed failed,
    Revoked revoked) {
  // `failed` runs before preview() returns, so the caller has no entry id yet when it is called.
  if (!currentCheck || !currentCheck() || !source || !source->current || !source->current()) {
    if (failed) failed(NativeNoteImageFailure("SELECTION_CHANGED"));
    return std::nullopt;
  }
  // Back-offs of other notes, revisions or sessions no longer matter.
  std::erase_if(backoffs_, [&](const auto& item) {
    const RetryKey& key = item.first;
    return key.group != source->group || key.locator.meetingID != locator.meetingID ||
           key.locator.kind != locator.kind || key.locator.revision != locator.revision;
  });
  const auto backoff = backoffs_.find(RetryKey{source->group, locator});
  // Retired entries count until they are collected. One ready preview and one copy make 2, so a
  // further preview is refused.
  if ((backoff != backoffs_.end() && now() < backoff->second.next) ||
      entries_.size() + outputOwners_.size() >= jobLimit) {
    if (failed) failed(NativeNoteImageFailure("IMAGE_VALIDATOR_BUSY"));
    return std::nullopt;
  }
  auto entry = std::make_shared<Entry>();
  entry->id = crypto::UUID::random().lowercaseString();
  entry->locator = locator;
  entry->source = std::move(source);
  entry->block = std::move(block);
  entry->current = std::move(currentCheck);
  entry->deadline = NativeNoteImageDeadline{now() + previewSeconds, clock()};
  entry->ready = std::move(ready);
  entry->failed = std::move(failed);
  entry->revoked = std::move(revoked);
  // Entered before the tasks are spawned: current() is false for an entry the map doesn't hold.
  entries_[entry->id] = entry;

  const WeakPtr<NativeNoteImagePool> weak = weakFactory_.weakPtr();
  const std::weak_ptr<Entry> weakEntry = entry;
  // Takes its values as parameters, which are copied into the coroutine frame; captures would die
  // with this lambda when preview() returns.
  auto timeout = [](WeakPtr<NativeNoteImagePool> weak, std::weak_ptr<Entry> weakEntry,
                    Nanoseconds wait) -> Task<void> {
    co_await sleepFor(ClockKind::uptime, wait);
    NativeNoteImagePool* const pool = weak.get();
    const std::shared_ptr<Entry> entry = weakEntry.lock();
    if (!pool || !entry) co_return;
    // Dropped first, so that retire() finds no timer and doesn't cancel the task it is running in.
    entry->timer.reset();
    // Reported before retiring, since a retired entry is no longer current. The cancelled preview
    // then fails in turn, but previewFailed() stays silent for the same reason.
    if (pool->current(*entry) && entry->failed)
      entry->failed(NativeNoteImageFailure("IMAGE_TIMEOUT"));
    pool->retire(entry, kUnavailableReason);
  };
  entry->timer = scope_.spawn(timeout(weak, weakEntry, seconds(entry->deadline.remaining())));
  entry->task = scope_.spawn(runPreview(entry));
  return entry->id;
}

Task<void> NativeNoteImagePool::runPreview(std::shared_ptr<Entry> entry) {
  std::exception_ptr error;
  try {
    NativeNoteImageResponse response =
        co_await entry->source->content(entry->locator, false, entry->deadline);
    // The body goes as soon as it is decoded, whatever happens.
    struct Drop {
      NativeNoteImageResponse& response;
      // Runs when the try block is left, by a throw as well, so the body isn't kept through a
      // failure.
      ~Drop() {
        if (response.body) response.body->retire();
      }
    } drop{response};
    const NativeNoteImageProof proof = NativeNoteImageProof::full(response, entry->locator);
    auto bytes = std::make_shared<const std::string>(response.body->take());
    const NativeNoteImageThumbnail thumbnail = co_await decoder_->decode(
        std::move(bytes), proof.mime, entry->deadline, entry->cancellation);
    const auto checks = [&]() -> Task<void> {
      if (!current(*entry)) throw NativeNoteImageFailure("SELECTION_CHANGED");
      // Tests the deadline itself, as the timeout task may be due but not yet have run.
      if (!(now() < entry->deadline.end)) throw NativeNoteImageFailure("IMAGE_TIMEOUT");
      co_await checkCancellation();
    };
    co_await checks();
    // Asked after decoding, so a change of the image during that time can still be noticed before
    // anything is shown.
    NativeNoteImageResponse probe =
        co_await entry->source->content(entry->locator, true, entry->deadline);
    proof.validateProbe(probe);
    NativeNoteImageDisplay display =
        co_await decoder_->encode(thumbnail, entry->deadline, entry->cancellation);
    co_await checks();
    // Having a token is what marks an entry as ready: acquire(), the revoked callback and the
    // cycle all depend on it. It is set before `ready` is called, which may use it at once.
    entry->token = Binding().nonce();
    entry->proof = proof;
    entry->data = std::make_shared<const std::vector<std::uint8_t>>(std::move(display.bytes));
    // The time limit covers the preparation only; a ready entry stays until something retires it.
    if (entry->timer) {
      entry->timer->cancel();
      entry->timer.reset();
    }
    if (entry->ready)
      entry->ready(NativeNoteImageReady{*entry->token, display.mime, display.width, display.height,
                                        proof.version, thumbnail.image});
    scheduleCycle();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) previewFailed(entry, error);
  // Cleared before collect(), which keeps any entry still marked as running. For an entry that is
  // ready and not retired, collect() does nothing.
  entry->running = false;
  entry->task.reset();
  collect(entry);
}

void NativeNoteImagePool::previewFailed(const std::shared_ptr<Entry>& entry,
                                        std::exception_ptr error) {
  // An entry already retired, or one whose selection has changed, fails without a report.
  if (current(*entry) && entry->failed) entry->failed(NativeNoteImageFailure::classify(error));
  retire(entry, kUnavailableReason);
}

void NativeNoteImagePool::retire(const std::shared_ptr<Entry>& entry, const std::string& reason) {
  if (!holds(*entry)) return;
  // The body runs once per entry; a repeated call only tries to collect it again.
  if (!entry->retired) {
    entry->retired = true;
    entry->cancellation->cancel();
    if (entry->timer) {
      entry->timer->cancel();
      entry->timer.reset();
    }
    if (entry->task) entry->task->cancel();
    if (entry->pollWork) entry->pollWork->retire(entry->id);
    // Drops the pool's own reference. A consumer that acquired the bytes shares ownership and can
    // finish reading them.
    entry->data.reset();
    // An entry that never became ready has no token, and its caller hears through `failed`
    // instead, if at all.
    if (entry->token && entry->revoked) {
      // The callback may re-enter the pool; it runs once.
      Revoked revoked = std::move(entry->revoked);
      entry->revoked = nullptr;
      revoked(reason);
    }
  }
  collect(entry);
}

void NativeNoteImagePool::retire(const std::string& id, const std::string& reason) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // Copied out of the map, because collect() may erase the element that `found` points to.
  const std::shared_ptr<Entry> entry = found->second;
  retire(entry, reason);
}

void NativeNoteImagePool::collect(const std::shared_ptr<Entry>& entry) {
  // A consumer's hold keeps a retired entry in the map, and so keeps its job slot taken until the
  // hold is released.
  if (!holds(*entry) || !entry->retired || entry->running || entry->polling || entry->consumers > 0)
    return;
  entries_.erase(entry->id);
  // With no entries left there is nothing to re-check; the next preview to become ready starts a
  // new cycle.
  if (entries_.empty() && cycle_) {
    cycle_->cancel();
    cycle_.reset();
  }
}

void NativeNoteImagePool::retireAll() {
  // Retiring erases from entries_ and may run callbacks that re-enter the pool, so the loop works
  // on a copy.
  std::vector<std::shared_ptr<Entry>> snapshot;
  for (const auto& [id, entry] : entries_) snapshot.push_back(entry);
  for (const auto& entry : snapshot) retire(entry, kUnavailableReason);
  for (const auto& [id, cancellation] : outputOwners_) cancellation->cancel();
}

void NativeNoteImagePool::release(const std::string& id,
                                  const std::optional<std::string>& expectedToken) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  const std::shared_ptr<Entry> entry = found->second;
  // Keeps a late release meant for an earlier token from ending the entry. An entry without a
  // token doesn't match any expected one.
  if (expectedToken && entry->token != expectedToken) return;
  retire(entry, kUnavailableReason);
}

std::optional<NativeNoteImagePool::Reservation> NativeNoteImagePool::reserveOutput() {
  if (entries_.size() + outputOwners_.size() >= jobLimit) return std::nullopt;
  Reservation reservation{crypto::UUID::random().lowercaseString(),
                          std::make_shared<NativeNoteImageCancellation>()};
  // Held here too, so that retireAll() can cancel an output whose coroutine owns the other
  // reference.
  outputOwners_[reservation.id] = reservation.cancellation;
  return reservation;
}

void NativeNoteImagePool::endOutput(const std::string& id) {
  outputOwners_.erase(id);
}

std::optional<NativeNoteImagePool::Acquired> NativeNoteImagePool::acquire(
    const std::string& token, const std::string& owner) {
  const auto found = entries_.find(owner);
  if (found == entries_.end()) return std::nullopt;
  const std::shared_ptr<Entry> entry = found->second;
  // A token is good only together with its own entry id; an entry that isn't ready has none and is
  // refused.
  if (!current(*entry) || entry->token != token || !entry->data) return std::nullopt;
  ++entry->consumers;
  // Shared by all copies of the release function: if two copies are called, the count still drops
  // by one.
  auto used = std::make_shared<bool>(false);
  const WeakPtr<NativeNoteImagePool> weak = weakFactory_.weakPtr();
  const std::weak_ptr<Entry> weakEntry = entry;
  return Acquired{entry->data, [weak, weakEntry, used] {
                    NativeNoteImagePool* const pool = weak.get();
                    const auto held = weakEntry.lock();
                    if (*used || !pool || !held) return;
                    *used = true;
                    held->consumers = std::max(held->consumers - 1, 0);
                    // The last release of a retired entry is what removes it and frees its slot.
                    pool->collect(held);
                  }};
}

int NativeNoteImagePool::consumers(const std::string& id) const {
  const auto found = entries_.find(id);
  return found == entries_.end() ? 0 : found->second->consumers;
}

void NativeNoteImagePool::reauthorizationFailed(const std::shared_ptr<Entry>& entry,
                                                const std::string& reason) {
  // Decided before retire(), after which the entry is no longer current. An entry the user has
  // already left earns no back-off.
  if (current(*entry)) {
    Backoff& backoff = backoffs_[RetryKey{entry->source->group, entry->locator}];
    // Capped at 6, the last step of the table. A third failure at 50 s sets `next` to 54 s.
    backoff.failures = std::min(backoff.failures + 1, 6);
    backoff.next = now() + backoffDelay(backoff.failures);
  }
  retire(entry, reason);
}

void NativeNoteImagePool::scheduleCycle() {
  if (cycle_) return;
  // Gives each cycle its own number, by which a cycle that was cancelled and replaced can tell
  // that it is stale.
  ++cycleSerial_;
  cycle_ = scope_.spawn(runCycle(cycleSerial_));
}

Task<void> NativeNoteImagePool::runCycle(std::uint64_t serial) {
  co_await sleepFor(ClockKind::uptime, seconds(cycleSeconds));
  // Checked after each wait, so a replaced cycle neither re-checks nor clears the handle of its
  // successor.
  if (cycleSerial_ != serial) co_return;
  co_await reauthorize();
  if (cycleSerial_ != serial) co_return;
  // Cleared before rescheduling, because scheduleCycle() returns at once while a handle is set.
  cycle_.reset();
  const bool live = std::any_of(entries_.begin(), entries_.end(), [](const auto& item) {
    return !item.second->retired && item.second->token.has_value();
  });
  if (live) scheduleCycle();
}

}  // namespace norvale
