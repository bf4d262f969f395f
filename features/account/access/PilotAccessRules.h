#pragma once

#include <cstddef>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/account/access/PilotAccount.h"
#include "platform/ui/PilotManagementContent.h"

namespace norvale {

// The operator window's rules: the list page, the command body, the failure
// text and the controls' state. Pure.
struct PilotAccessRules {
  static constexpr std::size_t kPageSize = 100;

  // None unless "users" is a list of at most 100 valid user objects.
  static std::optional<std::vector<PilotAccount>> page(const nlohmann::json& reply);
  static nlohmann::json commandBody(std::string_view action, const PilotAccount& account);
  static std::string pilotFailure(std::exception_ptr error, std::string_view action);
  static PilotManagementContent render(bool busy, const std::vector<PilotAccount>& rows,
                                       std::optional<std::size_t> selected, std::string feedback);
};

}  // namespace norvale
