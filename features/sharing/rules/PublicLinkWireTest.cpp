/*
 * Checks the wire rules of public links without a service: replies are built as JSON values and
 * handed straight to the parsing, link and confirmation functions. The tests are tables whose rows
 * mostly break one rule at a time, so a failing row's name or URL points to the rule concerned.
 * Origins, token, id and link are shared constants, and the rejected values are variations of
 * them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/sharing/rules/PublicLinkInvalid.h"
#include "features/sharing/rules/PublicLinkWire.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Two origins, so that a match on the second entry is exercised as well as one on the first.
const std::vector<std::string> kOrigins = {"https://api.example.jp", "https://share.example.jp"};
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x";  // 43
const std::string kID = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
// Built from kToken, which must stay defined above it: globals of one source file are initialized
// in the order they are written.
const std::string kLink = "https://share.example.jp/share#token=" + kToken;

// The id, version and url are taken as raw JSON so that a row can pass a wrong type, such as a
// number for the id.
json reply(json id, const char* audience, json version, json url) {
  return json{{"id", std::move(id)},
              {"audience", audience},
              {"version", std::move(version)},
              {"url", std::move(url)}};
}

// Returns whether the reply was accepted, and also checks that a refusal carries the response
// kind. Another type of exception is not caught and fails the test.
bool parses(const json& value, bool mutation) {
  try {
    PublicLinkWire::parse(value, mutation, kOrigins);
    return true;
  } catch (const PublicLinkInvalid& invalid) {
    EXPECT_EQ(invalid.kind(), PublicLinkInvalid::Kind::response);
    return false;
  }
}

TEST(PublicLinkWire, ParsesRepliesStrictly) {
  // Each reply is judged twice, as a read and as a change. The two answers differ only for the
  // link that was never made: version 0 may be read but cannot result from a change.
  struct Case {
    const char* name;
    json value;
    bool asRead;
    bool asChange;
  };
  // One member too many, and below it one too few. The url is erased there because a null url is a
  // valid value, whereas a missing one is not.
  json fifth = reply(kID, "WORKSPACE", 2, kLink);
  fifth["extra"] = 1;
  json three = reply(kID, "WORKSPACE", 2, nullptr);
  three.erase("url");
  const Case cases[] = {
      {"never made", reply(nullptr, "PRIVATE", 0, nullptr), true, false},
      {"version 3 without id", reply(nullptr, "WORKSPACE", 3, nullptr), false, false},
      {"link text not returned", reply(kID, "WORKSPACE", 2, nullptr), true, true},
      {"workspace with link", reply(kID, "WORKSPACE", 2, kLink), true, true},
      {"private with a valid link", reply(kID, "PRIVATE", 2, kLink), false, false},
      {"a fifth member", fifth, false, false},
      {"three members", three, false, false},
      {"version true", reply(kID, "PUBLIC", true, kLink), false, false},
      {"version 1.5", reply(kID, "PUBLIC", 1.5, kLink), false, false},
      {"version text", reply(kID, "PUBLIC", "2", kLink), false, false},
      {"version -1", reply(kID, "PUBLIC", -1, kLink), false, false},
      {"version 2^53-1", reply(kID, "PUBLIC", 9007199254740991, kLink), false, false},
      {"version 2^53-2", reply(kID, "PUBLIC", 9007199254740990, kLink), true, true},
      {"audience lower case", reply(kID, "public", 2, kLink), false, false},
      {"id short", reply("6f1c2a9e", "PUBLIC", 2, kLink), false, false},
      {"id number", reply(7, "PUBLIC", 2, kLink), false, false},
      {"id object", reply(json::object(), "PUBLIC", 2, kLink), false, false},
      {"id upper case", reply("6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B", "PUBLIC", 2, kLink), true,
       true},
      {"version 0 with id", reply(kID, "PRIVATE", 0, nullptr), false, false},
      {"version 0 public", reply(nullptr, "PUBLIC", 0, nullptr), false, false},
      {"url a number", reply(kID, "PUBLIC", 2, 5), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parses(c.value, false), c.asRead) << c.name;
    EXPECT_EQ(parses(c.value, true), c.asChange) << c.name;
  }
}

// The token rows vary one property each. Dropping the first character leaves 42, adding "x" makes
// 44, and replacing a character by "+", "/" or "=" keeps 43 so that only the alphabet is at fault.
// The "%41" row decodes to 43 valid characters and is still refused, because the URL as written
// differs from its decoded form.
TEST(PublicLinkWire, AcceptsOnlyShareLinksOfThisService) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {kLink, true},
      {"https://api.example.jp/share#token=" + kToken, true},
      {"https://api.example.jp/share?#token=" + kToken, false},
      {"https://api.example.jp/share?a=1#token=" + kToken, false},
      {"https://api.example.jp/share/#token=" + kToken, false},
      {"https://u@api.example.jp/share#token=" + kToken, false},
      {"https://api.example.jp/share#tok=" + kToken, false},
      {"https://api.example.jp/share#token=" + kToken.substr(1), false},
      {"https://api.example.jp/share#token=" + kToken + "x", false},
      {"https://api.example.jp/share#token=" + kToken.substr(1) + "+", false},
      {"https://api.example.jp/share#token=" + kToken.substr(1) + "/", false},
      {"https://api.example.jp/share#token=" + kToken.substr(1) + "=", false},
      {"https://api.example.jp/share#token=%41" + kToken.substr(1), false},
      {"https://other.example.jp/share#token=" + kToken, false},
      {"https://api.example.jp:8443/share#token=" + kToken, false},
      {"https://API.example.jp/share#token=" + kToken, false},
      {"https://api.example.jp/share#token=" + kToken + std::string(2048, 'a'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PublicLinkWire::shareLink(c.url, kOrigins), c.accepted) << c.url;

  // A local service's origin is the only one its links may carry.
  const std::vector<std::string> local = {"http://127.0.0.1:4317"};
  // The port is part of the origin, so the same host without 4317 is refused.
  EXPECT_TRUE(PublicLinkWire::shareLink("http://127.0.0.1:4317/share#token=" + kToken, local));
  EXPECT_FALSE(PublicLinkWire::shareLink("http://127.0.0.1/share#token=" + kToken, local));
}

// The intent expects version 4, so the reply has to say 5. Each refused row is a reply that parses
// well and differs from the confirmed one in a single field.
TEST(PublicLinkWire, ConfirmsAChangeOnlyByItsOwnReply) {
  const PublicLinkIntent intent{crypto::UUID::parse(kID), PublicLinkAudience::workspace, 4,
                                "0d7e6b2c-1a3f-4c5d-9e8f-7a6b5c4d3e2f"};
  EXPECT_EQ(intent.body(), json::parse(R"({"audience":"WORKSPACE","expected_version":4})"));
  EXPECT_EQ(PublicLinkWire::path("MTG-1"), "/v1/meetings/MTG-1/public-link");

  const std::string otherID = "11111111-2222-4333-8444-555555555555";
  struct Case {
    const char* name;
    json value;
    bool confirmed;
  };
  const Case cases[] = {
      {"version 5, same audience and id", reply(kID, "WORKSPACE", 5, kLink), true},
      {"version 6", reply(kID, "WORKSPACE", 6, kLink), false},
      {"version 4", reply(kID, "WORKSPACE", 4, kLink), false},
      {"another audience", reply(kID, "PUBLIC", 5, kLink), false},
      {"another id", reply(otherID, "WORKSPACE", 5, kLink), false},
  };
  for (const Case& c : cases) {
    // Stays true unless acceptChange throws, since returning at all is the confirmation.
    bool confirmed = true;
    try {
      PublicLinkWire::acceptChange(c.value, intent, kOrigins);
    } catch (const PublicLinkInvalid&) {
      confirmed = false;
    }
    EXPECT_EQ(confirmed, c.confirmed) << c.name;
  }
  // A change sent while the link had no id takes any id.
  PublicLinkIntent first = intent;
  // With no id to compare, the other id passes. Version 0 now expects version 1, the first one a
  // change can produce.
  first.id.reset();
  first.version = 0;
  EXPECT_EQ(
      PublicLinkWire::acceptChange(reply(otherID, "WORKSPACE", 1, kLink), first, kOrigins).version,
      1);
}

}  // namespace
}  // namespace norvale
