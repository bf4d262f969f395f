/*
 * Maps each container projection to its wire text and tells which ones support a hierarchy.
 */
#include "core/session/ContainerProjection.h"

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
  // Reached only by a value outside the four cases, which is then treated as legacy.
  return "legacy";
}

bool supportsHierarchy(ContainerProjection projection) {
  return projection == ContainerProjection::managementV2 ||
         projection == ContainerProjection::managementV3;
}

}  // namespace norvale
