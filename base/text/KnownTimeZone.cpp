/*
 * Asks ICU whether an identifier names a time zone in its system data.
 */
#include "base/text/KnownTimeZone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace norvale {

bool knownTimeZone(std::string_view identifier) {
  if (identifier.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  UBool systemID = false;
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                    identifier.data(), static_cast<int32_t>(identifier.size()))),
                                canonical, systemID, status);
  // ICU also accepts custom offsets such as "GMT+09:00" with a success status; systemID is false
  // for them, so they are refused.
  return U_SUCCESS(status) && systemID;
}

}  // namespace norvale
