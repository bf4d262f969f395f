/*
 * Checks the parsing of the page's summary input answer from JSON text to typed state. One test
 * feeds well-formed answers and compares the whole result; the other feeds a table of malformed
 * ones and expects nothing back. Both go through the same helper, so each text passes the strict
 * JSON reader before the parser under test sees it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/StrictJSON.h"
#include "features/notes/editor/rules/SummaryInputState.h"

namespace norvale {
namespace {

// An empty result is the only refusal the tests accept; an exception from either step would fail
// the test instead.
std::optional<SummaryInputState> parseText(const std::string& text) {
  return SummaryInputState::parse(StrictJSON::parse(text, 4096));
}

TEST(SummaryInputState, ReadsEachStateOfAnExactReply) {
  using State = SummaryInputState::State;
  const std::vector<std::pair<std::string, State>> names = {{"READY", State::ready},
                                                            {"WAIT", State::wait},
                                                            {"COMPOSING", State::composing},
                                                            {"BLOCKED", State::blocked},
                                                            {"STALE", State::stale}};
  for (const auto& [name, state] : names) {
    // The three numbers differ, so a mix-up between fields shows in the comparison. They also
    // touch both ends of the accepted range: 0 and 9007199254740991, which is 2^53 - 1.
    const std::optional<SummaryInputState> parsed =
        parseText(R"({"state":")" + name +
                  R"(","local_revision":7,"revision":9007199254740991,"order_version":0,)"
                  R"("meaningful_text":true})");
    // Ends the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(*parsed, (SummaryInputState{state, 7, 9007199254740991, 0, true})) << name;
  }
  // A whole number written with a fraction part is still an integer: 3.0 reads as 3, while 1.5 is
  // refused in the test below. This case also covers a false flag, which must come back as a value
  // and not as a refusal.
  EXPECT_EQ(parseText(R"({"state":"WAIT","local_revision":3.0,"revision":1,"order_version":2,)"
                      R"("meaningful_text":false})"),
            (SummaryInputState{State::wait, 3, 1, 2, false}));
}

TEST(SummaryInputState, RefusesEveryOtherShape) {
  // After the wrong top-level shapes and the empty object, each entry departs from a valid answer
  // in one respect only, so an accepted entry points to the check that let it through. Keep that
  // when adding cases. For example, 9007199254740992 is one above the largest revision the test
  // above accepts, and "ready" differs from a valid state only in case.
  const std::vector<std::string> refused = {
      "null",
      "true",
      "[]",
      R"("READY")",
      R"({})",
      // a key more, a key fewer
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":1,"meaningful_text":true,"x":1})",
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":1})",
      R"({"state":"READY","revision":1,"order_version":1,"meaningful_text":true})",
      // state outside the five, or not a string
      R"({"state":"ready","local_revision":1,"revision":1,"order_version":1,"meaningful_text":true})",
      R"({"state":"DONE","local_revision":1,"revision":1,"order_version":1,"meaningful_text":true})",
      R"({"state":null,"local_revision":1,"revision":1,"order_version":1,"meaningful_text":true})",
      R"({"state":1,"local_revision":1,"revision":1,"order_version":1,"meaningful_text":true})",
      // numbers out of range, fractional, textual or boolean
      R"({"state":"READY","local_revision":-1,"revision":1,"order_version":1,"meaningful_text":true})",
      R"({"state":"READY","local_revision":1,"revision":9007199254740992,"order_version":1,"meaningful_text":true})",
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":1.5,"meaningful_text":true})",
      R"({"state":"READY","local_revision":"1","revision":1,"order_version":1,"meaningful_text":true})",
      R"({"state":"READY","local_revision":1,"revision":true,"order_version":1,"meaningful_text":true})",
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":null,"meaningful_text":true})",
      // not a genuine boolean
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":1,"meaningful_text":1})",
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":1,"meaningful_text":0})",
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":1,"meaningful_text":"true"})",
      R"({"state":"READY","local_revision":1,"revision":1,"order_version":1,"meaningful_text":null})",
  };
  // The text is printed on failure to identify the entry, and the loop goes on to the remaining
  // ones.
  for (const std::string& text : refused) EXPECT_FALSE(parseText(text)) << text;
}

}  // namespace
}  // namespace norvale
