#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// What the editor reports about one save to whoever started it: the page's
// answer to the commit and the recovery input that follows. A new save
// installs a new one on the editor. Main thread only; each report may
// re-enter the editor and replace the installed host.
class NoteEditorSaveHost {
 public:
  virtual ~NoteEditorSaveHost() = default;

  virtual void saveApplied(std::string editID, std::int64_t revision, std::string session) = 0;
  virtual void saveRejected(std::string editID, std::int64_t revision, std::string session) = 0;
  virtual void saveDeliveryUncertain(std::string editID, std::int64_t revision,
                                     std::string session) = 0;
  virtual void recoveryInputReleased(std::int64_t revision) = 0;
  virtual void recoveryAuthored(std::int64_t revision, bool validated) = 0;
};

}  // namespace norvale
