#pragma once

#include <unicode/uversion.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/home/rules/SelectedNoteSelection.h"

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace norvale {

// The order the home screens show their rows in (newer local days first,
// later instants first within a day, undated rows last, ties by position),
// kept up to date as rows are added at the end of the list: a page more of
// a list thousands of rows long reads the days of its own rows only and
// merges them in, and gives the order a from-scratch sort of every row
// would give. Main thread only.
class HomeDisplayOrder {
 public:
  HomeDisplayOrder();
  ~HomeDisplayOrder();
  HomeDisplayOrder(const HomeDisplayOrder&) = delete;
  HomeDisplayOrder& operator=(const HomeDisplayOrder&) = delete;

  // Adds `entries` after every row added before: their positions follow on.
  void append(const std::vector<SelectedNoteSelection::DatedRow>& entries);
  void clear();
  // The rows added so far, in display order.
  std::vector<SelectedNoteSelection::Row> rows() const;
  // The same into `into`, over the rows it holds: refreshed after each page
  // more, a long list reuses the storage of the rows it had.
  void assignRows(std::vector<SelectedNoteSelection::Row>& into) const;
  std::size_t size() const { return keys_.size(); }

 private:
  struct Key {
    std::size_t index = 0;
    std::optional<double> instant;
    std::optional<std::string> day;
    SelectedNoteSelection::Row row;
  };
  static bool before(const Key& a, const Key& b);
  // The "%04d-%02d-%02d" day of an instant (milliseconds) in `zone`.
  std::optional<std::string> dayText(double milliseconds, const std::string& zone);

  std::vector<Key> keys_;
  // One calendar per zone, reused: making one per row was most of the cost
  // of ordering a long list.
  std::map<std::string, std::unique_ptr<icu::Calendar>, std::less<>> calendars_;
};

}  // namespace norvale
