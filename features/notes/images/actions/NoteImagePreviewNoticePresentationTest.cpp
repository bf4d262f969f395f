/*
 * Plays short sequences of failures, successes and foreign texts and checks what the status line
 * shows at the end. The table test keeps the line as a caller must: a returned text replaces it,
 * even an empty one, while no value leaves it alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/notes/images/actions/NoteImagePreviewNoticePresentation.h"

namespace norvale {
namespace {

using Event = NoteImagePreviewNoticePresentation::Event;

// The code is the same throughout, as receive() doesn't look at it.
Event failed(const std::string& context, const std::string& block, const std::string& message) {
  return Event{true, "request-" + block, context, block, "IMAGE_TIMEOUT", message};
}

// The default request differs from the one failed() builds, so a success has to match by context
// and block alone.
Event ready(const std::string& context, const std::string& block,
            const std::string& request = "other-request") {
  return Event{false, request, context, block, "", ""};
}

// One step: an event, or another text taking the status line.
struct Step {
  // One of the two must be set: without `otherText` the loop reads `event` unchecked.
  std::optional<Event> event;
  std::optional<std::string> otherText;
};

TEST(NoteImagePreviewNoticePresentation, AFailureShowsUntilASuccessOfItsBlockInItsContext) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string finalLine;
  };
  // There is only one lease. When B fails after A, B's lease replaces A's, and A's success then
  // matches nothing.
  const std::vector<Case> cases = {
      {"failure then success of the same block",
       {{failed("c1", "A", "A失敗"), {}}, {ready("c1", "A"), {}}},
       ""},
      {"a success answering another request still ends it",
       {{failed("c1", "A", "A失敗"), {}}, {ready("c1", "A", "request-2"), {}}},
       ""},
      {"A fails, B fails, A succeeds: B's text stays",
       {{failed("c1", "A", "A失敗"), {}}, {failed("c1", "B", "B失敗"), {}}, {ready("c1", "A"), {}}},
       "B失敗"},
      {"an unrelated text in between stays",
       {{failed("c1", "A", "A失敗"), {}}, {std::nullopt, "保存しました"}, {ready("c1", "A"), {}}},
       "保存しました"},
      {"a success in a new context leaves the text",
       {{failed("c1", "A", "A失敗"), {}}, {ready("c2", "A"), {}}},
       "A失敗"},
      {"a success without a failure changes nothing", {{ready("c1", "A"), {}}}, "前の表示"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteImagePreviewNoticePresentation presentation;
    // Not empty at the start, so a cleared line and an untouched one can be told apart.
    std::string line = "前の表示";
    for (const Step& step : c.steps) {
      if (step.otherText) {
        // The application drops the lease before it shows any other text.
        presentation.dropLease();
        line = *step.otherText;
        continue;
      }
      if (const auto next = presentation.receive(*step.event, line)) line = *next;
    }
    EXPECT_EQ(line, c.finalLine);
  }
}

TEST(NoteImagePreviewNoticePresentation,
     ASuccessAfterAnotherTextTookTheLineKeepsItButEndsTheLease) {
  NoteImagePreviewNoticePresentation presentation;
  ASSERT_EQ(presentation.receive(failed("c1", "A", "A失敗"), ""), "A失敗");
  // Shown text replaced by something the presentation was not told of.
  EXPECT_EQ(presentation.receive(ready("c1", "A"), "別の表示"), std::nullopt);
  // The lease is given up even though the text was not taken away.
  EXPECT_FALSE(presentation.holdsLease());
  // A second success finds no lease.
  EXPECT_EQ(presentation.receive(ready("c1", "A"), "A失敗"), std::nullopt);
}

}  // namespace
}  // namespace norvale
