/*
 * Tests the projection from outside, through begin(), accept(), reject(), clear() and account().
 * Each test starts a load for kUser, keeps the ticket and checks which replies under it show an
 * account, leave the shown one alone or clear it. One table covers the form of a reply; the other
 * tests cover when a ticket goes stale. The profile() helper builds a well-formed reply, so a case
 * names only the value it changes.
 */
#include <gtest/gtest.h>

#include "features/account/rules/AccountProjection.h"

namespace norvale {
namespace {

using nlohmann::json;

// parse() gives an optional that is dereferenced unchecked here, so both literals must stay
// well-formed UUIDs.
const crypto::UUID kUser = *crypto::UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const crypto::UUID kOther = *crypto::UUID::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The name and e-mail are json rather than strings so that a case can also pass null, a number or
// an array. By default the reply belongs to kUser, the actor most tests begin with.
json profile(json name, json email, std::string userID = kUser.lowercaseString()) {
  return json{{"user_id", userID}, {"display_name", name}, {"display_email", email}};
}

// Counts units, not bytes: 200 times "あ" is 200 scalars but 600 bytes in UTF-8, so the length
// cases fail if the limit is ever measured in bytes.
std::string repeat(std::string_view unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(AccountProjection, StartsEmptyAndShowsAnAcceptedProfile) {
  AccountProjection projection;
  EXPECT_EQ(projection.account(), std::nullopt);
  AccountProjection::Ticket ticket = projection.begin(kUser);
  EXPECT_EQ(ticket.actor, kUser);
  EXPECT_TRUE(projection.accept(profile("山田 太郎", "taro@example.jp"), ticket));
  EXPECT_EQ(projection.account(),
            (json{{"displayName", "山田 太郎"}, {"email", "taro@example.jp"}}));
  // The ticket stays current: a later reply is checked again and replaces it.
  EXPECT_TRUE(projection.accept(profile(nullptr, "t@example.jp"), ticket));
  // The whole object is replaced: the null name is shown as null, and the name from the first
  // reply does not linger.
  EXPECT_EQ(projection.account(), (json{{"displayName", nullptr}, {"email", "t@example.jp"}}));
}

TEST(AccountProjection, ChecksEveryReply) {
  struct Case {
    const char* name;
    json reply;
    bool accepted;
  };
  // The lengths come in pairs on either side of the limit: 200 and 201 scalars for the name, 254
  // and 255 for the e-mail. Blank names are refused, also when the blanks are not ASCII spaces,
  // but padding around visible text is accepted. Control and bidirectional formatting characters
  // are refused, while a zero-width space passes.
  const Case cases[] = {
      {"null name and e-mail", profile(nullptr, nullptr), true},
      {"user id in upper case", profile("a", "b", kUser.uppercaseString()), true},
      {"name of 200 scalars", profile(repeat("あ", 200), "b"), true},
      {"name of 201 scalars", profile(repeat("あ", 201), "b"), false},
      {"e-mail of 254 scalars", profile("a", repeat("e", 254)), true},
      {"e-mail of 255 scalars", profile("a", repeat("e", 255)), false},
      {"name of spaces only", profile("   ", "b"), false},
      {"name of ideographic spaces and a line separator", profile("\u3000\u2028\u00a0", "b"),
       false},
      {"empty name", profile("", "b"), false},
      {"name padded with spaces", profile("  a  ", "b"), true},
      {"name with a tab", profile("a\tb", "b"), false},
      {"name with a line feed", profile("a\nb", "b"), false},
      {"name with DEL", profile("a\x7f", "b"), false},
      {"name with a C1 control", profile("a\u0085", "b"), false},
      {"name with a right-to-left override", profile("a\u202eb", "b"), false},
      {"e-mail with an Arabic letter mark", profile("a", "b\u061c"), false},
      {"e-mail with a left-to-right mark", profile("a", "b\u200e"), false},
      {"name with a first strong isolate", profile("a\u2068", "b"), false},
      {"name with a zero-width space", profile("a\u200b", "b"), true},
      {"numeric name", profile(5, "b"), false},
      {"array e-mail", profile("a", json::array({"b"})), false},
      {"a fourth key",
       [] {
         // Even a null value under an unknown key must fail, because the reply has to hold exactly
         // the three expected keys.
         json reply = profile("a", "b");
         reply["extra"] = nullptr;
         return reply;
       }(),
       false},
      {"no e-mail key", json{{"user_id", kUser.lowercaseString()}, {"display_name", "a"}}, false},
      {"another user", profile("a", "b", kOther.lowercaseString()), false},
      {"user id not a UUID", profile("a", "b", "user-1"), false},
      {"numeric user id", json{{"user_id", 1}, {"display_name", "a"}, {"display_email", "b"}},
       false},
      {"not an object", json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountProjection projection;
    AccountProjection::Ticket ticket = projection.begin(kUser);
    // Puts an account in place first, so that a refused reply has something to clear. Without it
    // the nullopt check below would pass even if accept() left the old account standing.
    ASSERT_TRUE(projection.accept(profile("before", "before@example.jp"), ticket));
    EXPECT_EQ(projection.accept(c.reply, ticket), c.accepted);
    if (c.accepted) {
      // Compared with the raw reply values, so an accepted name must be kept as sent: "  a  "
      // keeps its spaces. Reading the keys from a const json needs them to exist, which holds
      // because every accepted case is built by profile().
      EXPECT_EQ(projection.account(), (json{{"displayName", c.reply["display_name"]},
                                            {"email", c.reply["display_email"]}}));
    } else {
      // Cleared for good: even the same ticket is stale now.
      EXPECT_EQ(projection.account(), std::nullopt);
      // The reply here is well formed for the right user, so only the ticket can be the reason for
      // the refusal.
      EXPECT_FALSE(projection.accept(profile("a", "b"), ticket));
    }
  }
}

TEST(AccountProjection, IgnoresRepliesUnderStaleTickets) {
  AccountProjection projection;
  AccountProjection::Ticket first = projection.begin(kUser);
  AccountProjection::Ticket second = projection.begin(kUser);
  // Both loads are for kUser, so the tickets can differ only in their generation.
  EXPECT_NE(first, second);
  ASSERT_TRUE(projection.accept(profile("second", "b"), second));

  // An older load, even a malformed reply of it, leaves the account alone.
  EXPECT_FALSE(projection.accept(profile("first", "b"), first));
  // Staleness has to win over the form check: a malformed reply under the current ticket would
  // clear the account, but under an old one it must not.
  EXPECT_FALSE(projection.accept(json::array(), first));
  projection.reject(first);
  EXPECT_EQ(projection.account(), (json{{"displayName", "second"}, {"email", "b"}}));

  // A ticket with the right generation but another actor is not current.
  EXPECT_FALSE(projection.accept(profile("x", "y", kOther.lowercaseString()),
                                 AccountProjection::Ticket{second.generation, kOther}));
  EXPECT_EQ(projection.account(), (json{{"displayName", "second"}, {"email", "b"}}));
}

TEST(AccountProjection, ClearAndBeginMakeEarlierTicketsStale) {
  AccountProjection projection;
  AccountProjection::Ticket ticket = projection.begin(kUser);
  projection.clear();
  EXPECT_FALSE(projection.accept(profile("a", "b"), ticket));
  EXPECT_EQ(projection.account(), std::nullopt);

  ticket = projection.begin(kUser);
  ASSERT_TRUE(projection.accept(profile("a", "b"), ticket));
  // The returned ticket is not needed; the call alone must drop the account, before any reply for
  // kOther arrives.
  projection.begin(kOther);  // drops the shown account at once
  EXPECT_EQ(projection.account(), std::nullopt);
  // This reply matches its own ticket's actor, yet begin(kOther) has made that ticket stale.
  EXPECT_FALSE(projection.accept(profile("a", "b"), ticket));
}

TEST(AccountProjection, RejectClearsOnlyUnderTheCurrentTicket) {
  AccountProjection projection;
  AccountProjection::Ticket ticket = projection.begin(kUser);
  ASSERT_TRUE(projection.accept(profile("a", "b"), ticket));
  projection.reject(ticket);
  EXPECT_EQ(projection.account(), std::nullopt);
  // The failed load's ticket is stale afterwards.
  EXPECT_FALSE(projection.accept(profile("a", "b"), ticket));
}

TEST(AccountProjection, RefusesInvalidUTF8) {
  AccountProjection projection;
  AccountProjection::Ticket ticket = projection.begin(kUser);
  json reply = profile("a", "b");
  // Built in-process, so it never passed the strict parser's UTF-8 check.
  reply["display_name"] = std::string("\xc0\xaf");
  // The byte C0 never occurs in valid UTF-8. The call must return false rather than throw, since
  // an escaping exception would fail the test too.
  EXPECT_FALSE(projection.accept(reply, ticket));
}

}  // namespace
}  // namespace norvale
