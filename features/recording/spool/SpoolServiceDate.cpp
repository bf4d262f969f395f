/*
 * Converts the service's date text to seconds from the manifest's reference date, giving nothing
 * for overlong or unparsable text.
 */
#include "features/recording/spool/SpoolServiceDate.h"

#include <chrono>
#include <cstdint>

#include "base/text/InternetDateTime.h"

namespace norvale {
namespace {

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr std::int64_t referenceUnixSeconds = 978307200;

}  // namespace

std::optional<double> SpoolServiceDate::parse(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  const std::optional<InternetDateTime> parsed =
      InternetDateTime::parse(text, {.lowerCaseLetters = true});
  if (!parsed) return std::nullopt;
  // "2001-01-01T00:00:01.5Z" gives 1 + 0.5 = 1.5; dates before 2001 come out negative.
  return static_cast<double>(parsed->unixSeconds - referenceUnixSeconds) +
         static_cast<double>(parsed->nanoseconds) / 1e9;
}

}  // namespace norvale
