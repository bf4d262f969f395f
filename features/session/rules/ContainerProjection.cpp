/*
 * Maps the four container projections to their text and back, with rawValue as the single table
 * both directions use.
 */
#include "features/session/rules/ContainerProjection.h"

namespace norvale {

std::string_view rawValue(ContainerProjection projection) {
  switch (projection) {
    case ContainerProjection::legacy:
      return "legacy";
    case ContainerProjection::managementV1:
      return "management-v1";
    case ContainerProjection::managementV2:
      return "management-v2";
    case ContainerProjection::managementV3:
      return "management-v3";
  }
  // Reached for a value outside the enumeration, such as a cast integer.
  return "legacy";
}

std::optional<ContainerProjection> containerProjectionFromRawValue(std::string_view raw) noexcept {
  // A projection missing from this list cannot be parsed, even if rawValue knows it.
  for (ContainerProjection projection :
       {ContainerProjection::legacy, ContainerProjection::managementV1,
        ContainerProjection::managementV2, ContainerProjection::managementV3}) {
    if (raw == rawValue(projection)) return projection;
  }
  return std::nullopt;
}

bool supportsHierarchy(ContainerProjection projection) {
  return projection == ContainerProjection::managementV2 ||
         projection == ContainerProjection::managementV3;
}

}  // namespace norvale
