#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

// Where in starting the local server something happened. Values; any thread.
enum class LocalBackendStage {
  service,
  descriptor,
  exclusion,
  existingData,
  image,
  database,
  compatibility,
  api,
  readiness,
  cleanup,
};

inline constexpr std::array<LocalBackendStage, 10> kAllLocalBackendStages = {
    LocalBackendStage::service,       LocalBackendStage::descriptor, LocalBackendStage::exclusion,
    LocalBackendStage::existingData,  LocalBackendStage::image,      LocalBackendStage::database,
    LocalBackendStage::compatibility, LocalBackendStage::api,        LocalBackendStage::readiness,
    LocalBackendStage::cleanup};

// "SERVICE", "DESCRIPTOR", ... "CLEANUP".
std::string_view rawValue(LocalBackendStage stage);
// The Japanese label the user message shows, e.g. "実行イメージ".
std::string_view label(LocalBackendStage stage);
// Exactly one of the raw values, letter for letter.
std::optional<LocalBackendStage> localBackendStage(std::string_view raw);

}  // namespace norvale
