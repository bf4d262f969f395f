/*
 * Builds a chat scope through one factory per kind and turns it into the texts and JSON that stand
 * for it. kindName feeds key and wire, while context has names of its own, so a meeting is
 * MEETINGS in a key and NOTE for the pane. matches goes the other way and compares a JSON object
 * with what wire would give.
 */
#include "features/chat/rules/ChatScope.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/BridgeValues.h"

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
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a kind is added without a name.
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

// Because the name comes from kindName and not from wire, a selection of one note and the meeting
// with the same id get different keys, although wire gives both the same object. With no ids the
// key ends in the colon, as in w:MINE:.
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

nlohmann::json ChatScope::wire() const {
  const std::string_view kind = kind_ == Kind::selected ? "MEETINGS" : kindName(kind_);
  return {{"kind", std::string(kind)}, {"ids", ids_}};
}

nlohmann::json ChatScope::context() const {
  switch (kind_) {
    case Kind::meeting:
      return {{"kind", "NOTE"}, {"count", 1}};
    case Kind::selected:
      return {{"kind", "SELECTED"}, {"count", ids_.size()}};
    case Kind::folder:
      return {{"kind", "FOLDER"}, {"count", 1}};
    case Kind::workspace:
      return {{"kind", "WORKSPACE"}, {"count", 0}};
    case Kind::mine:
      return {{"kind", "MINE"}, {"count", 0}};
  }
  return nlohmann::json::object();
}

bool ChatScope::matches(const nlohmann::json& object) const {
  // Has to pass first: object is const, and indexing a const json object needs the key to exist.
  if (!keys(object, {"kind", "ids"})) return false;
  const std::string* kind = stringAt(object, "kind");
  if (kind == nullptr || *kind != wire()["kind"].get<std::string>()) return false;
  const nlohmann::json& list = object["ids"];
  if (!list.is_array()) return false;
  std::vector<std::string> ids;
  for (const auto& id : list) {
    if (!id.is_string()) return false;
    ids.push_back(id.get<std::string>());
  }
  switch (kind_) {
    case Kind::selected: {
      // make puts the received ids into the set's own order, so [b, a] matches a selection held as
      // [a, b]. Ids that make no set are no match.
      const auto set = SelectedNoteSet::make(ids);
      return set && set->ids() == ids_;
    }
    case Kind::workspace:
    case Kind::mine:
      return ids.empty();
    case Kind::meeting:
    case Kind::folder:
      return ids == ids_;
  }
  return false;
}

std::string ChatScope::readyText() const {
  switch (kind_) {
    case Kind::meeting:
      return "このノートについて質問できます。";
    case Kind::selected:
      return "選択した" + std::to_string(ids_.size()) + "件のノートについて質問できます。";
    case Kind::folder:
      return "このフォルダーの現在の内容について質問できます。";
    case Kind::workspace:
      return "チャット開始時点で閲覧できるノート全体に質問できます。後から追加したノートは新しい会"
             "話で参照します。";
    case Kind::mine:
      return "自分のノートを参照してチャットします。";
  }
  return "";
}

}  // namespace norvale
