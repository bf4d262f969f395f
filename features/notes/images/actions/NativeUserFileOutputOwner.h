#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/session/images/NativeNoteImageCancellation.h"
#include "features/session/images/NativeNoteImageDeadline.h"

namespace norvale {

class SerialQueue;

// Prepares one chosen file and publishes one set of bytes to it, all file
// work on a worker of its own, one step at a time. Fresh → prepared →
// finished (published, failed or finished by its holder); finishing drops
// the destination, which removes a temporary file left behind. Awaited on
// the main thread.
class NativeUserFileOutputOwner {
 public:
  NativeUserFileOutputOwner();
  ~NativeUserFileOutputOwner();
  NativeUserFileOutputOwner(const NativeUserFileOutputOwner&) = delete;
  NativeUserFileOutputOwner& operator=(const NativeUserFileOutputOwner&) = delete;

  // Opens the destination at `path`. The chosen folder is resolved once
  // here (a folder reached through a link is the folder the user saw); from
  // then on nothing is followed. A second prepare, or one after finishing:
  // "IMAGE_OUTPUT_UNCONFIRMED".
  Task<void> prepare(std::string path);
  // Writes `data` crash-safely, checking `cancellation` against `deadline`
  // before every write; publishes at most once.
  Task<void> publish(std::shared_ptr<const std::vector<std::uint8_t>> data,
                     std::shared_ptr<NativeNoteImageCancellation> cancellation,
                     NativeNoteImageDeadline deadline);
  // Marks it finished and drops the destination; never fails.
  Task<void> finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<SerialQueue> worker_;
};

}  // namespace norvale
