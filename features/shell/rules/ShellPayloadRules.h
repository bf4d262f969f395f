#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// The last step of shell command admission: whether the application knows
// `action` and `payload` fits it, by the payload rule on the action's row of
// ShellActionTable. The set is closed: an action without a row is refused.
//
// Stateless and without effect; callable from any thread.
bool shellPayloadAccepted(std::string_view action, const nlohmann::json& payload);

// Every action the shell validator admits on either channel: the actions
// of ShellActionTable's rows (the folder text-document actions among them).
// Built once; any thread.
const std::set<std::string, std::less<>>& shellAdmittedActions();

}  // namespace norvale
