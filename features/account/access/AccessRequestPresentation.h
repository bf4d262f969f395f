#pragma once

#include <optional>
#include <string_view>

#include "features/account/access/AccessRequestCoordinator.h"
#include "platform/ui/AccessRequestViewContent.h"

namespace norvale {

// What the access view shows of a flow: texts, visibility and enablement by
// page, and the primary button's rule. Pure.
struct AccessRequestPresentation {
  // `previous` is the page of the last render (none at first): fields are
  // cleared and focus moves only on a page change.
  static AccessRequestViewContent render(const AccessRequestCoordinator& flow,
                                         std::optional<AccessRequestCoordinator::Page> previous);
  static bool primaryEnabled(const AccessRequestCoordinator& flow, bool viewClosed,
                             std::string_view token, std::string_view code);
};

}  // namespace norvale
