#include "features/home/rules/HomeDisplayOrder.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

namespace norvale {

namespace {

// Zone ids come from the rows' known zones, a few hundred at most; the bound
// keeps a caller with arbitrary zone texts from growing the cache.
constexpr std::size_t kMostCalendars = 64;

}  // namespace

HomeDisplayOrder::HomeDisplayOrder() = default;
HomeDisplayOrder::~HomeDisplayOrder() = default;

bool HomeDisplayOrder::before(const Key& a, const Key& b) {
  if (a.day.has_value() != b.day.has_value()) return a.day.has_value();
  if (!a.day) return a.index < b.index;
  if (*a.day != *b.day) return *a.day > *b.day;
  if (a.instant && b.instant && *a.instant != *b.instant) return *a.instant > *b.instant;
  return a.index < b.index;
}

std::optional<std::string> HomeDisplayOrder::dayText(double milliseconds, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto found = calendars_.find(zone);
  if (found == calendars_.end()) {
    if (calendars_.size() >= kMostCalendars) calendars_.clear();
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
    if (U_FAILURE(status)) return std::nullopt;
    found = calendars_.emplace(zone, std::move(calendar)).first;
  }
  icu::Calendar& calendar = *found->second;
  calendar.setTime(milliseconds, status);
  const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
  const int month = calendar.get(UCAL_MONTH, status) + 1;
  const int day = calendar.get(UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return std::string(text);
}

void HomeDisplayOrder::append(const std::vector<SelectedNoteSelection::DatedRow>& entries) {
  const std::size_t first = keys_.size();
  keys_.reserve(first + entries.size());
  for (const SelectedNoteSelection::DatedRow& entry : entries) {
    Key key{first + (keys_.size() - first), std::nullopt, std::nullopt, entry.row};
    if (entry.date && std::isfinite(*entry.date)) {
      const double milliseconds = std::floor(*entry.date * 1000);
      key.instant = milliseconds;
      key.day = dayText(milliseconds, entry.timezone);
    }
    keys_.push_back(std::move(key));
  }
  // Position breaks every tie, so the order is total: the new rows sorted
  // among themselves and merged with the rows already in order give what a
  // sort of all of them gives.
  const auto middle = keys_.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(middle, keys_.end(), before);
  std::inplace_merge(keys_.begin(), middle, keys_.end(), before);
}

void HomeDisplayOrder::clear() {
  keys_.clear();
}

std::vector<SelectedNoteSelection::Row> HomeDisplayOrder::rows() const {
  std::vector<SelectedNoteSelection::Row> ordered;
  ordered.reserve(keys_.size());
  for (const Key& key : keys_) ordered.push_back(key.row);
  return ordered;
}

void HomeDisplayOrder::assignRows(std::vector<SelectedNoteSelection::Row>& into) const {
  into.resize(keys_.size());
  for (std::size_t i = 0; i < keys_.size(); ++i) into[i] = keys_[i].row;
}

}  // namespace norvale
