/*
 * Exercises both ways of making a transcript page, at and just past its limits. The parse cases
 * start from a valid reply built by servicePage, change one thing and compare the kind of refusal,
 * where no kind means the page was accepted. The size case works out its filler from a measured
 * page, and the memberwise cases build from parts to show that the same limits hold without the
 * parse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "features/recording/transcripts/AuthoritativeTranscriptPage.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"

namespace norvale {
namespace {

using nlohmann::json;
using Kind = TranscriptAuthoringFailure::Kind;

// The number fills the last twelve hex digits, so 10 ends in 00000000000a and different numbers
// give different ids. The text is 36 characters long and fits the buffer with its terminator.
std::string pageRowID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

// Times follow from the number: utterance 2 runs from 2000 to 2500 ms, so the rows of a page are
// in order and do not overlap.
json serviceUtterance(int n, std::string text = "はい") {
  return json{{"id", pageRowID(n)},
              {"source", "MIC"},
              {"text", std::move(text)},
              {"start_ms", n * 1000},
              {"end_ms", n * 1000 + 500}};
}

// Leaves out has_uncertain_audio, so a page built from this reply has no gap unless a case adds
// the flag.
json servicePage(int rows) {
  json utterances = json::array();
  for (int i = 0; i < rows; ++i) utterances.push_back(serviceUtterance(i));
  return json{{"revision", 4},
              {"utterances", utterances},
              {"next_cursor", "c1.2.n"},
              {"previous_cursor", nullptr}};
}

// Catches only TranscriptAuthoringFailure. Another exception type escapes and fails the test
// instead of passing for a refusal.
std::optional<Kind> pageFailure(const json& object) {
  try {
    AuthoritativeTranscriptPage page(object);
    return std::nullopt;
  } catch (const TranscriptAuthoringFailure& failure) {
    return failure.kind();
  }
}

TEST(AuthoritativeTranscriptPage, ParseAcceptsAndRefusesByThePageRules) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::optional<Kind> failure;
  };
  // Limits come in pairs, the last accepted value beside the first refused one: 200 and 201 rows,
  // 20000 and 20001 cursor bytes.
  const std::vector<Case> cases = {
      {"three rows", [](json&) {}, std::nullopt},
      {"200 rows", [](json& p) { p = servicePage(200); }, std::nullopt},
      {"201 rows", [](json& p) { p = servicePage(201); }, Kind::invalidResponse},
      {"no utterances key", [](json& p) { p.erase("utterances"); }, Kind::invalidResponse},
      {"utterances not an array", [](json& p) { p["utterances"] = json::object(); },
       Kind::invalidResponse},
      {"revision 0", [](json& p) { p["revision"] = 0; }, Kind::invalidResponse},
      {"revision a string", [](json& p) { p["revision"] = "4"; }, Kind::invalidResponse},
      {"one bad utterance", [](json& p) { p["utterances"][1]["source"] = "PHONE"; },
       Kind::invalidResponse},
      {"same id after lower-casing",
       [](json& p) {
         std::string upper = pageRowID(0);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p["utterances"][1]["id"] = upper;
       },
       Kind::invalidResponse},
      {"numeric cursor", [](json& p) { p["next_cursor"] = 5; }, Kind::invalidResponse},
      {"cursor of 20000 bytes", [](json& p) { p["previous_cursor"] = std::string(20000, 'c'); },
       std::nullopt},
      {"cursor of 20001 bytes", [](json& p) { p["previous_cursor"] = std::string(20001, 'c'); },
       Kind::invalidResponse},
      {"not an object", [](json& p) { p = json::array(); }, Kind::invalidResponse},
  };
  for (const Case& c : cases) {
    // Each case gets its own reply, so one change cannot leak into the next. Several cases edit
    // the row at index 1, so the reply needs at least two rows.
    json object = servicePage(3);
    c.change(object);
    EXPECT_EQ(pageFailure(object), c.failure) << c.name;
  }
}

TEST(AuthoritativeTranscriptPage, ReadsCursorsAndTheGapFlagLeniently) {
  struct Case {
    const char* name;
    json nextCursor;  // null here stands for "absent"
    json gap;         // null here stands for "absent"
    std::optional<std::string> next;
    bool hasGap;
  };
  const std::vector<Case> cases = {
      {"absent", nullptr, nullptr, std::nullopt, false},
      {"empty cursor", "", true, std::nullopt, true},
      {"cursor kept", "c1.3.x", false, "c1.3.x", false},
      {"gap as 1", nullptr, 1, std::nullopt, true},
      {"gap as 0", nullptr, 0, std::nullopt, false},
      {"gap as the string true", nullptr, "true", std::nullopt, false},
      {"gap as 2", nullptr, 2, std::nullopt, false},
  };
  for (const Case& c : cases) {
    json object = servicePage(2);
    // servicePage sets a cursor, so it is removed first. The absent case then tests a missing key
    // and not a null one.
    object.erase("next_cursor");
    if (!c.nextCursor.is_null()) object["next_cursor"] = c.nextCursor;
    if (!c.gap.is_null()) object["has_uncertain_audio"] = c.gap;
    AuthoritativeTranscriptPage page(object);
    EXPECT_EQ(page.nextCursor(), c.next) << c.name;
    EXPECT_EQ(page.previousCursor(), std::nullopt) << c.name;
    EXPECT_EQ(page.hasGap(), c.hasGap) << c.name;
  }
}

TEST(AuthoritativeTranscriptPage, RowsJSONBoundIsExactToTheByte) {
  // Six rows of 80000 bytes of text and a seventh whose ASCII text fills the
  // rest, so the rows' JSON is exactly the bound.
  std::string big;
  // This character takes four bytes in UTF-8, so 20000 of them make 80000 bytes. Six such rows
  // hold 480000 bytes of text, which leaves under 44288 of the 524288 for everything else.
  for (int i = 0; i < 20000; ++i) big += "\U0001F600";
  json utterances = json::array();
  for (int i = 0; i < 6; ++i) utterances.push_back(serviceUtterance(i, big));
  // The seventh row starts with empty text, so its keys, quotes and times are already in the base
  // size and each filler byte adds exactly one. This needs the writer to emit the characters as
  // raw UTF-8; an escaped surrogate pair would take 12 bytes instead of 4.
  utterances.push_back(serviceUtterance(6, ""));
  json object{{"revision", 1}, {"utterances", utterances}};
  const std::size_t base = AuthoritativeTranscriptPage(object).rowsJSONBytes();
  ASSERT_LT(base, AuthoritativeTranscriptPage::maximumBytes);
  // Four-byte characters keep the filler within the text's 20000 scalars.
  const std::size_t fill = AuthoritativeTranscriptPage::maximumBytes - base;
  std::string filler;
  for (std::size_t i = 0; i < fill / 4; ++i) filler += "\U0001F600";
  // The remainder is made up in single bytes: a fill of 10 would be two four-byte characters and
  // two letters.
  filler += std::string(fill % 4, 'a');
  object["utterances"][6]["text"] = filler;

  AuthoritativeTranscriptPage atBound(object);
  EXPECT_EQ(atBound.rowsJSONBytes(), AuthoritativeTranscriptPage::maximumBytes);
  // Writes the rows again outside the page, so the stored count is compared with real output and
  // not only with itself.
  json wire = json::array();
  for (const auto& row : atBound.rows()) wire.push_back(row.wire());
  EXPECT_EQ(canonicalJSONData(wire).size(), AuthoritativeTranscriptPage::maximumBytes);

  // One more letter brings the JSON to 524289 bytes. The refusal must be tooLarge, which shows
  // that the text itself was still acceptable.
  object["utterances"][6]["text"] = filler + "a";
  EXPECT_EQ(pageFailure(object), Kind::tooLarge);
}

// Builds pages from parts, where no parse has looked at the values first, and expects the kinds of
// refusal the parse gives.
TEST(AuthoritativeTranscriptPage, MemberwiseConstructorEnforcesTheSameBounds) {
  auto row = [](int n) { return TranscriptUtterance(serviceUtterance(n)); };
  auto failure = [](std::function<void()> build) -> std::optional<Kind> {
    try {
      build();
      return std::nullopt;
    } catch (const TranscriptAuthoringFailure& f) {
      return f.kind();
    }
  };
  EXPECT_EQ(failure([&] { AuthoritativeTranscriptPage(0, {row(1)}, {}, {}, false); }),
            Kind::invalidResponse);
  EXPECT_EQ(failure([&] {
              // The same row twice gives two equal ids, which is enough to refuse the page.
              AuthoritativeTranscriptPage(1, {row(1), row(1)}, {}, {}, false);
            }),
            Kind::invalidResponse);
  EXPECT_EQ(failure([&] {
              AuthoritativeTranscriptPage(1, {row(1)}, std::string(20001, 'c'), {}, false);
            }),
            Kind::invalidResponse);
  // The row is valid when parsed and is spoiled afterwards through its public field, so the fault
  // first shows when the page measures its rows.
  TranscriptUtterance broken = row(2);
  broken.text = "\xff";  // not UTF-8: the writer fails, which counts as too large
  EXPECT_EQ(failure([&] { AuthoritativeTranscriptPage(1, {broken}, {}, {}, false); }),
            Kind::tooLarge);
  std::vector<TranscriptUtterance> many;
  // 201 small rows are far below the byte limit, so only the row count can refuse them.
  for (int i = 0; i < 201; ++i) many.push_back(row(i));
  EXPECT_EQ(failure([&] { AuthoritativeTranscriptPage(1, many, {}, {}, false); }),
            Kind::invalidResponse);

  // The empty next cursor must come back as none while the other cursor is kept as given.
  AuthoritativeTranscriptPage page(9, {row(1), row(2)}, "", "c1.1.a", true);
  EXPECT_EQ(page.nextCursor(), std::nullopt);
  EXPECT_EQ(page.previousCursor(), "c1.1.a");
  EXPECT_TRUE(page.hasGap());
  EXPECT_EQ(page.rows().size(), 2u);
}

}  // namespace
}  // namespace norvale
