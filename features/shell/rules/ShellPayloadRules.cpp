/*
 * Reads every answer off the action table's rows, so adding a row there changes both the payload
 * check and the set of names.
 */
#include "features/shell/rules/ShellPayloadRules.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

bool shellPayloadAccepted(std::string_view action, const nlohmann::json& payload) {
  // Row rules expect an object already, so an array or null stops here.
  if (!payload.is_object()) return false;
  const ShellActionRow* row = ShellActionTable::find(action);
  return row != nullptr && row->admits(action, payload);
}

const std::set<std::string, std::less<>>& shellAdmittedActions() {
  static const std::set<std::string, std::less<>> admitted = [] {
    std::set<std::string, std::less<>> all;
    for (const ShellActionRow& row : ShellActionTable::rows()) all.emplace(row.action);
    return all;
  }();
  return admitted;
}

}  // namespace norvale
