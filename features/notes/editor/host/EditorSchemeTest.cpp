/*
 * Checks the editor page's scheme against real files in a temporary folder: what it serves, which
 * addresses it refuses, how a missing file fails one request, and that its registration works by
 * itself. The fixture writes the files first, and each test then makes its own scheme over that
 * folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/notes/editor/host/EditorScheme.h"

namespace norvale {
namespace {

class EditorSchemeTest : public ::testing::Test {
 protected:
  // `editor.js` really exists on disk, so the refusal of its URL does not come from a missing
  // file. Each stream is a temporary that closes at the end of its statement, so the bytes are
  // written before a test reads them.
  EditorSchemeTest() {
    std::ofstream(folder_.path() / "index.html", std::ios::binary) << "<p>ノート</p>";
    std::ofstream(folder_.path() / "editor.css", std::ios::binary) << "p{}";
    std::ofstream(folder_.path() / "editor.js", std::ios::binary) << "secret()";
  }

  files::TemporaryDirectoryForTesting folder_;
};

TEST_F(EditorSchemeTest, ServesThePageAndItsStyleSheetWithTheirTypes) {
  EditorScheme scheme(folder_.path());
  auto page = scheme.start({"norvale-jp-editor://bundle/index.html"});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mimeType, "text/html");
  EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "<p>ノート</p>");
  auto style = scheme.start({"norvale-jp-editor://bundle/editor.css"});
  ASSERT_TRUE(style);
  EXPECT_EQ(style->mimeType, "text/css");
  EXPECT_EQ(std::string(style->bytes.begin(), style->bytes.end()), "p{}");
}

// Near misses of a served URL: an added query, even an empty one, a fragment, a port, a user,
// another letter case or an escaped letter is enough for a refusal.
TEST_F(EditorSchemeTest, RefusesEveryOtherURL) {
  EditorScheme scheme(folder_.path());
  for (const char* url : {
           "norvale-jp-editor://bundle/editor.js",
           "norvale-jp-editor://bundle/index.html?x=1",
           "norvale-jp-editor://bundle/index.html?",
           "norvale-jp-editor://bundle/index.html#top",
           "norvale-jp-editor://bundle:80/index.html",
           "norvale-jp-editor://user@bundle/index.html",
           "norvale-jp-editor://user:pw@bundle/index.html",
           "norvale-jp-editor://other/index.html",
           "norvale-jp-editor://BUNDLE/index.html",
           "norvale-jp-editor://bundle/Index.html",
           "norvale-jp-editor://bundle/../editor.js",
           "norvale-jp-editor://bundle/%69ndex.html",
           "norvale-jp-editor://bundle//index.html",
           "norvale-jp-editor://bundle/",
           "norvale-jp-shell://bundle/index.html",
           "file:///etc/passwd",
           "",
       }) {
    EXPECT_FALSE(scheme.start({url})) << url;
  }
}

TEST_F(EditorSchemeTest, FailsTheRequestWhenTheFileCannotBeRead) {
  std::filesystem::remove(folder_.path() / "editor.css");
  EditorScheme scheme(folder_.path());
  EXPECT_FALSE(scheme.start({"norvale-jp-editor://bundle/editor.css"}));
  EXPECT_TRUE(scheme.start({"norvale-jp-editor://bundle/index.html"}));
}

// The scheme here is a temporary, gone before the handler runs, so the handler must work without
// it.
TEST_F(EditorSchemeTest, RegistersItselfForItsScheme) {
  auto registration = EditorScheme(folder_.path()).registration();
  EXPECT_EQ(registration.scheme, "norvale-jp-editor");
  EXPECT_TRUE(registration.handler({"norvale-jp-editor://bundle/index.html"}));
  EXPECT_FALSE(registration.handler({"norvale-jp-editor://bundle/editor.js"}));
}

}  // namespace
}  // namespace norvale
