/*
 * Checks both admission decisions as tables of inputs and expected results, with kIndex as the
 * guide's page. Many refused rows differ from an accepted one in a single input, which shows that
 * this input alone causes the refusal. A null body and an empty index do not fit the table and are
 * checked after its loop.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/onboarding/meeting-guide/rules/MeetingGuideAdmission.h"

namespace norvale {
namespace {

constexpr std::string_view kIndex = "norvale-jp-guide://bundle/MeetingGuide/index.html";

TEST(MeetingGuideAdmission, MessagesCountOnlyFromTheCurrentIndexAsStrings) {
  using Message = MeetingGuideAdmission::Message;
  struct Case {
    bool current;
    std::string_view uri;
    // Held as JSON because the type counts as well as the text: an object or an array that merely
    // contains "finish" is ignored.
    nlohmann::json body;
    Message expected;
  };
  const std::vector<Case> cases{
      {true, kIndex, "ready", Message::ready},
      {true, kIndex, "finish", Message::finish},
      {true, kIndex, "unavailable", Message::unavailable},
      {true, kIndex, "Ready", Message::ignored},
      {true, kIndex, "done", Message::ignored},
      {true, kIndex, nlohmann::json{{"type", "finish"}}, Message::ignored},
      {true, kIndex, nlohmann::json::array({"finish"}), Message::ignored},
      {false, kIndex, "finish", Message::ignored},
      {true, "norvale-jp-guide://bundle/MeetingGuide/guide.js", "finish", Message::ignored},
      {true, "about:srcdoc", "finish", Message::ignored},
      {true, "", "finish", Message::ignored},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(MeetingGuideAdmission::admit(row.current, row.uri, kIndex, &row.body), row.expected)
        << row.uri << " " << row.body.dump();
  }
  EXPECT_EQ(MeetingGuideAdmission::admit(true, kIndex, kIndex, nullptr), Message::ignored);
  // View and index URIs are equal here, both being empty, and the message is still ignored: an
  // empty index matches no page.
  const nlohmann::json finish = "finish";
  EXPECT_EQ(MeetingGuideAdmission::admit(true, "", "", &finish), Message::ignored);
}

TEST(MeetingGuideAdmission, NavigationTable) {
  struct Case {
    bool mainFrame, newWindow, download;
    std::string_view url;
    bool allowed;
  };
  // The same URL gets opposite answers by frame: about:blank is refused in the main frame and
  // allowed in a subframe, and for the index it is the other way round.
  const std::vector<Case> cases{
      {true, false, false, kIndex, true},
      {true, false, true, kIndex, false},
      {true, true, false, kIndex, false},
      {true, false, false, "norvale-jp-guide://bundle/MeetingGuide/guide.js", false},
      {true, false, false, "https://example.jp/", false},
      {true, false, false, "about:blank", false},
      {false, false, false, "about:blank", true},
      {false, false, false, "about:srcdoc", true},
      {false, false, true, "about:srcdoc", false},
      {false, true, false, "about:blank", false},
      {false, false, false, kIndex, false},
      {false, false, false, "", false},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(MeetingGuideAdmission::allowNavigation(row.mainFrame, row.newWindow, row.download,
                                                     row.url, kIndex),
              row.allowed)
        << row.mainFrame << row.newWindow << row.download << " " << row.url;
  }
}

}  // namespace
}  // namespace norvale
