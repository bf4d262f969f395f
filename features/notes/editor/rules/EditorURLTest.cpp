#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/notes/editor/rules/EditorURL.h"

namespace norvale {
namespace {

TEST(EditorURL, AcceptsOnlyTheEditorPage) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"norvale-jp-editor://bundle/index.html", true},
      {"norvale-jp-editor://bundle/index.html?x=1", false},
      {"norvale-jp-editor://bundle/index.html?", false},
      {"norvale-jp-editor://bundle/index.html#top", false},
      {"norvale-jp-editor://bundle/index.html#", false},
      {"norvale-jp-editor://bundle:8080/index.html", false},
      {"norvale-jp-editor://bundle:/index.html", false},
      {"norvale-jp-editor://user@bundle/index.html", false},
      {"norvale-jp-editor://user:secret@bundle/index.html", false},
      {"norvale-jp-editor://other/index.html", false},
      {"norvale-jp-editor://BUNDLE/index.html", false},
      {"NORVALE-JP-EDITOR://bundle/index.html", false},
      {"norvale-jp-editor://bundle/editor.css", false},
      {"norvale-jp-editor://bundle/Index.html", false},
      {"norvale-jp-editor://bundle/index%2Ehtml", false},
      {"norvale-jp-editor://bundle/./index.html", false},
      {"norvale-jp-editor://bundle", false},
      {"norvale-jp-shell://bundle/index.html", false},
      {"https://bundle/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(editorURL(c.url), c.accepted) << c.url;
  EXPECT_FALSE(editorURL(std::nullopt));
}

}  // namespace
}  // namespace norvale
