#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// The last step of shell command admission: whether the application knows
// `action` and `payload` fits it. Actions owned by a feature's wire are
// decided by that wire alone (local backend, note recovery, note trash, note
// folder, note selection, folder navigation, folder documents, folders, in
// that order); every other action has its own rule here, most of them an
// exact key set with a type, bound or word per key. The set is closed: an
// action no rule names is refused. The folder text-document actions are not
// among them (they come only through their own channel).
//
// Stateless and without effect; callable from any thread.
bool shellPayloadAccepted(std::string_view action, const nlohmann::json& payload);

// Every action the shell validator admits on either channel: the actions of
// the feature wires, the recipes-screen actions, the actions with their own
// rule here, and the folder text-document actions. Built once; any thread.
const std::set<std::string, std::less<>>& shellAdmittedActions();

}  // namespace norvale
