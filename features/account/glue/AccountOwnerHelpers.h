#pragma once

#include <memory>
#include <optional>

#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/session/client/APIClient.h"

// Helpers the account owner's flows share.
namespace norvale::accountowner {

inline constexpr char kConfigurationMissing[] =
    "接続先の設定がありません。アプリの配布元に確認してください。";

// The launch configuration asks for personal discovery of the workspace.
inline bool personalDiscovery(const std::optional<NativeLaunchConfiguration>& configuration) {
  return configuration && configuration->workspaceMode() ==
                              NativeLaunchConfiguration::WorkspaceMode::personalDiscovery;
}

// Closes the client without telling anyone of its last state change.
inline void closeClient(const std::shared_ptr<APIClient>& client) {
  client->native().setOnState({});
  client->close();
}

}  // namespace norvale::accountowner
