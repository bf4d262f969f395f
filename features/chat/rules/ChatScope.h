#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "features/home/rules/SelectedNoteSet.h"

namespace norvale {

// What a chat is about: one meeting, a frozen selection of notes, one
// folder, the whole workspace or the user's own notes. Equal by kind and
// ids; `key` names the scope within a workspace for resume states and
// bindings. An immutable value.
class ChatScope {
 public:
  enum class Kind { meeting, selected, folder, workspace, mine };

  static ChatScope meeting(std::string meetingID);
  static ChatScope selected(const SelectedNoteSet& notes);
  static ChatScope folder(std::string folderID);
  static ChatScope workspace();
  static ChatScope mine();

  // "MEETINGS", "SELECTED", "FOLDER", "WORKSPACE" or "MINE".
  static std::string_view kindName(Kind kind);

  Kind kind() const { return kind_; }
  // The meeting's or folder's id, the selection's ids in its order, or none.
  const std::vector<std::string>& ids() const { return ids_; }
  // The workspace id, ":", "MEETINGS", "SELECTED", "FOLDER", "WORKSPACE" or
  // "MINE", ":", the ids joined with ",".
  std::string key(std::string_view workspaceID) const;
  // The scope as the service takes it: {"kind", "ids"}, a selection sent as
  // "MEETINGS" with its ids.
  nlohmann::json wire() const;
  // The pane's {"kind", "count"}: "NOTE", "SELECTED", "FOLDER", "WORKSPACE"
  // or "MINE".
  nlohmann::json context() const;
  // Whether a thread's scope object from the service is this scope.
  bool matches(const nlohmann::json& object) const;
  // The status line of a ready chat without a thread.
  std::string readyText() const;

  bool operator==(const ChatScope&) const = default;

 private:
  ChatScope(Kind kind, std::vector<std::string> ids) : kind_(kind), ids_(std::move(ids)) {}

  Kind kind_;
  std::vector<std::string> ids_;
};

}  // namespace norvale
