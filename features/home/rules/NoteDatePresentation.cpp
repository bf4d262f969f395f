#include "features/home/rules/NoteDatePresentation.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/home/rules/CurrentTimeZone.h"

namespace norvale {

namespace {

// Building an ICU formatter costs far more than formatting with one, and
// lists and note headers caption many notes on every publication: each
// thread keeps one formatter per zone it has met (a handful in practice;
// the set starts over past a bound so odd input cannot grow it).
icu::SimpleDateFormat* formatterFor(const std::string& zoneID) {
  constexpr std::size_t kMaxZones = 32;
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
  if (auto it = formatters.find(zoneID); it != formatters.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString::fromUTF8("M月d日 HH:mm"), icu::Locale("ja", "JP"), status);
  if (U_FAILURE(status)) return nullptr;
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID)));
  if (formatters.size() >= kMaxZones) formatters.clear();
  return formatters.emplace(zoneID, std::move(formatter)).first->second.get();
}

std::string format(BridgeValues::Date date, const std::string& zoneID) {
  icu::SimpleDateFormat* formatter = formatterFor(zoneID);
  if (formatter == nullptr) return {};
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

const nlohmann::json& at(const nlohmann::json& note, const char* key) {
  static const nlohmann::json absent;
  if (!note.is_object()) return absent;
  const auto it = note.find(key);
  return it == note.end() ? absent : *it;
}

}  // namespace

std::string NoteDatePresentation::timeZone(const nlohmann::json& note) {
  const nlohmann::json& zone = at(note, "timezone");
  if (zone.is_string() && knownTimeZone(zone.get_ref<const std::string&>())) {
    return zone.get<std::string>();
  }
  return "Asia/Tokyo";
}

std::string NoteDatePresentation::caption(const nlohmann::json& note) {
  const std::string zone = timeZone(note);
  if (auto occurred = BridgeValues::date(at(note, "occurred_at"))) return format(*occurred, zone);
  if (auto created = BridgeValues::date(at(note, "created_at"))) {
    return "作成日 " + format(*created, zone);
  }
  return "日時未設定";
}

}  // namespace norvale
