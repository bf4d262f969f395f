#pragma once

#include <exception>
#include <functional>

namespace norvale {

class APIClient;

// What making and opening a meeting's note through the ordinary note entry
// came to, as the meeting activity acts on it.
struct MeetingNoteEntry {
  enum class Kind {
    // Another entry (or a kept draft) took its place.
    superseded,
    failed,
    // Opened, but nothing says which note it was.
    unreceipted,
    ready,
  };
  // Why a failed entry failed, for what the user is told.
  enum class Failure { rejected, loadRejected, createUnknown, loadFailed };

  Kind kind = Kind::failed;
  Failure failure = Failure::loadFailed;
  // The service's refusal of a rejected or load-rejected entry; may be null.
  std::exception_ptr error;
  // Ready: the note entered is still the open, current note for `client`.
  std::function<bool(const APIClient& client)> stillEntered;
};

}  // namespace norvale
