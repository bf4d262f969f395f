#include "features/notes/document/rules/AuthoritativeNoteLoader.h"

#include <utility>

namespace norvale {

Task<AuthoritativeNoteLoader::Result> AuthoritativeNoteLoader::fetch(
    Load meeting, Load note, std::function<bool()> isCurrent, std::function<bool()> hasDraft) {
  if (!isCurrent()) co_return Superseded{};
  nlohmann::json meetingRecord = co_await meeting();
  if (!isCurrent()) co_return Superseded{};
  nlohmann::json noteRecord = co_await note();
  if (!isCurrent()) co_return Superseded{};
  if (hasDraft()) co_return DraftPreserved{};
  co_return Loaded{std::move(meetingRecord), std::move(noteRecord)};
}

}  // namespace norvale
