#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class NoteTitleAutosaveHost;

// The title autosave of one open note, as the note title glue drives it: it
// takes the shell's title edits, saves them after a short debounce (or at
// once on a flush) through its host's `write`, reloads through `latest`
// after a version conflict and retires itself on a denial. The
// implementation and its factory come with the editor; without one no note
// offers title editing. Main thread; its host may re-enter it.
class NoteTitleAutosave {
 public:
  struct Title {
    std::string text;
    std::int64_t version = 0;
    bool operator==(const Title&) const = default;
  };
  // Makes the autosave that owns `host`.
  using Factory = std::function<std::unique_ptr<NoteTitleAutosave>(
      std::string token, Title confirmed, Title base, std::unique_ptr<NoteTitleAutosaveHost> host)>;

  virtual ~NoteTitleAutosave() = default;

  virtual const std::string& token() const = 0;
  virtual bool retired() const = 0;
  // Asks the host's `current`.
  virtual bool isCurrent() const = 0;
  virtual bool hasDraft() const = 0;
  virtual bool saving() const = 0;
  // Returns when no save runs.
  virtual Task<void> waitForSave() = 0;
  // Starts a save of the draft now (when there is one to save).
  virtual void start() = 0;
  // Drops the timer, the save, the draft, the attempt, the message and the
  // write holds for good.
  virtual void retire() = 0;
  // A title the service confirmed; older versions are ignored.
  virtual void observe(const Title& title) = 0;
  // {"token", "title", "revision", "version", "message"}.
  virtual nlohmann::json projection() const = 0;
  virtual void receive(std::string title, std::int64_t revision, std::int64_t version,
                       bool flush) = 0;
  // Holds writes back (waiting for a save that is running) until the
  // returned release is called; releasing twice counts once.
  virtual Task<std::function<void()>> suspendWrites() = 0;
};

}  // namespace norvale
