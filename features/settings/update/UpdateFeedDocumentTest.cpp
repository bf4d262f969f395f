/*
 * Checks the feed decoder against a table of small deviations from one valid document, then the
 * choice of the newest build. Most table entries are made by editing one piece of the valid item,
 * so a wrong answer points at a single rule. No network, signature or updater is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/settings/update/UpdateFeedDocument.h"

namespace norvale {
namespace update_feed_document_test {

constexpr char kItem[] =
    R"({"display_version":"1.4.2","version":"210","information_only":false,)"
    R"("installation_type":"application","archive_url":"https://u.example/Zunka-1.4.2-210.zip"})";

// Both arguments are pasted in as raw JSON. An empty `items` gives an empty array, and a schema
// passed with its own quotes becomes a string instead of a number.
std::string feed(const std::string& items, const std::string& schema = "1") {
  return R"({"schema_version":)" + schema + R"(,"items":[)" + items + "]}";
}

TEST(UpdateFeedDocument, ReadsOnlyTheExactShape) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  const std::string item = kItem;
  // Edits the first occurrence of `from`, which must be present in kItem: otherwise find() returns
  // npos and replace() throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = item;
    changed.replace(changed.find(from), from.size(), to);
    return feed(changed);
  };
  // The oversized case appends 65536 spaces to a valid feed. Trailing white space is legal JSON,
  // so only the size limit can refuse it, whereas the single "x" in the case before is refused as
  // content.
  const std::vector<Case> cases{
      {"one item", feed(item), true},
      {"no items", feed(""), true},
      {"null archive", replaced(R"("https://u.example/Zunka-1.4.2-210.zip")", "null"), true},
      {"schema 2", feed(item, "2"), false},
      {"schema as text", feed(item, "\"1\""), false},
      {"extra root key", R"({"schema_version":1,"items":[],"x":1})", false},
      {"missing items", R"({"schema_version":1})", false},
      {"items not a list", R"({"schema_version":1,"items":{}})", false},
      {"extra item key", replaced(R"("version":"210")", R"("version":"210","x":1)"), false},
      {"missing item key", replaced(R"("version":"210",)", ""), false},
      {"numeric version", replaced(R"("version":"210")", R"("version":210)"), false},
      {"signed version", replaced(R"("version":"210")", R"("version":"+210")"), false},
      {"empty display version", replaced(R"("1.4.2")", R"("")"), false},
      {"information only as 0", replaced("false", "0"), false},
      {"archive as number", replaced(R"("https://u.example/Zunka-1.4.2-210.zip")", "5"), false},
      {"duplicate key", replaced(R"("version":"210")", R"("version":"210","version":"211")"),
       false},
      {"not JSON", "{", false},
      {"trailing bytes", feed(item) + "x", false},
      {"over 64 KiB", feed(item) + std::string(64 * 1024, ' '), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateFeedDocument::decode(c.bytes).has_value(), c.accepted);
  }
  const auto items = UpdateFeedDocument::decode(feed(item));
  // Stops the test here, because the lines below dereference the result.
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0], (UpdateItem{"1.4.2", "210", false, "application",
                                     "https://u.example/Zunka-1.4.2-210.zip"}));
}

TEST(UpdateFeedDocument, TheNewestBuildAboveTheRunningOneWins) {
  auto item = [](const char* display, const char* version) {
    return UpdateItem{display, version, false, "application", std::nullopt};
  };
  // Build 9 stands before 12 because comparing as text would put "9" above "12". "1.2b" repeats
  // build 12 later in the list to show which of two equals is kept.
  const std::vector<UpdateItem> items{item("1.0", "9"), item("1.2", "12"), item("1.1", "11"),
                                      item("1.2b", "12")};
  EXPECT_EQ(UpdateFeedDocument::newestAfter(items, 1)->displayVersion, "1.2")
      << "the highest build, numerically (12 > 9), the first of equals";
  // Build 11 is in the list too but is not above the running one, so 12 is chosen.
  EXPECT_EQ(UpdateFeedDocument::newestAfter(items, 11)->displayVersion, "1.2");
  EXPECT_FALSE(UpdateFeedDocument::newestAfter(items, 12)) << "the running build is not newer";
  EXPECT_FALSE(UpdateFeedDocument::newestAfter({}, 0));
}

}  // namespace update_feed_document_test
}  // namespace norvale
