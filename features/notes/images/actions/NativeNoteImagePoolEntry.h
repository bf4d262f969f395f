#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/notes/images/actions/NativeNoteImagePool.h"

namespace norvale {

// One preview request's state, private to the pool and its re-check.
struct NativeNoteImagePool::Entry {
  std::string id;
  NativeNoteImageLocator locator;
  std::shared_ptr<NativeNoteImageSource> source;
  nlohmann::json block;
  std::function<bool()> current;
  Cancellation cancellation = std::make_shared<NativeNoteImageCancellation>();
  NativeNoteImageDeadline deadline;
  Ready ready;
  Failed failed;
  Revoked revoked;
  std::optional<TaskHandle> task;
  std::optional<TaskHandle> timer;
  bool retired = false;
  bool running = true;
  bool polling = false;
  int consumers = 0;
  std::optional<std::string> token;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::optional<NativeNoteImageProof> proof;
  std::shared_ptr<PollWork> pollWork;
};

// The re-check of one group of entries (same source group, meeting and
// kind): its members, those retired since it began, and the running note
// read and probes, which a retirement cancels.
struct NativeNoteImagePool::PollWork {
  std::set<std::string> members;
  std::set<std::string> retired;
  std::optional<TaskHandle> note;
  std::map<std::string, TaskHandle> probes;

  void retire(const std::string& id) {
    retired.insert(id);
    if (auto probe = probes.find(id); probe != probes.end()) probe->second.cancel();
    if (retired == members && note) note->cancel();
  }
};

}  // namespace norvale
