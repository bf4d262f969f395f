/*
 * Changes a list's registrations from inside running observers and checks which ones notify()
 * still calls, then resets a subscription whose list is already gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/ObserverList.h"

namespace norvale {
namespace {

TEST(ObserverList, ObserversMayDropThemselvesOrOthersWhileNotified) {
  ObserverList<int> list;
  std::vector<std::string> calls;
  UISubscription second;
  UISubscription first = list.add([&](int v) {
    calls.push_back("first " + std::to_string(v));
    second.reset();  // dropped before its turn: not called
  });
  second = list.add([&](int v) { calls.push_back("second " + std::to_string(v)); });
  UISubscription third;
  third = list.add([&](int v) {
    calls.push_back("third " + std::to_string(v));
    third.reset();  // drops itself while running
  });
  list.notify(1);
  list.notify(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "third 1", "first 2"}));
  first.reset();
  EXPECT_TRUE(list.empty());
}

TEST(ObserverList, SubscriptionOutlivingTheListIsHarmless) {
  UISubscription kept;
  {
    ObserverList<> list;
    kept = list.add([] {});
  }
  // The cancel callback holds the map weakly, so lock() fails here and nothing is erased.
  kept.reset();
  SUCCEED();
}

TEST(ObserverList, AddedDuringNotifyWaitsForTheNext) {
  ObserverList<> list;
  int late = 0;
  UISubscription lateSubscription;
  UISubscription adder = list.add([&] {
    // Without this check the second notify would assign a new registration over the late one,
    // erasing it before its turn, and `late` would stay 0.
    if (!lateSubscription) lateSubscription = list.add([&] { ++late; });
  });
  list.notify();
  EXPECT_EQ(late, 0);
  list.notify();
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace norvale
