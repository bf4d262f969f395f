#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "features/home/rules/HomeDisplayOrder.h"

namespace norvale {
namespace {

using Dated = SelectedNoteSelection::DatedRow;
using Row = SelectedNoteSelection::Row;

// The row ids, in order: what a failure prints.
std::vector<std::string> ids(const std::vector<Row>& rows) {
  std::vector<std::string> shown;
  for (const Row& row : rows) shown.push_back(row.rowID);
  return shown;
}

std::string id(unsigned long long n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", n);
  return text;
}

// A list as a long home list looks: few days, many rows per day and per
// instant, zones that put one instant on two days, undated rows, instants
// that differ below the millisecond, an unknown zone.
std::vector<Dated> varied(std::mt19937& random, std::size_t count) {
  const char* zones[] = {"UTC", "Asia/Tokyo", "America/New_York", "Pacific/Kiritimati",
                         "Not/AZone"};
  // 2024-03-01T10:00:00Z.
  const double base = 1709287200;
  std::vector<Dated> entries;
  for (std::size_t n = 0; n < count; ++n) {
    std::optional<double> date;
    switch (random() % 6) {
      case 0:
        break;  // undated
      case 1:
        date = base;  // one instant shared by many rows
        break;
      case 2:
        date = base + 0.0001 * static_cast<double>(random() % 20);  // the same millisecond or not
        break;
      default:
        date = base + 3600.0 * static_cast<double>(random() % 120) - 86400.0;
    }
    entries.push_back(Dated{*Row::make(id(n), id(n)), date, zones[random() % 5]});
  }
  return entries;
}

// Rows added page by page come out as a from-scratch order of all of them
// would give, whatever the pages' sizes, the first one included; also when
// assigned over the rows of a longer or shorter list before.
TEST(HomeDisplayOrder, PagesAddedOneByOneOrderAsTheWholeList) {
  std::mt19937 random(20261218);
  std::vector<Row> assigned;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Dated> all = varied(random, 1 + random() % 300);
    HomeDisplayOrder order;
    std::size_t at = 0;
    while (at < all.size()) {
      const std::size_t page = std::min<std::size_t>(all.size() - at, random() % 60);
      order.append(std::vector<Dated>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                      all.begin() + static_cast<std::ptrdiff_t>(at + page)));
      at += page;
      const std::vector<Dated> sofar(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_EQ(ids(order.rows()), ids(SelectedNoteSelection::homeDisplayOrder(sofar)))
          << "after " << at;
      order.assignRows(assigned);
      ASSERT_EQ(assigned, order.rows()) << "assigned after " << at;
    }
    EXPECT_EQ(order.size(), all.size());
    order.clear();
    order.append(all);
    EXPECT_EQ(ids(order.rows()), ids(SelectedNoteSelection::homeDisplayOrder(all)))
        << "after a clear";
    // The next round's first page is assigned over all of this one's rows.
    order.assignRows(assigned);
    EXPECT_EQ(assigned, order.rows()) << "assigned after a clear";
  }
}

// The calendars kept between pages read each row in its own zone: one
// instant lands on the day of the zone it is read in.
TEST(HomeDisplayOrder, EachRowIsReadInItsOwnZone) {
  // 2024-03-01T20:00:00Z: 03-02 in Tokyo, 03-01 in New York and UTC.
  const double instant = 1709323200;
  HomeDisplayOrder order;
  order.append({Dated{*Row::make(id(0), id(0)), instant, "America/New_York"},
                Dated{*Row::make(id(1), id(1)), instant - 60, "UTC"}});
  order.append({Dated{*Row::make(id(2), id(2)), instant - 120, "Asia/Tokyo"},
                Dated{*Row::make(id(3), id(3)), instant + 60, "America/New_York"}});
  order.append({Dated{*Row::make(id(4), id(4)), instant - 180, "UTC"}});
  // Tokyo's 03-02 first; then 03-01, later instants first.
  EXPECT_EQ(ids(order.rows()), (std::vector<std::string>{id(2), id(3), id(0), id(1), id(4)}));
}

}  // namespace
}  // namespace norvale
