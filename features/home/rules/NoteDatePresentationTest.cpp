/*
 * Checks which date a note's caption shows, the zone it is written in and which zone names are
 * accepted. The captions pair fixed instants with their expected text, so they depend neither on
 * the clock nor on the machine's own zone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/home/rules/CurrentTimeZone.h"
#include "features/home/rules/NoteDatePresentation.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(NoteDatePresentation, CaptionPrefersTheMeetingDateInTheNotesZone) {
  struct Case {
    json note;
    std::string caption;
  };
  // The day moves with the zone: 03:04 UTC is 12:04 on the 2nd in Tokyo and 22:04 on the 1st in
  // New York, five hours behind. An offset in the date fixes the instant first: 03:04 at +09:00 is
  // 18:04 UTC the day before.
  for (const Case& c : std::initializer_list<Case>{
           {{{"occurred_at", "2025-01-02T03:04:05Z"}}, "1月2日 12:04"},
           {{{"occurred_at", "2025-01-02T03:04:05Z"}, {"timezone", "America/New_York"}},
            "1月1日 22:04"},
           {{{"occurred_at", "2025-01-02T03:04:05.5+09:00"}, {"timezone", "UTC"}}, "1月1日 18:04"},
           // A zone no time zone has, or not a string: Tokyo.
           {{{"occurred_at", "2025-01-02T03:04:05Z"}, {"timezone", "Mars/Base"}}, "1月2日 12:04"},
           {{{"occurred_at", "2025-01-02T03:04:05Z"}, {"timezone", 9}}, "1月2日 12:04"},
           // Not a date: the creation date behind its prefix.
           {{{"occurred_at", "2025-01-02"}, {"created_at", "2024-12-31T15:00:00Z"}},
            "作成日 1月1日 00:00"},
           {{{"occurred_at", nullptr}, {"created_at", 5}}, "日時未設定"},
           {json::object(), "日時未設定"},
           {json::array(), "日時未設定"},
       }) {
    EXPECT_EQ(NoteDatePresentation::caption(c.note), c.caption) << c.note.dump();
  }
}

TEST(NoteDatePresentation, TimeZoneOfANote) {
  EXPECT_EQ(NoteDatePresentation::timeZone({{"timezone", "Europe/Paris"}}), "Europe/Paris");
  EXPECT_EQ(NoteDatePresentation::timeZone({{"timezone", ""}}), "Asia/Tokyo");
  // Lower case plus a trailing space is not repaired into a match.
  EXPECT_EQ(NoteDatePresentation::timeZone({{"timezone", "europe/paris "}}), "Asia/Tokyo");
  EXPECT_EQ(NoteDatePresentation::timeZone(json::object()), "Asia/Tokyo");
  EXPECT_TRUE(knownTimeZone("Japan"));
  EXPECT_FALSE(knownTimeZone("Etc/Unknown"));
  EXPECT_FALSE(currentTimeZoneID().empty());
}

}  // namespace
}  // namespace norvale
