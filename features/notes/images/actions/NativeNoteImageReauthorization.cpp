/*
 * Re-checks previews that hold a token against the service. reauthorize retires entries that are
 * no longer current, groups the rest and awaits the groups one after another. For each group,
 * reauthorizeGroup reads the note once, compares every member's revision and block with it and
 * then probes the image, while a timer bounds the whole. The shared PollWork lets a retirement
 * cancel the read or probe under way, and is detached from the members at the end.
 */
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/Sleep.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"
#include "features/notes/images/actions/NativeNoteImagePoolEntry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Integrity, storage and time-outs are told as they are; everything else
// (a moved selection, a note no longer on screen, a refusal) reads as the
// image being unavailable.
std::string reasonOf(std::exception_ptr error) {
  const std::string code = NativeNoteImageFailure::classify(error).code();
  if (code == "IMAGE_INTEGRITY_FAILED" || code == "IMAGE_STORAGE_UNAVAILABLE" ||
      code == "IMAGE_TIMEOUT")
    return code;
  return NativeNoteImagePool::kUnavailableReason;
}

// Runs `work` as a task of its own in `scope` (so that a retirement can
// cancel it through `handle`) and awaits its result.
template <class T>
Task<T> separately(TaskScope& scope, Task<T> work, std::function<void(TaskHandle)> started) {
  // Shared, so that both the starting lambda and the spawned coroutine keep the task alive.
  auto shared = std::make_shared<Task<T>>(std::move(work));
  co_return co_await CompletionAwaiter<T>(
      [&scope, shared, started](Completion<T> completion, const TaskContext&) {
        // Takes the task and completion as parameters, which are copied into the coroutine's
        // frame; captures would live in the closure, which is gone once the enclosing lambda
        // returns.
        auto run = [](std::shared_ptr<Task<T>> work, Completion<T> completion) -> Task<void> {
          try {
            completion.resolve(co_await std::move(*work));
          } catch (...) {
            completion.reject(std::current_exception());
          }
        };
        TaskHandle handle = scope.spawn(run(shared, completion));
        started(handle);
        return std::function<void()>([handle] { handle.cancel(); });
      });
}

// The block of `note` whose id is `blockID`: the first element of "blocks"
// holding a "block" object with that id. None when the note is not shaped
// as expected or holds no such block.
const json* blockOf(const json& note, const std::string& blockID) {
  const json* blocks = member(note, "blocks");
  if (blocks == nullptr || !blocks->is_array()) return nullptr;
  // Checked ahead of the search, so one element that is not an object voids the note even if the
  // wanted block stands before it. An object without a "block" is merely skipped.
  for (const json& element : *blocks)
    if (!element.is_object()) return nullptr;
  for (const json& element : *blocks) {
    const json* block = member(element, "block");
    if (block == nullptr || !block->is_object()) continue;
    const std::string* id = stringAt(*block, "id");
    if (id != nullptr && *id == blockID) return block;
  }
  return nullptr;
}

}  // namespace

Task<void> NativeNoteImagePool::reauthorize() {
  std::vector<std::shared_ptr<Entry>> snapshot;
  // Walks a copy, so that retiring an entry cannot disturb an iteration over entries_.
  for (const auto& [id, entry] : entries_) snapshot.push_back(entry);
  for (const auto& entry : snapshot)
    if (!current(*entry)) retire(entry, kUnavailableReason);

  // One note read per source group, meeting and kind.
  std::map<std::string, std::vector<std::shared_ptr<Entry>>> groups;
  std::vector<std::string> order;
  for (const auto& [id, entry] : entries_) {
    if (entry->retired || !entry->token) continue;
    const std::string key =
        entry->source->group + "|" + entry->locator.meetingID + "|" + entry->locator.kind;
    // Must come before the next line, whose operator[] creates the group. `order` keeps the groups
    // in the order they were first met.
    if (!groups.contains(key)) order.push_back(key);
    groups[key].push_back(entry);
  }
  for (const std::string& key : order) co_await reauthorizeGroup(std::move(groups[key]));
}

Task<void> NativeNoteImagePool::reauthorizeGroup(std::vector<std::shared_ptr<Entry>> members) {
  auto work = std::make_shared<PollWork>();
  // PollWork cancels the note read once `retired` equals `members`, so the set has to be complete
  // before the read starts.
  for (const auto& member : members) {
    work->members.insert(member->id);
    member->polling = true;
    member->pollWork = work;
  }
  // One budget for the note read and all probes together, counted from this group's own start.
  const NativeNoteImageDeadline deadline{now() + groupSeconds, clock()};

  // After the budget, every member still current is given up.
  auto timeout = [](NativeNoteImagePool* pool, std::vector<std::shared_ptr<Entry>> members,
                    Nanoseconds wait) -> Task<void> {
    co_await sleepFor(ClockKind::uptime, wait);
    for (const auto& member : members)
      if (pool->current(*member)) pool->reauthorizationFailed(member, "IMAGE_TIMEOUT");
  };
  const TaskHandle timer = scope_.spawn(timeout(
      this, members,
      std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(groupSeconds))));

  std::exception_ptr groupError;
  const std::shared_ptr<Entry> first = members.front();
  json note;
  // The first member's source and locator stand for the group. If it is no longer current, no read
  // is made and the whole group fails.
  if (!current(*first)) {
    groupError = std::make_exception_ptr(NativeNoteImageFailure("SELECTION_CHANGED"));
  } else {
    try {
      note = co_await separately(scope_, first->source->selectedNote(first->locator, deadline),
                                 [work](TaskHandle handle) { work->note = handle; });
    } catch (...) {
      groupError = std::current_exception();
    }
    // The read is over, so a later retirement should find no handle to cancel.
    work->note.reset();
  }

  for (std::size_t index = 0; !groupError && index < members.size(); ++index) {
    const std::shared_ptr<Entry>& entry = members[index];
    // Asked anew for each member, since the selection may have moved during the awaits before it.
    bool passes = current(*entry) && entry->proof.has_value();
    if (passes) {
      const std::optional<std::int64_t> revision =
          integer(member(note, "revision"), 0, kMaxSafeInteger);
      const json* block = blockOf(note, entry->locator.blockID);
      passes = revision && *revision == entry->locator.revision && block != nullptr;
      if (passes) {
        try {
          // Canonical form ignores key order: {"id":..,"kind":..} equals {"kind":..,"id":..}. A
          // throw here counts as a group error and ends the loop.
          passes = canonicalJSONData(*block) == canonicalJSONData(entry->block);
        } catch (...) {
          groupError = std::current_exception();
          break;
        }
      }
    }
    if (!passes) {
      reauthorizationFailed(entry, kUnavailableReason);
      continue;
    }
    // Copied before the await, because the entry can be retired while its probe is out.
    const NativeNoteImageProof proof = *entry->proof;
    const std::string id = entry->id;
    std::exception_ptr probeError;
    try {
      NativeNoteImageResponse probe =
          co_await separately(scope_, entry->source->content(entry->locator, true, deadline),
                              [work, id](TaskHandle handle) { work->probes[id] = handle; });
      work->probes.erase(id);
      proof.validateProbe(probe);
    } catch (...) {
      probeError = std::current_exception();
    }
    // Covers the path where the probe threw; after a normal answer the key is already gone and
    // this does nothing.
    work->probes.erase(id);
    if (!probeError) {
      // Checked again after the await. A pass forgets earlier failures of this image, so its
      // back-off does not go on growing.
      if (current(*entry))
        backoffs_.erase(RetryKey{entry->source->group, entry->locator});
      else
        retire(entry, kUnavailableReason);
    } else if (current(*entry)) {
      reauthorizationFailed(entry, reasonOf(probeError));
    }
  }
  // Reaches every member, including any that passed before the error arose.
  if (groupError) {
    const std::string reason = reasonOf(groupError);
    for (const auto& member : members) reauthorizationFailed(member, reason);
  }
  // Stopped before the members are detached, so the time-out cannot strike a group that has
  // finished.
  timer.cancel();
  for (const auto& member : members) {
    member->pollWork.reset();
    member->polling = false;
    collect(member);
  }
}

}  // namespace norvale
