#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderEntrySettlement.h"

namespace norvale {
namespace folder_entry_settlement_test {

// One entry's document and chat steps, recording their calls in order; the
// chat completion is kept for the test to call.
struct Entry {
  bool current = true;
  bool documentHolds = true;
  // "yes", "no" or "throw".
  std::string document = "yes";
  std::vector<std::string> calls;
  std::function<void(bool)> chatDone;
  std::optional<bool> result;

  class Preparation final : public FolderEntryPreparation {
   public:
    explicit Preparation(Entry& entry) : entry_(entry) {}

    Task<bool> prepareDocument() override {
      entry_.calls.push_back("prepareDocument");
      if (entry_.document == "throw") throw std::runtime_error("save failed");
      co_return entry_.document == "yes";
    }
    bool documentCurrent() const override { return entry_.documentHolds; }
    void prepareChat(std::function<void(bool)> done) override {
      entry_.calls.push_back("prepareChat");
      entry_.chatDone = std::move(done);
    }
    void release() override { entry_.calls.push_back("release"); }

   private:
    Entry& entry_;
  };

  FolderEntrySettlement::Steps steps() {
    return {.isCurrent = [this] { return current; },
            .commit = [this] { calls.push_back("commit"); },
            .preparation = std::make_shared<Preparation>(*this)};
  }
};

class SettlementTest : public ::testing::Test {
 protected:
  void start(Entry& entry) {
    scope.spawn([](Entry& entry) -> Task<void> {
      const bool result = co_await FolderEntrySettlement::run(entry.steps());
      entry.calls.push_back("result");
      entry.result = result;
    }(entry));
    executor.runUntilIdle();
  }

  ManualExecutor executor;
  TaskScope scope{executor};
};

TEST_F(SettlementTest, StopsBeforeTheChatWhenTheDocumentOrRequestSaysNo) {
  struct Case {
    const char* name;
    bool current;
    const char* document;
    bool documentHolds;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"not current at the start", false, "yes", true, {"release", "result"}},
      {"the document may not be left", true, "no", true, {"prepareDocument", "release", "result"}},
      {"the document's save failed", true, "throw", true, {"prepareDocument", "release", "result"}},
      {"the document changed after", true, "yes", false, {"prepareDocument", "release", "result"}},
  };
  for (const Case& c : cases) {
    Entry entry;
    entry.current = c.current;
    entry.document = c.document;
    entry.documentHolds = c.documentHolds;
    start(entry);
    EXPECT_EQ(entry.calls, c.calls) << c.name;
    EXPECT_EQ(entry.result, std::optional<bool>(false)) << c.name;
  }
}

TEST_F(SettlementTest, CommitsBeforeReleaseOnlyWhenStillCurrentAndOnlyOnTheFirstAnswer) {
  struct Case {
    const char* name;
    std::vector<bool> answers;
    bool goneMeanwhile;
    bool committed;
  };
  const std::vector<Case> cases = {
      {"ready", {true}, false, true},
      {"ready, then not", {true, false}, false, true},
      {"not ready, then ready", {false, true}, false, false},
      {"ready but no longer current", {true}, true, false},
  };
  for (const Case& c : cases) {
    Entry entry;
    start(entry);
    ASSERT_EQ(entry.calls, (std::vector<std::string>{"prepareDocument", "prepareChat"})) << c.name;
    if (c.goneMeanwhile) entry.current = false;
    for (bool answer : c.answers) entry.chatDone(answer);
    executor.runUntilIdle();
    std::vector<std::string> expected = {"prepareDocument", "prepareChat"};
    if (c.committed) expected.push_back("commit");
    expected.insert(expected.end(), {"release", "result"});
    EXPECT_EQ(entry.calls, expected) << c.name;
    EXPECT_EQ(entry.result, std::optional<bool>(c.committed)) << c.name;
  }
}

}  // namespace folder_entry_settlement_test
}  // namespace norvale
