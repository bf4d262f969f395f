/*
 * Assembles the guide from an in-memory file table and compares the panes with exact expected
 * strings. GuideFiles hands assemble a reader that logs each path and returns nothing for a
 * missing key; panesOf strips the assignment prefix from the bootstrap and parses the rest as
 * JSON. The failure cases erase or damage one file and expect the thrown error to carry that
 * file's name.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "features/onboarding/meeting-guide/rules/GuideResourceError.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuidePage.h"

namespace norvale {
namespace {

// A resource root of in-memory files, keyed by their relative path.
struct GuideFiles {
  // The contents cover the awkward cases: placeholders inside the step controls and the shell CSS,
  // closing script tags in mixed case, a lower-case placeholder, and a chat page that gets its CSS
  // only through the step controls.
  std::map<std::string, std::string> files{
      {"MeetingGuide/index.html", "<html></html>"},
      {"MeetingGuide/guide.js", "guide()"},
      {"MeetingGuide/step-controls.js", "steps{{RENDERER_CSS}}"},
      {"MeetingGuide/shell.html", "<s>{{STEP_CONTROLS}}|{{RENDERER_CSS}}|{{RENDERER_JS}}</s>"},
      {"MeetingGuide/editor.html", "<e>{{RENDERER_JS}}{{RENDERER_JS}}</e>"},
      {"MeetingGuide/transcript.html", "<t>{{renderer_css}}{{RENDERER_CSS}}</t>"},
      {"MeetingGuide/chat.html", "<c>{{STEP_CONTROLS}}</c>"},
      {"Shell/shell.css", "a{b:c}{{RENDERER_JS}}"},
      {"Shell/shell.js", "x='</script>';y='</SCRIPT';z='</ScRiPt>'"},
      {"MeetingGuide/editor-sample.css", "e{}"},
      {"MeetingGuide/editor-sample.js", "edit()</script"},
      {"Audio/audio.css", "</script>au{}"},
      {"Audio/audio.js", "au()"},
      {"Chat/chat.css", "ch{}"},
      {"Chat/chat.js", "ch()"},
  };
  std::vector<std::string> reads;

  // The closure keeps a pointer to this object, so the GuideFiles must stay alive and in place
  // while the reader is used.
  MeetingGuidePage::ReadText reader() {
    return [this](const std::filesystem::path& relative) -> std::optional<std::string> {
      reads.push_back(relative.generic_string());
      auto found = files.find(relative.generic_string());
      if (found == files.end()) return std::nullopt;
      return found->second;
    };
  }
};

nlohmann::json panesOf(const MeetingGuidePage& page) {
  const std::string prefix = "window.zunkaMeetingGuidePanes=";
  EXPECT_EQ(page.bootstrapSource.substr(0, prefix.size()), prefix);
  // This JSON type sorts its keys, so the parsed value says nothing about pane order; that is
  // checked on the source text.
  return nlohmann::json::parse(page.bootstrapSource.substr(prefix.size()));
}

TEST(MeetingGuidePage, AssemblesThePanesInPlaceholderOrder) {
  GuideFiles files;
  const MeetingGuidePage page = MeetingGuidePage::assemble(files.reader());
  EXPECT_EQ(page.indexPath, "/MeetingGuide/index.html");
  const nlohmann::json panes = panesOf(page);
  ASSERT_EQ(panes.size(), 4u);

  // The step controls carry a CSS placeholder and the CSS a script one: both
  // are filled by the later replacements.
  EXPECT_EQ(panes["shell"],
            "<s>stepsa{b:c}x='<\\/script>';y='<\\/SCRIPT';z='<\\/ScRiPt>'|a{b:c}x='<\\/script>';"
            "y='<\\/SCRIPT';z='<\\/ScRiPt>'|x='<\\/script>';y='<\\/SCRIPT';z='<\\/ScRiPt>'</s>");
  // Both occurrences of the placeholder are filled, and the closing tag is escaped even where the
  // script ends before its ">".
  EXPECT_EQ(panes["editor"], "<e>edit()<\\/scriptedit()<\\/script</e>");
  // Placeholders are case-sensitive; the CSS goes in unchanged.
  EXPECT_EQ(panes["transcript"], "<t>{{renderer_css}}</script>au{}</t>");
  EXPECT_EQ(panes["chat"], "<c>stepsch{}</c>");

  // The bootstrap keeps the panes in the tour's order.
  const std::string source = page.bootstrapSource;
  EXPECT_LT(source.find("\"shell\""), source.find("\"editor\""));
  EXPECT_LT(source.find("\"editor\""), source.find("\"transcript\""));
  EXPECT_LT(source.find("\"transcript\""), source.find("\"chat\""));
  EXPECT_EQ(files.reads.front(), "MeetingGuide/index.html");
}

TEST(MeetingGuidePage, TheFirstUnreadableFileNamesItself) {
  struct Case {
    std::string missing;
    std::string component;
  };
  for (const Case& row : std::vector<Case>{{"MeetingGuide/index.html", "index.html"},
                                           {"MeetingGuide/guide.js", "guide.js"},
                                           {"MeetingGuide/step-controls.js", "step-controls.js"},
                                           {"Audio/audio.js", "audio.js"},
                                           {"MeetingGuide/chat.html", "chat.html"}}) {
    // A fresh table for each row, so that exactly one file is missing.
    GuideFiles files;
    files.files.erase(row.missing);
    try {
      MeetingGuidePage::assemble(files.reader());
      ADD_FAILURE() << row.missing;
    } catch (const GuideResourceError& error) {
      EXPECT_EQ(error.component(), row.component);
    }
  }

  GuideFiles damaged;
  // The bytes FF and FE never occur in UTF-8, so this file is found by the reader and still
  // refused like a missing one.
  damaged.files["Chat/chat.css"] = std::string("\xff\xfe", 2);
  try {
    MeetingGuidePage::assemble(damaged.reader());
    ADD_FAILURE();
  } catch (const GuideResourceError& error) {
    EXPECT_EQ(error.component(), "chat.css");
  }
}

}  // namespace
}  // namespace norvale
