#include "features/chat/rules/ChatScope.h"

#include <utility>

namespace norvale {

std::string_view ChatScope::kindName(Kind kind) {
  switch (kind) {
    case ChatScope::Kind::meeting:
      return "MEETINGS";
    case ChatScope::Kind::selected:
      return "SELECTED";
    case ChatScope::Kind::folder:
      return "FOLDER";
    case ChatScope::Kind::workspace:
      return "WORKSPACE";
    case ChatScope::Kind::mine:
      return "MINE";
  }
  return "";
}

ChatScope ChatScope::meeting(std::string meetingID) {
  return ChatScope(Kind::meeting, {std::move(meetingID)});
}

ChatScope ChatScope::selected(const SelectedNoteSet& notes) {
  return ChatScope(Kind::selected, notes.ids());
}

ChatScope ChatScope::folder(std::string folderID) {
  return ChatScope(Kind::folder, {std::move(folderID)});
}

ChatScope ChatScope::workspace() {
  return ChatScope(Kind::workspace, {});
}

ChatScope ChatScope::mine() {
  return ChatScope(Kind::mine, {});
}

std::string ChatScope::key(std::string_view workspaceID) const {
  std::string key(workspaceID);
  key += ':';
  key += kindName(kind_);
  key += ':';
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (i > 0) key += ',';
    key += ids_[i];
  }
  return key;
}

}  // namespace norvale
