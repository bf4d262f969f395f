#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The inline chat slot of a folder chat, or of the own-notes ("mine") chat
// when it has no folder: who it was made for (client serial, session
// lifetime, user, workspace, folder and its epoch), the key its
// conversation is kept under, and the slot's revision, height and mode as
// the shell page draws them. A plain value; main thread.
struct FolderChatPresentation {
  // What the slot holds: a chat with nothing in it yet, or a conversation.
  enum class Mode { idle, conversation };

  std::string token;
  std::uint64_t client = 0;
  std::string lifetime;
  std::string actor;
  std::string workspace;
  std::optional<std::string> folder;
  std::int64_t epoch = 0;
  std::string cacheKey;
  std::int64_t revision = 1;
  double height = 0;
  Mode mode = Mode::idle;

  // {"token", "revision", "height", "mode"}
  nlohmann::json wire() const;
  // The mode as the shell page names it.
  static const char* modeText(Mode mode);
  // {"contextEpoch", "folderEpoch", "projectionRevision", "slotToken",
  // "slotRevision"}
  nlohmann::json identity(std::int64_t contextEpoch, std::int64_t projectionRevision) const;
  // The mine chat's slot of that client, lifetime, user and workspace.
  bool ownsMine(std::uint64_t client, const std::string& lifetime, const std::string& actor,
                const std::string& workspace) const;
  // A folder or mine chat state with nothing in it yet: no thread, no
  // result, not expanded, nothing to stop.
  static bool isStarter(const nlohmann::json& state);
};

}  // namespace norvale
