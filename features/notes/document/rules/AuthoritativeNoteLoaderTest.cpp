#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskTesting.h"
#include "features/notes/document/rules/AuthoritativeNoteLoader.h"

namespace norvale {
namespace {

using nlohmann::json;
using Loader = AuthoritativeNoteLoader;
using std::chrono::seconds;

// Two loads that suspend for a second of virtual time each and record what
// ran, and a current flag the test can flip at any point of the fetch.
struct Fixture {
  ManualExecutor executor;
  std::vector<std::string> calls;
  bool current = true;
  bool draft = false;
  int draftQuestions = 0;
  std::function<void()> duringMeeting = [] {};
  std::function<void()> duringNote = [] {};
  bool meetingFails = false;
  bool noteFails = false;

  Loader::Result fetch() {
    auto meeting = [this]() -> Task<json> {
      calls.push_back("meeting");
      co_await sleepFor(ClockKind::uptime, seconds(1));
      duringMeeting();
      if (meetingFails) throw std::runtime_error("meeting unavailable");
      co_return json{{"id", "m1"}};
    };
    auto note = [this]() -> Task<json> {
      calls.push_back("note");
      co_await sleepFor(ClockKind::uptime, seconds(1));
      duringNote();
      if (noteFails) throw std::runtime_error("note unavailable");
      co_return json{{"blocks", json::array()}};
    };
    return runTaskForTesting(executor, Loader::fetch(
                                           meeting, note, [this] { return current; },
                                           [this] {
                                             ++draftQuestions;
                                             return draft;
                                           }));
  }
};

TEST(AuthoritativeNoteLoader, LoadsTheMeetingThenTheNote) {
  Fixture f;
  Loader::Result result = f.fetch();
  ASSERT_TRUE(std::holds_alternative<Loader::Loaded>(result));
  EXPECT_EQ(std::get<Loader::Loaded>(result).meeting, (json{{"id", "m1"}}));
  EXPECT_EQ(std::get<Loader::Loaded>(result).note, (json{{"blocks", json::array()}}));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"meeting", "note"}));
  EXPECT_EQ(f.draftQuestions, 1);
}

TEST(AuthoritativeNoteLoader, KeepsADraftBegunDuringTheLoads) {
  Fixture f;
  f.duringNote = [&] { f.draft = true; };
  EXPECT_TRUE(std::holds_alternative<Loader::DraftPreserved>(f.fetch()));
  EXPECT_EQ(f.draftQuestions, 1);
}

TEST(AuthoritativeNoteLoader, StaleRequestIsSupersededAtEveryCheck) {
  struct Case {
    const char* name;
    bool currentAtStart;
    bool staleDuringMeeting;
    bool staleDuringNote;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"stale from the start", false, false, false, {}},
      {"stale during the meeting load", true, true, false, {"meeting"}},
      {"stale during the note load", true, false, true, {"meeting", "note"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.current = c.currentAtStart;
    f.draft = true;  // staleness wins over a draft
    f.duringMeeting = [&] { f.current = !c.staleDuringMeeting; };
    f.duringNote = [&] { f.current = !c.staleDuringNote; };
    EXPECT_TRUE(std::holds_alternative<Loader::Superseded>(f.fetch())) << c.name;
    EXPECT_EQ(f.calls, c.calls) << c.name;
    EXPECT_EQ(f.draftQuestions, 0) << c.name;
  }
}

TEST(AuthoritativeNoteLoader, LoadErrorsPassThroughUnchanged) {
  {
    Fixture f;
    f.meetingFails = true;
    EXPECT_THROW(
        {
          try {
            f.fetch();
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "meeting unavailable");
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"meeting"})) << "the note is never loaded";
  }
  {
    Fixture f;
    f.noteFails = true;
    EXPECT_THROW(f.fetch(), std::runtime_error);
    EXPECT_EQ(f.draftQuestions, 0);
  }
}

}  // namespace
}  // namespace norvale
