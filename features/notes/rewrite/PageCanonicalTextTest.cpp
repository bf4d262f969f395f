#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/json/CanonicalJSON.h"

namespace norvale {
namespace {

// The editor page computes the content digests of an undo itself; they
// match the service's only while both write canonical JSON byte for byte
// alike. The page's test reads the same table.
TEST(PageCanonicalTextTest, NativeWriterMatchesTheSharedTable) {
  std::ifstream file(NORVALE_EDITOR_PAGE_TESTS "/canonical-fixtures.json");
  ASSERT_TRUE(file) << NORVALE_EDITOR_PAGE_TESTS;
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json cases = nlohmann::json::parse(text.str());
  ASSERT_GE(cases.size(), 6u);
  for (const nlohmann::json& c : cases)
    EXPECT_EQ(canonicalJSONData(c["value"]), c["text"].get<std::string>())
        << c["name"].get<std::string>();
}

}  // namespace
}  // namespace norvale
