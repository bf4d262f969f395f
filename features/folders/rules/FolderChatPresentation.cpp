/*
 * Writes an inline chat slot as JSON, tells whether a mine slot belongs to a given owner, and
 * judges whether a chat state is still empty. The judgement reads loosely typed JSON, so it checks
 * each value's type before using it and answers false instead of throwing.
 */
#include "features/folders/rules/FolderChatPresentation.h"

#include <nlohmann/json.hpp>

namespace norvale {

namespace {

using json = nlohmann::json;

// A key that is absent or not a boolean counts as not true.
bool isTrue(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

json FolderChatPresentation::wire() const {
  return {{"token", token}, {"revision", revision}, {"height", height}, {"mode", modeText(mode)}};
}

const char* FolderChatPresentation::modeText(Mode mode) {
  return mode == Mode::conversation ? "CONVERSATION" : "IDLE";
}

json FolderChatPresentation::identity(std::int64_t contextEpoch,
                                      std::int64_t projectionRevision) const {
  // The folder epoch, token and revision are the slot's own; the other two numbers come from the
  // caller.
  return {{"contextEpoch", contextEpoch},
          {"folderEpoch", epoch},
          {"projectionRevision", projectionRevision},
          {"slotToken", token},
          {"slotRevision", revision}};
}

// A slot with a folder is refused even when all four owner values match.
bool FolderChatPresentation::ownsMine(std::uint64_t otherClient, const std::string& otherLifetime,
                                      const std::string& otherActor,
                                      const std::string& otherWorkspace) const {
  return client == otherClient && lifetime == otherLifetime && actor == otherActor &&
         workspace == otherWorkspace && !folder;
}

bool FolderChatPresentation::isStarter(const json& state) {
  if (!state.is_object()) return false;
  const auto context = state.find("scopeContext");
  if (context == state.end() || !context->is_object()) return false;
  const auto kind = context->find("kind");
  if (kind == context->end() || !kind->is_string()) return false;
  if (*kind != "FOLDER" && *kind != "MINE") return false;
  // These flags may be left out, as absence reads as false. The message list and canStop below
  // must be present.
  if (isTrue(state, "recipeResult") || isTrue(state, "expanded") || isTrue(state, "historyHasMore"))
    return false;
  const auto messages = state.find("messages");
  if (messages == state.end() || !messages->is_array() || !messages->empty()) return false;
  // A state that does not say whether it can stop counts as busy.
  const auto canStop = state.find("canStop");
  return canStop != state.end() && canStop->is_boolean() && !canStop->get<bool>();
}

}  // namespace norvale
