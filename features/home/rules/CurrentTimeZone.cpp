#include "features/home/rules/CurrentTimeZone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <optional>

namespace norvale {

namespace {

constexpr std::string_view kFallbackZone = "Asia/Tokyo";

// ICU hands out its default zone only as a fresh copy, too dear for every
// publication; the identifier is kept from the last detection instead.
std::mutex gZoneMutex;
std::optional<std::string> gZoneID;

std::string defaultZoneID() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  if (id == UNICODE_STRING_SIMPLE(UCAL_UNKNOWN_ZONE_ID)) return std::string(kFallbackZone);
  std::string text;
  id.toUTF8String(text);
  return text;
}

}  // namespace

std::string currentTimeZoneID() {
  std::lock_guard lock(gZoneMutex);
  if (!gZoneID) gZoneID = defaultZoneID();
  return *gZoneID;
}

void refreshCurrentTimeZone() {
  icu::TimeZone* detected = icu::TimeZone::detectHostTimeZone();
  if (detected == nullptr) return;
  icu::TimeZone::adoptDefault(detected);
  std::lock_guard lock(gZoneMutex);
  gZoneID = defaultZoneID();
}

}  // namespace norvale
