#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "features/folders/rules/FolderNodeKind.h"

namespace norvale {
namespace {

// The service's two kinds read exactly, and written back as they came;
// any other text, in another case or with blanks, names no kind.
TEST(FolderNodeKind, ReadsOnlyTheServicesTwoKinds) {
  struct Case {
    std::string_view text;
    std::optional<FolderNodeKind> kind;
  };
  for (const Case& c : std::vector<Case>{{"FOLDER", FolderNodeKind::folder},
                                         {"SPACE", FolderNodeKind::space},
                                         {"folder", std::nullopt},
                                         {"Space", std::nullopt},
                                         {"FOLDER ", std::nullopt},
                                         {"", std::nullopt},
                                         {"WORKSPACE", std::nullopt}}) {
    EXPECT_EQ(folderNodeKindFromWire(c.text), c.kind) << c.text;
    if (c.kind) EXPECT_EQ(wireName(*c.kind), c.text);
  }
}

}  // namespace
}  // namespace norvale
