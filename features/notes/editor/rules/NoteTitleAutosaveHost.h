#pragma once

#include <cstdint>
#include <string>

#include "base/async/Task.h"
#include "features/notes/editor/rules/NoteTitleAutosave.h"

namespace norvale {

class HTTPFailure;

// What a title autosave needs of the note it edits: the service's title and
// the note screen that shows it. The note title glue implements it; the
// autosave owns it and calls it on the main thread. Its calls may re-enter
// the autosave but never destroy it.
class NoteTitleAutosaveHost {
 public:
  virtual ~NoteTitleAutosaveHost() = default;

  // The note is still the one the autosave was made for.
  virtual bool current() const = 0;
  // Saves `text` over the title of `version` with the idempotency key `key`;
  // the title the service holds afterwards.
  virtual Task<NoteTitleAutosave::Title> write(std::string text, std::int64_t version,
                                               std::string key) = 0;
  // Re-reads the title after a version race.
  virtual Task<NoteTitleAutosave::Title> latest() = 0;
  // A write was saved.
  virtual void didSave() = 0;
  // The projection may have changed.
  virtual void didChange() = 0;
  // The service denied the note; the autosave has retired itself.
  virtual void didDeny(const HTTPFailure& failure) = 0;
};

}  // namespace norvale
