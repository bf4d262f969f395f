#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

class NoteDocumentEnvironment;
class NoteDocumentOwner;

// The shell's note recovery notice and its commands: which recovery
// coordinator speaks (save recovery, then input release, then history
// comparison), and where a retry or a "load latest" goes. A "load latest"
// asks the user first and acts only when the same coordinator is still
// installed after the alert.
//
// Main thread. The operation and epoch come from the page and were checked
// by the shell validator; a stale pair matches no notice.
class NoteRecoveryRouting {
 public:
  NoteRecoveryRouting(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  nlohmann::json noteRecoveryProjection();
  void retryNoteSave(const std::string& operation, std::int64_t epoch);
  void retryNoteInputRelease(const std::string& operation, std::int64_t epoch);
  void loadLatestNote(const std::string& operation, std::int64_t epoch);

 private:
  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
};

}  // namespace norvale
