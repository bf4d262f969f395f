#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// One command of the recording panel: the panel state epoch the page held
// when it sent it, the action name in upper snake case, and the payload
// object as parsed. Commands from the page are made only by
// AudioPanelValidator; native code makes its own (the menu's stop) with the
// memberwise form. A plain value; any thread.
struct AudioCommand {
  std::int64_t contextEpoch = 0;
  std::string action;
  nlohmann::json payload = nlohmann::json::object();

  bool operator==(const AudioCommand&) const = default;
};

}  // namespace norvale
