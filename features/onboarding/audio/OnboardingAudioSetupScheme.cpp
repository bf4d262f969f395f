/*
 * Hands the base class a fixed table of two files, page and style sheet, with their size limit.
 */
#include "features/onboarding/audio/OnboardingAudioSetupScheme.h"

namespace norvale {

OnboardingAudioSetupScheme::OnboardingAudioSetupScheme(std::filesystem::path resources)
    : FixedFileScheme(
          kScheme, std::move(resources),
          {{kPageURL, "text/html", kPagePath, {}}, {kStyleURL, "text/css", kStylePath, {}}},
          kFileLimit) {}

}  // namespace norvale
