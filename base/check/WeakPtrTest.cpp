/*
 * Checks that weak pointers read null once their owner is destroyed or its factory invalidated,
 * and that a pointer drawn after an invalidation works again. The owner sits in a std::optional or
 * an inner scope where its lifetime must end while the pointers under test live on. The last two
 * tests tie one object's factory to a weak pointer to another, so that the end of either object
 * stops the pointers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/check/WeakPtr.h"

namespace norvale {
namespace {

struct Owner {
  int value = 7;
  // Takes the address of the enclosing object, so the tests build an Owner in place. Declared
  // last, it is destroyed before value.
  WeakPtrFactory<Owner> weakFactory{this};
};

TEST(WeakPtr, TurnsNullWhenItsOwnerIsDestroyed) {
  std::optional<Owner> owner(std::in_place);
  WeakPtr<Owner> weak = owner->weakFactory.weakPtr();
  WeakPtr<Owner> copy = weak;
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->value, 7);

  owner.reset();
  EXPECT_FALSE(weak);
  EXPECT_EQ(copy.get(), nullptr);
  EXPECT_EQ(WeakPtr<Owner>().get(), nullptr);
}

TEST(WeakPtr, InvalidationDropsEarlierPointersOnly) {
  Owner owner;
  WeakPtr<Owner> before = owner.weakFactory.weakPtr();
  owner.weakFactory.invalidateWeakPtrs();
  WeakPtr<Owner> after = owner.weakFactory.weakPtr();
  EXPECT_FALSE(before);
  EXPECT_EQ(after.get(), &owner);
}

TEST(WeakPtr, ACallbackOutlivingItsOwnerDoesNothing) {
  int calls = 0;
  std::function<void()> callback;
  {
    Owner owner;
    // The lambda holds a weak pointer, so it may run after the scope ends. The first call adds 7,
    // the second finds null and adds nothing.
    callback = [weak = owner.weakFactory.weakPtr(), &calls] {
      if (Owner* self = weak.get()) calls += self->value;
    };
    callback();
  }
  callback();
  EXPECT_EQ(calls, 7);
}

// An adapter that serves an Owner and outlives the start of its going away.
struct Adapter {
  explicit Adapter(const WeakPtr<Owner>& served) : weakFactory(this, served) {}
  WeakPtrFactory<Adapter> weakFactory;
};

TEST(WeakPtr, AFactoryTiedToAnotherObjectStopsWhenThatOneStartsGoingAway) {
  Owner served;
  std::optional<Adapter> adapter(std::in_place, served.weakFactory.weakPtr());
  const WeakPtr<Adapter> early = adapter->weakFactory.weakPtr();
  ASSERT_EQ(early.get(), &*adapter);

  // The served object going away turns the adapter's pointers null at once,
  // those handed out before and after, though the adapter is still there.
  served.weakFactory.invalidateWeakPtrs();
  EXPECT_FALSE(early);
  EXPECT_FALSE(adapter->weakFactory.weakPtr());
  EXPECT_EQ(served.weakFactory.weakPtr().get(), &served);
}

TEST(WeakPtr, AFactoryTiedToAnotherObjectStillStopsWithItsOwnOwner) {
  Owner served;
  std::optional<Adapter> adapter(std::in_place, served.weakFactory.weakPtr());
  const WeakPtr<Adapter> weak = adapter->weakFactory.weakPtr();
  adapter.reset();
  EXPECT_FALSE(weak);
  EXPECT_EQ(served.weakFactory.weakPtr().get(), &served);
}

}  // namespace
}  // namespace norvale
