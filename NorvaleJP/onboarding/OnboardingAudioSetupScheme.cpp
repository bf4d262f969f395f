/*
 * Answers requests for two fixed URLs by choosing a constant path and MIME type, then reading that
 * file below `resources_` with a size limit. An unknown URL or a failed read gives no resource.
 */
#include "NorvaleJP/onboarding/OnboardingAudioSetupScheme.h"

#include <exception>
#include <utility>

#include "core/files/BoundedRead.h"

namespace norvale {

OnboardingAudioSetupScheme::OnboardingAudioSetupScheme(std::filesystem::path resources)
    : resources_(std::move(resources)) {}

std::optional<SchemeResource> OnboardingAudioSetupScheme::start(
    const SchemeRequest& request) const {
  const char* path = nullptr;
  const char* mimeType = nullptr;
  if (request.url == kPageURL) {
    path = kPagePath;
    mimeType = "text/html";
  } else if (request.url == kStyleURL) {
    path = kStylePath;
    mimeType = "text/css";
  } else {
    return std::nullopt;
  }
  try {
    return SchemeResource{mimeType, files::readFileBounded(resources_ / path, kFileLimit)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

URLSchemeRegistration OnboardingAudioSetupScheme::registration() const {
  // The handler holds its own copy, so it does not depend on the lifetime of the object that made
  // it.
  OnboardingAudioSetupScheme copy = *this;
  return {kScheme, [copy](const SchemeRequest& request) { return copy.start(request); }};
}

}  // namespace norvale
