/*
 * Exercises the window with generated pages whose row number fixes id, start time and cursor
 * names, so each expected value can be worked out from the page's range. The tests follow the
 * window through growth, eviction by rows and by bytes, refusals and clearing. A last table checks
 * the ordering rule directly. Failures are compared by kind through windowFailure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "features/recording/transcripts/TranscriptWindow.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"

namespace norvale {
namespace {

using Kind = TranscriptAuthoringFailure::Kind;

// Pads the number to twelve hexadecimal digits, so for the small numbers used here ids sort as
// text in the same order as the numbers.
std::string windowRowID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

// Row n starts at n * 1000 and lasts 500, so row 19 runs from 19000 to 19500. The row is live: it
// has neither part nor order, and start and id alone place it.
TranscriptUtterance windowRow(int n, std::string text = "はい") {
  TranscriptUtterance u;
  u.id = windowRowID(n);
  u.source = "MIC";
  u.text = std::move(text);
  u.startMs = n * 1000;
  u.endMs = n * 1000 + 500;
  return u;
}

// Rows first ... first + count - 1, with cursors named after the page's ends.
AuthoritativeTranscriptPage windowPage(int first, int count, std::int64_t revision = 7,
                                       bool gap = false) {
  std::vector<TranscriptUtterance> rows;
  for (int i = first; i < first + count; ++i) rows.push_back(windowRow(i));
  // windowPage(200, 10) holds rows 200 to 209 and carries "prev-200" and "next-210". An expected
  // cursor therefore tells which page it was taken from.
  return AuthoritativeTranscriptPage(revision, rows, "next-" + std::to_string(first + count),
                                     "prev-" + std::to_string(first), gap);
}

// Returns no value when the step succeeds, so a refusal that fails to happen shows up as a
// mismatch with the expected kind.
std::optional<Kind> windowFailure(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const TranscriptAuthoringFailure& failure) {
    return failure.kind();
  }
}

TEST(TranscriptWindow, AppendEvictsTheOldPageWhenRowsExceed200) {
  TranscriptWindow window;
  window.replace(windowPage(0, 200));
  // 200 + 10 rows exceed the limit. Pages are dropped whole, so all 200 old rows go and 10 remain,
  // well below what would fit.
  window.append(windowPage(200, 10));
  ASSERT_EQ(window.pageCount(), 1u);
  EXPECT_EQ(window.page()->rows().size(), 10u);
  EXPECT_EQ(window.page()->previousCursor(), "prev-200");
  EXPECT_EQ(window.page()->nextCursor(), "next-210");
  EXPECT_EQ(window.leadingAnchorID(), windowRowID(200));
}

TEST(TranscriptWindow, PrependEvictsFromTheEndAndMovesTheTrailingAnchor) {
  TranscriptWindow window;
  window.replace(windowPage(100, 50));
  window.append(windowPage(150, 50));
  window.append(windowPage(200, 50));
  ASSERT_EQ(window.pageCount(), 3u);
  // The trailing anchor is the first row of the last page, hence 200 and not 249.
  EXPECT_EQ(window.trailingAnchorID(), windowRowID(200));

  // 100 + 150 rows make 250, so the page starting at 200 is dropped. The count is three before and
  // after, but the last page now starts at 150.
  window.prepend(windowPage(0, 100));
  ASSERT_EQ(window.pageCount(), 3u);
  EXPECT_EQ(window.page()->rows().size(), 200u);
  EXPECT_EQ(window.leadingAnchorID(), windowRowID(0));
  EXPECT_EQ(window.trailingAnchorID(), windowRowID(150));
  // The dropped newest page is reached again through the next cursor.
  EXPECT_EQ(window.page()->nextCursor(), "next-200");
  EXPECT_EQ(window.page()->previousCursor(), "prev-0");
  EXPECT_EQ(window.page()->rows().front().id, windowRowID(0));
  EXPECT_EQ(window.page()->rows().back().id, windowRowID(199));
}

// The limit itself is allowed: 40 + 40 + 120 rows make exactly 200 and nothing is dropped.
TEST(TranscriptWindow, KeepsAFullWindowWithoutEvictionAndMergesTheGapFlag) {
  TranscriptWindow window;
  window.replace(windowPage(40, 40));
  window.prepend(windowPage(0, 40, 7, true));
  window.append(windowPage(80, 120));
  EXPECT_EQ(window.pageCount(), 3u);
  EXPECT_EQ(window.page()->rows().size(), 200u);
  EXPECT_TRUE(window.page()->hasGap());
  // The window's rows are its pages' rows, in order.
  std::vector<TranscriptUtterance> joined;
  for (const auto& page : window.pages())
    joined.insert(joined.end(), page.rows().begin(), page.rows().end());
  EXPECT_EQ(window.page()->rows(), joined);
  // Once the gap page is evicted, the merged flag clears.
  window.append(windowPage(200, 40));
  EXPECT_EQ(window.leadingAnchorID(), windowRowID(40));
  EXPECT_FALSE(window.page()->hasGap());
}

// Each step runs on a window of rows 0 to 19 at revision 7, and each must fail with its kind and
// leave both the pages and the merged view equal to a copy taken before.
TEST(TranscriptWindow, RefusedExtensionsLeaveTheWindowUnchanged) {
  struct Case {
    const char* name;
    std::function<void(TranscriptWindow&)> step;
    Kind failure;
  };
  const std::vector<Case> cases = {
      {"overlapping first row", [](TranscriptWindow& w) { w.append(windowPage(19, 5)); },
       Kind::invalidResponse},
      {"rows before the window's last row",
       [](TranscriptWindow& w) {
         // Both ids are new and the page is ordered by itself, so neither the duplicate check nor
         // the page's own check refuses it. Row 19 starts at 19000, after 15500, and that breaks
         // the order at the seam.
         std::vector<TranscriptUtterance> rows{windowRow(30), windowRow(31)};
         rows[0].startMs = 15500;  // inside the window's run of starts
         w.append(AuthoritativeTranscriptPage(7, rows, {}, {}, false));
       },
       Kind::invalidResponse},
      {"prepend of later rows", [](TranscriptWindow& w) { w.prepend(windowPage(40, 5)); },
       Kind::invalidResponse},
      {"another revision", [](TranscriptWindow& w) { w.append(windowPage(20, 5, 8)); },
       Kind::stale},
      {"empty page",
       [](TranscriptWindow& w) { w.append(AuthoritativeTranscriptPage(7, {}, {}, {}, false)); },
       Kind::invalidResponse},
      {"unordered page",
       [](TranscriptWindow& w) {
         w.append(AuthoritativeTranscriptPage(7, {windowRow(31), windowRow(30)}, {}, {}, false));
       },
       Kind::invalidResponse},
      {"replace with an unordered page",
       [](TranscriptWindow& w) {
         w.replace(AuthoritativeTranscriptPage(7, {windowRow(31), windowRow(30)}, {}, {}, false));
       },
       Kind::invalidResponse},
      {"replace with an empty page carrying a cursor",
       [](TranscriptWindow& w) {
         // A page without rows is accepted by replace() when it has no cursors, so the cursor is
         // the cause here.
         w.replace(AuthoritativeTranscriptPage(7, {}, "c1.2.x", {}, false));
       },
       Kind::invalidResponse},
  };
  for (const Case& c : cases) {
    TranscriptWindow window;
    window.replace(windowPage(0, 20));
    // A deep copy, since the window is a plain value; later changes to `window` don't reach it.
    const TranscriptWindow before = window;
    EXPECT_EQ(windowFailure([&] { c.step(window); }), c.failure) << c.name;
    EXPECT_EQ(window, before) << c.name;
  }
}

// Separates two kinds of emptiness. A window with no page has no revision to extend and answers
// stale, while a window holding one page without rows has a merged view but no anchors.
TEST(TranscriptWindow, EmptyWindowIsStaleToExtendAndAnEmptyPageHasNoAnchors) {
  TranscriptWindow window;
  EXPECT_EQ(windowFailure([&] { window.append(windowPage(0, 3)); }), Kind::stale);
  EXPECT_EQ(windowFailure([&] { window.prepend(windowPage(0, 3)); }), Kind::stale);
  EXPECT_FALSE(window.page());

  window.replace(AuthoritativeTranscriptPage(3, {}, {}, {}, false));
  EXPECT_EQ(window.pageCount(), 1u);
  ASSERT_TRUE(window.page());
  EXPECT_EQ(window.leadingAnchorID(), std::nullopt);
  EXPECT_EQ(window.trailingAnchorID(), std::nullopt);

  window.clear();
  EXPECT_EQ(window.pageCount(), 0u);
  EXPECT_FALSE(window.page());
}

// Each extension brings 400 rows together and must drop the old page, whichever end it is on. The
// new page fills the limit alone and stays.
TEST(TranscriptWindow, ASinglePageAtTheBoundIsNeverDropped) {
  TranscriptWindow window;
  window.replace(windowPage(0, 200));
  window.append(windowPage(200, 200));
  EXPECT_EQ(window.pageCount(), 1u);
  EXPECT_EQ(window.leadingAnchorID(), windowRowID(200));
  window.prepend(windowPage(0, 200));
  EXPECT_EQ(window.pageCount(), 1u);
  EXPECT_EQ(window.leadingAnchorID(), windowRowID(0));
}

// Finds the exact filler that brings two pages to the byte limit, then tries that size and one
// byte more. With eight rows in all, the row limit plays no part.
TEST(TranscriptWindow, EvictsByTheRowsJSONSizeToTheByte) {
  // 20000 characters of four bytes each make 80000 bytes of text.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "\U0001F600";
  // Three big texts per page come to 240000 bytes, so two pages take 480000 and their keys still
  // fit below 524288. The filler in the fourth row makes up the rest.
  auto bigPage = [&](int first, std::size_t filler) {
    std::vector<TranscriptUtterance> rows{windowRow(first, big), windowRow(first + 1, big),
                                          windowRow(first + 2, big),
                                          windowRow(first + 3, std::string(filler, 'a'))};
    return AuthoritativeTranscriptPage(7, rows, {}, {}, false);
  };
  // Measures the joined rows by writing them out in full, independently of the sums the window
  // uses for eviction.
  auto joinedSize = [](const AuthoritativeTranscriptPage& a, const AuthoritativeTranscriptPage& b) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto* page : {&a, &b})
      for (const auto& row : page->rows()) rows.push_back(row.wire());
    return canonicalJSONData(rows).size();
  };
  const std::size_t base = joinedSize(bigPage(0, 0), bigPage(10, 0));
  ASSERT_LT(base, AuthoritativeTranscriptPage::maximumBytes);
  // Each added 'a' lengthens the JSON by one byte, so the difference is also the number of
  // characters needed.
  const std::size_t fill = AuthoritativeTranscriptPage::maximumBytes - base;

  TranscriptWindow fits;
  fits.replace(bigPage(0, 0));
  fits.append(bigPage(10, fill));
  EXPECT_EQ(fits.pageCount(), 2u);
  EXPECT_EQ(fits.page()->rowsJSONBytes(), AuthoritativeTranscriptPage::maximumBytes);

  TranscriptWindow over;
  over.replace(bigPage(0, 0));
  // One byte over the limit costs the whole first page, and the window now starts at row 10.
  over.append(bigPage(10, fill + 1));
  EXPECT_EQ(over.pageCount(), 1u);
  EXPECT_EQ(over.leadingAnchorID(), windowRowID(10));
}

// Calls the static rule with hand-made rows, without a window. partA sorts before partB as text,
// which the cases with a shared part order depend on.
TEST(TranscriptWindow, OrderingRuleTable) {
  const std::string partA = "10000000-0000-4000-8000-000000000000";
  const std::string partB = "20000000-0000-4000-8000-000000000000";
  // Takes the row by value and returns the changed copy. An empty `order` leaves the row in a part
  // but without a place among the parts.
  auto inPart = [](TranscriptUtterance u, const std::string& part, std::optional<int> order) {
    u.partID = part;
    u.partRevision = 1;
    u.final = true;
    if (order) u.partOrder = *order;
    return u;
  };
  // Moves the end along with the start, so the row never ends before it begins.
  auto startingAt = [](TranscriptUtterance u, std::int64_t start) {
    u.startMs = start;
    u.endMs = start;
    return u;
  };
  struct Case {
    const char* name;
    std::vector<TranscriptUtterance> rows;
    bool ordered;
  };
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"by start", {windowRow(1), windowRow(2)}, true},
      {"equal start, ids ascending",
       {startingAt(windowRow(1), 5), startingAt(windowRow(2), 5)},
       true},
      {"equal start, ids descending",
       {startingAt(windowRow(2), 5), startingAt(windowRow(1), 5)},
       false},
      {"equal start and id", {startingAt(windowRow(1), 5), startingAt(windowRow(1), 5)}, false},
      {"part order wins over start",
       {inPart(windowRow(9), partB, 0), inPart(windowRow(1), partA, 1)},
       true},
      {"part order descending",
       {inPart(windowRow(1), partA, 1), inPart(windowRow(2), partB, 0)},
       false},
      {"same order, part ids ascending",
       {inPart(windowRow(9), partA, 0), inPart(windowRow(1), partB, 0)},
       true},
      {"same order, part ids descending",
       {inPart(windowRow(1), partB, 0), inPart(windowRow(9), partA, 0)},
       false},
      {"same part, by start",
       {inPart(windowRow(1), partA, 0), inPart(windowRow(2), partA, 0)},
       true},
      {"some rows with an order",
       {inPart(windowRow(1), partA, 0), inPart(windowRow(2), partA, {})},
       false},
      {"one part with two orders",
       {inPart(windowRow(1), partA, 0), inPart(windowRow(2), partB, 1),
        inPart(windowRow(3), partA, 2)},
       false},
      {"order without a part",
       [] {
         // Sets the order by hand because inPart() would add a part id as well.
         TranscriptUtterance u = windowRow(1);
         u.partOrder = 0;
         return std::vector<TranscriptUtterance>{u};
       }(),
       false},
      {"parts without orders, by start",
       {inPart(windowRow(1), partB, {}), inPart(windowRow(2), partA, {})},
       true},
  };
  // In the last case partB comes before partA and still passes: without part orders the part ids
  // are not compared, and the starts 1000 and 2000 decide.
  for (const Case& c : cases) EXPECT_EQ(TranscriptWindow::ordered(c.rows), c.ordered) << c.name;
}

}  // namespace
}  // namespace norvale
