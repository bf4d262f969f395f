#include "features/meetings/activity/MeetingActivityMetadataWorker.h"

#include <algorithm>
#include <string_view>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/SerialQueue.h"
#include "platform/audio/AudioProcessActivityAccess.h"
#include "platform/audio/MeetingApplications.h"

namespace norvale {

namespace {

std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation
    units += byte >= 0xF0 ? 2 : 1;        // beyond the basic plane: a surrogate pair
  }
  return units;
}

// One reading's checks: cancellation and the deadline around every query,
// and the byte account.
class Budget {
 public:
  Budget(const Clock& clock, const CancellationState* cancellation)
      : clock_(clock), cancellation_(cancellation), start_(clock.now(ClockKind::uptime)) {}

  // What is left of the reading's deadline.
  Nanoseconds remaining() const {
    return MeetingActivityMetadataWorker::deadline - (clock_.now(ClockKind::uptime) - start_);
  }

  void check() const {
    if (cancellation_ && cancellation_->isCancelled()) throw CancellationError();
    const Nanoseconds elapsed = clock_.now(ClockKind::uptime) - start_;
    if (elapsed < Nanoseconds::zero() || elapsed >= MeetingActivityMetadataWorker::deadline)
      throw MeetingActivityMetadataWorker::Unavailable();
  }

  void account(std::size_t bytes) {
    check();
    if (bytes > MeetingActivityMetadataWorker::maxItemBytes ||
        total_ + bytes > MeetingActivityMetadataWorker::maxTotalBytes)
      throw MeetingActivityMetadataWorker::Unavailable();
    total_ += bytes;
  }

  template <class Query>
  auto query(Query&& query) {
    check();
    auto value = query();
    check();
    return value;
  }

 private:
  const Clock& clock_;
  const CancellationState* cancellation_;
  const Nanoseconds start_;
  std::size_t total_ = 0;
};

std::vector<std::uint32_t> idList(Budget& budget, std::vector<std::uint32_t> ids) {
  if (ids.size() > MeetingActivityMetadataWorker::maxListIDs)
    throw MeetingActivityMetadataWorker::Unavailable();
  budget.account(ids.size() * sizeof(std::uint32_t));
  std::sort(ids.begin(), ids.end());
  if (!ids.empty() && ids.front() == 0) throw MeetingActivityMetadataWorker::Unavailable();
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
    throw MeetingActivityMetadataWorker::Unavailable();
  return ids;
}

bool flag(Budget& budget, std::uint32_t value) {
  budget.account(sizeof(std::uint32_t));
  if (value > 1) throw MeetingActivityMetadataWorker::Unavailable();
  return value == 1;
}

struct ReaderState {
  ReaderState(std::shared_ptr<AudioProcessActivityAccess> access, const Clock& clock)
      : worker(std::move(access), clock), queue("meeting-activity", clock) {}
  MeetingActivityMetadataWorker worker;
  SerialQueue queue;  // last: its thread goes before the worker it uses
};

// Where a reader's state goes once its last holder lets go of it. Ending
// the state joins its reading thread, which may still be inside a reading
// a stalled sound server holds up; that wait must never fall on the thread
// that let go, the main thread, whose every frame it would freeze. One
// thread for the whole process, never ended: at exit it is simply dropped.
SerialQueue& retirement() {
  static SerialQueue* const queue = new SerialQueue("meeting-activity-retirement");
  return *queue;
}

std::shared_ptr<ReaderState> makeReaderState(std::shared_ptr<AudioProcessActivityAccess> access,
                                             const Clock& clock) {
  return std::shared_ptr<ReaderState>(
      new ReaderState(std::move(access), clock),
      [](ReaderState* state) { retirement().post([state] { delete state; }); });
}

Task<MeetingActivityRead> readOnQueue(std::shared_ptr<ReaderState> state) {
  co_return co_await CompletionAwaiter<MeetingActivityRead>(
      [state](Completion<MeetingActivityRead> completion, const TaskContext&) {
        auto cancellation = std::make_shared<CancellationState>();
        // The queue goes first and waits for its running job, so the worker
        // outlives every job; the state itself is ended on the retirement
        // thread, whoever lets go of it last.
        MeetingActivityMetadataWorker* worker = &state->worker;
        state->queue.post([worker, completion, cancellation] {
          try {
            completion.resolve(worker->read(cancellation.get()));
          } catch (...) {
            completion.reject(std::current_exception());
          }
        });
        return std::function<void()>([completion, cancellation] {
          cancellation->cancel();
          completion.reject(std::make_exception_ptr(CancellationError()));
        });
      });
}

}  // namespace

MeetingActivityMetadataWorker::Reader MeetingActivityMetadataWorker::makeMetadataReader(
    std::shared_ptr<AudioProcessActivityAccess> access, const Clock& clock) {
  auto state = makeReaderState(std::move(access), clock);
  return [state] { return readOnQueue(state); };
}

MeetingActivityMetadataWorker::MeetingActivityMetadataWorker(
    std::shared_ptr<AudioProcessActivityAccess> access, const Clock& clock)
    : access_(std::move(access)), clock_(clock) {}

MeetingActivityRead MeetingActivityMetadataWorker::read(const CancellationState* cancellation) {
  Budget budget(clock_, cancellation);
  AudioProcessActivityAccess& access = *access_;
  MeetingActivityRead reading;
  const std::vector<std::uint32_t> objects =
      idList(budget, budget.query([&] { return access.processObjects(budget.remaining()); }));
  for (std::uint32_t object : objects) {
    std::string bundle = budget.query([&] { return access.bundleIdentifier(object); });
    const std::size_t units = utf16Units(bundle);
    if (units > maxBundleUnits) throw Unavailable();
    budget.account(2 * units);
    if (bundle == MeetingApplications::ownIdentifier) continue;

    const bool input = flag(budget, budget.query([&] { return access.isRunningInput(object); }));
    const bool output = flag(budget, budget.query([&] { return access.isRunningOutput(object); }));
    if (!meetingActivitySource(bundle)) {
      reading.unrecognizedInputActive = reading.unrecognizedInputActive || input;
      continue;
    }
    const std::int64_t pid = budget.query([&] { return access.processID(object); });
    budget.account(sizeof(std::int32_t));
    if (pid < 1 || pid > 2'147'483'647) throw Unavailable();
    MeetingActivityProcessSample sample;
    sample.object = object;
    sample.pid = static_cast<std::uint32_t>(pid);
    sample.bundle = std::move(bundle);
    sample.input = input;
    sample.output = output;
    sample.inputDevices = idList(budget, budget.query([&] { return access.inputDevices(object); }));
    sample.outputDevices =
        idList(budget, budget.query([&] { return access.outputDevices(object); }));
    reading.processes.push_back(std::move(sample));
  }
  budget.check();
  return reading;
}

}  // namespace norvale
