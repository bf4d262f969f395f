#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "features/notes/images/authoring/NoteImageStagingIO.h"

namespace norvale {

class Executor;
class NoteImageStagingKeys;

// The staging store of one installation, run on a worker: the store is
// opened on the first operation (enrolling the location for a new image,
// verifying it otherwise) and kept; a failed opening is tried again next
// time. Each operation fixes a 15-second deadline on the uptime clock once
// the store is open and hands the store an owner check of the caller's
// cancellation against it. A write whose cleanup the store could not confirm
// is a durability failure.
//
// One worker per installation base, shared by every disk object made for
// it: the store's process-wide lock is taken without waiting, so two
// objects working at once would fail each other. Jobs keep the disk's state
// alive; destroying the object while one runs is safe.
class NoteImageStagingDisk final : public NoteImageStagingIO {
 public:
  struct Environment {
    std::filesystem::path installation;
    // The folder the installation base must lie inside.
    std::filesystem::path anchor;
    std::shared_ptr<NoteImageStagingKeys> keys;
    // Monotonic seconds, callable from the worker.
    std::function<double()> uptime;
    // Wall-clock milliseconds since 1970, callable from the worker.
    std::function<std::int64_t()> wallMilliseconds;
  };

  NoteImageStagingDisk(Environment environment, std::shared_ptr<Executor> worker);
  ~NoteImageStagingDisk() override;

  Task<NoteImageStagingRecord> initial(Make make, std::set<std::string> kept,
                                       Cancellation cancellation) override;
  Task<NoteImageStagingRecord> advance(NoteImageStagingRecord record, Change change,
                                       Cancellation cancellation) override;
  Task<void> replace(NoteImageStagingRecord record, NoteImageStagingRecord previous,
                     Cancellation cancellation) override;
  Task<std::vector<NoteImageStagingRecord>> records(NoteImageStagingScope scope,
                                                    std::set<std::string> kept,
                                                    Cancellation cancellation) override;
  Task<void> retireCommitted(NoteImageStagingRecord record, Cancellation cancellation) override;
  Task<std::string> uploadData(NoteImageStagingRecord record, Cancellation cancellation) override;
  Task<std::vector<std::uint8_t>> readImport(std::filesystem::path file,
                                             Cancellation cancellation) override;

 private:
  struct State;

  template <class T>
  Task<T> onWorker(std::function<T(State&)> work);

  std::shared_ptr<State> state_;
  std::shared_ptr<Executor> worker_;
};

}  // namespace norvale
