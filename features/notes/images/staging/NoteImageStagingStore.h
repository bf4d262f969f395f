#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/notes/images/staging/NoteImageContentPrint.h"
#include "features/notes/images/staging/NoteImageFileIdentity.h"
#include "features/notes/images/staging/NoteImageStagingDurableResult.h"
#include "features/notes/images/staging/NoteImageStagingInventory.h"
#include "features/notes/images/staging/NoteImageStagingKey.h"

namespace norvale {

class NoteImageHeldDirectory;
class NoteImageStagingKeys;
class NoteImageStagingLocation;
class NoteImageStagingRecord;
class NoteImageStagingScope;

// Keeps one sealed staging record per image being added to a note, as one
// file under account/workspace/note hash directories of the staging root,
// so every step of adding the image survives a crash.
//
// Every operation is one section under two locks taken without waiting (one
// for the whole process, an exclusive flock on the staging root across
// processes; a busy lock is `durability`) on a freshly opened held root, with
// a 15-second deadline and the caller's ownership test at every check point.
// A save writes an exclusive temporary file, syncs it, publishes it by an
// exclusive rename (new) or an exchange of the two names (replacement), syncs
// the directory, reads the result back and only then removes the old copy.
//
// The quota lets an account hold two images at a time and a leftover
// temporary file quarantines it; sweep() retires what can no longer be
// worked on so neither stops image import for good.
//
// Failures are NoteImageStagingFailure; the owner test's, the fault hook's
// and the record's pass on unchanged. Blocks on file I/O: run it off the
// main thread, one caller at a time.
class NoteImageStagingStore {
 public:
  enum class FaultStage {
    beforeTemp,
    afterTempSync,
    beforePublish,
    afterPublish,
    beforeParentSync,
    afterParentSync,
    beforeCleanup,
  };

  // Monotonic seconds.
  using Clock = std::function<double()>;
  using Fault = std::function<void(FaultStage)>;
  // Throws when the caller no longer owns the work.
  using Owner = std::function<void()>;
  // Intents the caller is still working on: a sweep leaves their records alone.
  using Kept = std::function<bool(const std::string& intent)>;

  // What a sweep removed.
  struct SweepResult {
    int records = 0;
    int temporaries = 0;
  };

  NoteImageStagingStore(std::shared_ptr<NoteImageStagingLocation> location,
                        std::shared_ptr<NoteImageStagingKeys> keys,
                        NoteImageStagingRandom random = &NoteImageStagingKey::systemRandom,
                        Clock clock = nullptr, Fault fault = nullptr);
  ~NoteImageStagingStore();

  // The first record of an image the user added; `stale` unless it is an
  // explicit import of a record in "DURABLE_READY".
  NoteImageStagingDurableResult createInitial(const NoteImageStagingRecord& record,
                                              bool explicitHumanImport, const Owner& owner);
  // Replaces `previous` (as stored) with its permitted successor `record`.
  NoteImageStagingDurableResult replace(const NoteImageStagingRecord& record,
                                        const NoteImageStagingRecord& previous, const Owner& owner);
  // The intents stored for the scope's note, sorted.
  std::vector<std::string> currentIntents(const NoteImageStagingScope& scope, const Owner& owner);
  NoteImageStagingRecord load(const NoteImageStagingScope& scope, const std::string& intent,
                              const Owner& owner);
  // Removes a committed record whose stored copy equals it.
  void retireCommitted(const NoteImageStagingRecord& record, const Owner& owner);
  NoteImageStagingInventory inspect(const NoteImageStagingScope& scope, const Owner& owner);
  // Under both locks, in the scope's account: removes temporary files left
  // by an interrupted save; in the scope's note, records that are expired
  // at `nowMilliseconds` (wall clock) or finished (committed, rejected,
  // discarded) and not `kept`; in the account's other notes, records not
  // written for longer than a record lives (so expired whatever they hold).
  SweepResult sweep(const NoteImageStagingScope& scope, std::int64_t nowMilliseconds,
                    const Kept& kept, const Owner& owner);

 private:
  struct Entry;
  class Section;

  NoteImageStagingDurableResult save(const NoteImageStagingRecord& record,
                                     const NoteImageStagingRecord* previous, bool create,
                                     const Owner& owner);
  template <class Body>
  auto locked(const Owner& owner, Body&& body);

  void fault(FaultStage stage) const;

  // What this store last published for an intent: the envelope's print and
  // nonce and the record sealed in it. A file with that print holds that
  // record, so a replacement need not open 37 MB again to compare it.
  struct Published {
    NoteImageContentPrint::Value print;
    std::string nonce;
    std::shared_ptr<const NoteImageStagingRecord> record;
  };
  std::map<std::string, Published> published_;
  std::shared_ptr<NoteImageStagingLocation> location_;
  std::shared_ptr<NoteImageStagingKeys> keys_;
  NoteImageStagingRandom random_;
  Clock clock_;
  Fault fault_;
};

}  // namespace norvale
