/*
 * Checks how a held exception is classified by type: its own type and its bases match, anything
 * else gives null. The small hierarchy below, with one type outside std::exception, supplies the
 * cases, and the returned pointer is checked to be the held object itself.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "base/check/ExceptionAs.h"

namespace norvale {
namespace {

// Carries a status of its own, so a test can see that the object's values came through.
struct Refusal : std::runtime_error {
  explicit Refusal(int status) : std::runtime_error("refused"), status(status) {}
  int status;
};

// Held as the derived type and asked for as Refusal, its fixed 403 must still be readable.
struct Denial final : Refusal {
  Denial() : Refusal(403) {}
};

struct Unrelated {};

TEST(ExceptionAs, FindsTheHeldTypeOrABaseOfItAndNothingElse) {
  const std::exception_ptr refusal = std::make_exception_ptr(Refusal(409));
  const std::exception_ptr denial = std::make_exception_ptr(Denial());
  const std::exception_ptr unrelated = std::make_exception_ptr(Unrelated());
  const std::exception_ptr number = std::make_exception_ptr(7);
  const std::exception_ptr none;

  struct Case {
    const char* name;
    // Refers to the pointers declared above, which outlive the table.
    const std::exception_ptr& error;
    bool isRefusal, isDenial, isStdException, isUnrelated;
  };
  const Case cases[] = {
      {"refusal", refusal, true, false, true, false},
      {"denial, derived from refusal", denial, true, true, true, false},
      {"a type outside std::exception", unrelated, false, false, false, true},
      {"not a class at all", number, false, false, false, false},
      {"empty pointer", none, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exceptionIs<Refusal>(c.error), c.isRefusal);
    EXPECT_EQ(exceptionIs<Denial>(c.error), c.isDenial);
    EXPECT_EQ(exceptionIs<std::exception>(c.error), c.isStdException);
    EXPECT_EQ(exceptionIs<Unrelated>(c.error), c.isUnrelated);
  }
  // Any copyable value can be held, so an int is found by its type as well.
  EXPECT_EQ(*exceptionAs<int>(number), 7);
}

TEST(ExceptionAs, GivesTheHeldObjectItselfWithItsValues) {
  // Kept in a named variable because the overload for temporaries is deleted and the results point
  // into the object it holds.
  const std::exception_ptr denial = std::make_exception_ptr(Denial());
  const Refusal* asBase = exceptionAs<Refusal>(denial);
  ASSERT_NE(asBase, nullptr);
  EXPECT_EQ(asBase->status, 403);
  EXPECT_STREQ(exceptionAs<std::exception>(denial)->what(), "refused");
  // The same address each time: the object `denial` holds, not a copy that
  // would die with the catch clause.
  EXPECT_EQ(static_cast<const void*>(exceptionAs<Denial>(denial)),
            static_cast<const void*>(asBase));
  EXPECT_EQ(exceptionAs<Refusal>(denial), exceptionAs<Refusal>(denial));
}

TEST(ExceptionAs, ClassifiesAFailureCaughtByACatchAllLikeTheLadderDid) {
  // A failure taken with current_exception() in a catch-all, the way
  // callbacks carry it, classifies the same as the thrown value.
  std::exception_ptr carried;
  try {
    throw Denial();
  } catch (...) {
    // Shares ownership of the exception, which therefore outlives the handler.
    carried = std::current_exception();
  }
  // ASSERT leaves the test on null, before the next line dereferences the result.
  ASSERT_NE(exceptionAs<Denial>(carried), nullptr);
  EXPECT_EQ(exceptionAs<Denial>(carried)->status, 403);
  // Denial comes from runtime_error, a sibling of logic_error, so this must not match.
  EXPECT_EQ(exceptionAs<std::logic_error>(carried), nullptr);
}

}  // namespace
}  // namespace norvale
