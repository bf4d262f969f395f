#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"

namespace norvale {

class NativeNoteImageCancellation;

// The staging disk of one installation as image authoring uses it: every
// operation runs off the main thread, one at a time, under the caller's
// cancellation and a 15-second deadline (NativeNoteImageFailure
// "SELECTION_CHANGED" and "IMAGE_TIMEOUT"); staging failures pass on.
// Callers await on the main thread and check their own currency after.
class NoteImageStagingIO {
 public:
  using Cancellation = std::shared_ptr<const NativeNoteImageCancellation>;

  virtual ~NoteImageStagingIO() = default;

  // Makes the first record of a new image on the worker (`make` validates
  // the bytes and encodes up to 20 MiB: too slow for the main thread) and
  // durably stores it, which it gives. Records that can no longer be worked
  // on are retired first, all but those in `kept`. The failure of `make`
  // passes on and nothing is written.
  using Make = std::function<NoteImageStagingRecord()>;
  virtual Task<NoteImageStagingRecord> initial(Make make, std::set<std::string> kept,
                                               Cancellation cancellation) = 0;
  // Applies `change` to a copy of `record` on the worker (a change
  // revalidates the whole record: Base64, SHA-256 and canonical size of up
  // to 20 MiB, too slow for the main thread), then durably replaces
  // `record` by the result, which it gives. The change's failure passes on
  // and nothing is written.
  using Change = std::function<void(NoteImageStagingRecord&)>;
  virtual Task<NoteImageStagingRecord> advance(NoteImageStagingRecord record, Change change,
                                               Cancellation cancellation) = 0;
  // Durably replaces `previous` by its successor `record`.
  virtual Task<void> replace(NoteImageStagingRecord record, NoteImageStagingRecord previous,
                             Cancellation cancellation) = 0;
  // The records stored for the scope's note (none, and nothing created,
  // when nothing was ever staged), after retiring what can no longer be
  // worked on, all but those in `kept`.
  virtual Task<std::vector<NoteImageStagingRecord>> records(NoteImageStagingScope scope,
                                                            std::set<std::string> kept,
                                                            Cancellation cancellation) = 0;
  virtual Task<void> retireCommitted(NoteImageStagingRecord record, Cancellation cancellation) = 0;
  // The staged image's bytes as the upload sends them, decoded on the worker.
  virtual Task<std::string> uploadData(NoteImageStagingRecord record,
                                       Cancellation cancellation) = 0;
  // A dropped file's bytes: a regular local file of 1 ... 20 MiB, opened
  // without following links, unchanged while read. "IMAGE_CONTENT_UNAVAILABLE"
  // for anything else, `size` for its length, `stale` for a change.
  virtual Task<std::vector<std::uint8_t>> readImport(std::filesystem::path file,
                                                     Cancellation cancellation) = 0;
};

}  // namespace norvale
