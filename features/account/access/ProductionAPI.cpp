/*
 * Chooses the origins an invitation link may start with; the second one counts only when the
 * session origin equals production exactly.
 */
#include "features/account/access/ProductionAPI.h"

namespace norvale {

std::vector<std::string> ProductionAPI::linkOrigins(std::string_view origin) const {
  if (productionOrigin && *productionOrigin == origin) {
    std::vector<std::string> origins = {*productionOrigin};
    if (secondLinkOrigin) origins.push_back(*secondLinkOrigin);
    return origins;
  }
  return {std::string(origin)};
}

}  // namespace norvale
