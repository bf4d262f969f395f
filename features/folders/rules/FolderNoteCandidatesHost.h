#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// What the add-notes dialog's candidate list asks of the folders pane it
// belongs to. Main thread only.
class FolderNoteCandidatesHost {
 public:
  virtual ~FolderNoteCandidatesHost() = default;

  // The pane is live, signed in and shown.
  virtual bool active() const = 0;
  // The pane's epoch: a read begun under another one is stale.
  virtual std::int64_t epoch() const = 0;
  // The folder the open dialog is about, if any.
  virtual std::optional<std::string> dialogFolder() const = 0;
  // The open dialog is the one that adds notes.
  virtual bool addingNotes() const = 0;
  // The list changed: the pane publishes its state.
  virtual void publish() = 0;
};

}  // namespace norvale
