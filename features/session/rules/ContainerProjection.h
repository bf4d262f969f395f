#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Which shape of container (folder) data a caller of the container endpoints
// expects. Sent as "X-Quorel-Container-Projection" with the raw value;
// `legacy` sends no header.
enum class ContainerProjection { legacy, managementV1, managementV2, managementV3 };

// "legacy", "management-v1", "management-v2", "management-v3".
std::string_view rawValue(ContainerProjection projection);
// The projection whose raw value is exactly `raw`; nothing for any other text.
std::optional<ContainerProjection> containerProjectionFromRawValue(std::string_view raw) noexcept;
// True for managementV2 and managementV3.
bool supportsHierarchy(ContainerProjection projection);

}  // namespace norvale
