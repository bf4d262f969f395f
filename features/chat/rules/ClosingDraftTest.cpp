/*
 * Checks when a receipt may be kept, by holding one mark fixed and varying the later snapshot and
 * the receipt's epoch.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/chat/rules/ClosingDraft.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The chat asked under epoch 4 at draft revision 7; the page answered
// 「議題」 under the epoch named in each case.
TEST(ClosingDraft, KeepsTheReceiptOnlyWhenNothingButThePagesOwnFlushMovedTheDraft) {
  struct Case {
    const char* what;
    json now;
    std::int64_t receiptEpoch;
    bool holds;
  };
  // In the first case the revision is still 7, so the receipt holds although the snapshot's draft
  // reads 議 and not 議題. Once the revision is 8 the text decides: 議題 holds and 別 does not. The last
  // case has matching epoch and text, and fails for want of a revision.
  const Case cases[] = {
      {"nothing moved", {{"epoch", 4}, {"draftRevision", 7}, {"draft", "議"}}, 4, true},
      {"the page's flush of what it answered",
       {{"epoch", 4}, {"draftRevision", 8}, {"draft", "議題"}},
       4,
       true},
      {"the draft moved to other text",
       {{"epoch", 4}, {"draftRevision", 8}, {"draft", "別"}},
       4,
       false},
      {"the chat moved to another epoch",
       {{"epoch", 5}, {"draftRevision", 7}, {"draft", "議題"}},
       4,
       false},
      {"the page answered under an older epoch",
       {{"epoch", 4}, {"draftRevision", 7}, {"draft", "議題"}},
       3,
       false},
      {"no revision to compare", {{"epoch", 4}, {"draft", "議題"}}, 4, false},
  };
  const ChatDraftMark asked = chatDraftMark(json{{"epoch", 4}, {"draftRevision", 7}});
  for (const Case& c : cases)
    EXPECT_EQ(closingDraftHolds(c.now, asked, ChatNavigationReceipt{"議題", c.receiptEpoch}),
              c.holds)
        << c.what;
}

TEST(ClosingDraft, RefusesAMarkTakenWithoutAnEpoch) {
  const json now = {{"epoch", 4}, {"draftRevision", 7}, {"draft", "議題"}};
  // An empty snapshot gives a mark with neither counter. The current snapshot and the receipt
  // agree on epoch 4, so the mark alone causes the refusal.
  EXPECT_FALSE(closingDraftHolds(now, chatDraftMark(json::object()), {"議題", 4}));
}

}  // namespace
}  // namespace norvale
