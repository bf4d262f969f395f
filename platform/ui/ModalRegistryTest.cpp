/*
 * Checks that a modal token stays registered until it is reset, destroyed or assigned over, and
 * that the newest one left is reported as current. Application modals and each window's sheets are
 * looked up separately, and a token can still be reset after its registry is gone.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/ModalRegistry.h"

namespace norvale {
namespace {

TEST(ModalRegistry, TokensRegisterUntilDroppedAndTheLatestIsOnTop) {
  ModalRegistry registry;
  int changes = 0;
  auto subscription = registry.observe([&] { ++changes; });

  EXPECT_FALSE(registry.hasApplicationModal());
  auto first = registry.beginApplicationModal();
  auto second = registry.beginApplicationModal();
  EXPECT_NE(first.identity(), second.identity());
  EXPECT_EQ(registry.applicationModal(), second.identity());

  second.reset();
  EXPECT_EQ(registry.applicationModal(), first.identity());
  second.reset();  // a second reset changes nothing
  // Two begins and the one effective reset make 3.
  EXPECT_EQ(changes, 3);

  {
    ModalRegistry::Token moved = std::move(first);
    EXPECT_EQ(first.identity(), 0u);
    EXPECT_TRUE(registry.hasApplicationModal());
  }
  EXPECT_FALSE(registry.hasApplicationModal());
  // Moving the token and then destroying `moved` add one change between them, from 3 to 4.
  EXPECT_EQ(changes, 4);
}

TEST(ModalRegistry, SheetsBelongToTheirWindow) {
  ModalRegistry registry;
  auto onOne = registry.attachSheet(1);
  EXPECT_EQ(registry.sheetOn(1), onOne.identity());
  EXPECT_EQ(registry.sheetOn(2), std::nullopt);
  EXPECT_FALSE(registry.hasApplicationModal());

  auto replaced = registry.attachSheet(1);
  EXPECT_EQ(registry.sheetOn(1), replaced.identity());
  replaced = ModalRegistry::Token();  // assigning drops the old registration
  // The earlier sheet stayed registered while covered, so it becomes window 1's current sheet
  // again.
  EXPECT_EQ(registry.sheetOn(1), onOne.identity());
}

TEST(ModalRegistry, TokensMayOutliveTheRegistry) {
  auto registry = std::make_unique<ModalRegistry>();
  auto token = registry->beginApplicationModal();
  registry.reset();
  token.reset();  // must not touch the destroyed registry
  EXPECT_FALSE(token);
}

}  // namespace
}  // namespace norvale
