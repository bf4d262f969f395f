/*
 * Checks parse() from both sides: valid replies must map to the right outcome, and replies with
 * one thing wrong must be rejected whole. Both tests build on the same helpers, whose output is
 * valid for an ACTIVE user, so a rejected case can be put down to its one change.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/account/rules/PersonalWorkspaceResolution.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = PersonalWorkspaceResolution::Kind;

constexpr char kResolvedActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kFirst[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kSecond[] = "16fd2706-8baf-433b-82eb-8c7fada847da";

// A valid entry; tests alter a copy to break or stretch a single field.
json workspace(const std::string& id) {
  return {{"id", id}, {"kind", "PERSONAL"}, {"role", "OWNER"}, {"version", 3}};
}

// The vector becomes a JSON array, also when empty, so the list has the right type in each case
// built from it.
json reply(const std::string& status, std::vector<json> workspaces) {
  return {
      {"user_id", kResolvedActor}, {"pilot_status", status}, {"workspaces", std::move(workspaces)}};
}

TEST(PersonalWorkspaceResolution, OutcomesOfValidReplies) {
  // Compares the whole value, so the id is checked along with the kind.
  EXPECT_EQ(
      PersonalWorkspaceResolution::parse(reply("ACTIVE", {workspace(kFirst)}), kResolvedActor),
      (PersonalWorkspaceResolution{Kind::ready, kFirst}));
  EXPECT_EQ(PersonalWorkspaceResolution::parse(reply("ACTIVE", {}), kResolvedActor).kind,
            Kind::preparing);
  // Two different ids are needed here, since a repeated one would be rejected and not reported as
  // ambiguous.
  EXPECT_EQ(PersonalWorkspaceResolution::parse(
                reply("ACTIVE", {workspace(kFirst), workspace(kSecond)}), kResolvedActor)
                .kind,
            Kind::ambiguous);
  EXPECT_EQ(PersonalWorkspaceResolution::parse(reply("NONE", {}), kResolvedActor).kind,
            Kind::admissionRequired);
  EXPECT_EQ(PersonalWorkspaceResolution::parse(reply("REVOKED", {}), kResolvedActor).kind,
            Kind::revoked);
  // The largest version there is, and a whole number written with a point.
  json big = workspace(kFirst);
  big["version"] = 9007199254740991LL;
  EXPECT_EQ(PersonalWorkspaceResolution::parse(reply("ACTIVE", {big}), kResolvedActor).kind,
            Kind::ready);
  big["version"] = 2.0;
  EXPECT_EQ(PersonalWorkspaceResolution::parse(reply("ACTIVE", {big}), kResolvedActor).kind,
            Kind::ready);
}

TEST(PersonalWorkspaceResolution, AnyDeviationRejectsTheWholeReply) {
  // Applies one change to a fresh valid reply, so no case carries over into the next.
  auto with = [](auto change) {
    json value = reply("ACTIVE", {workspace(kFirst)});
    change(value);
    return value;
  };
  // One entry more than the 100 that parse() accepts. The ids are distinct and well formed, so the
  // count is the only thing wrong.
  std::vector<json> hundredAndOne;
  for (int index = 0; index < 101; ++index) {
    // Room for the 36 characters of a UUID and the closing null: the fixed part has 24 and the
    // padded number 12, so index 100 ends in 000000000100.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
    hundredAndOne.push_back(workspace(id));
  }
  // The version cases sit just outside the accepted range: 0 is one below the lowest value, and
  // 9007199254740992 is one above the largest, which the test before this one accepts. The
  // upper-case cases spell known ids differently, as only the canonical form passes. The NONE and
  // REVOKED cases carry a valid entry, so they fail only because status and list do not fit
  // together.
  const std::vector<std::pair<std::string, json>> cases = {
      {"fourth key", with([](json& v) { v["extra"] = 1; })},
      {"missing key", with([](json& v) { v.erase("workspaces"); })},
      {"upper-case user",
       with([](json& v) { v["user_id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; })},
      {"other user", with([](json& v) { v["user_id"] = kSecond; })},
      {"unknown status", with([](json& v) { v["pilot_status"] = "PENDING"; })},
      {"status not text", with([](json& v) { v["pilot_status"] = true; })},
      {"workspaces not a list", with([](json& v) { v["workspaces"] = json::object(); })},
      {"duplicate id", reply("ACTIVE", {workspace(kFirst), workspace(kFirst)})},
      {"upper-case id", reply("ACTIVE", {workspace("7C9E6679-7425-40DE-944B-E07FC1F90AE7")})},
      {"kind", with([](json& v) { v["workspaces"][0]["kind"] = "TEAM"; })},
      {"role", with([](json& v) { v["workspaces"][0]["role"] = "MEMBER"; })},
      {"element key", with([](json& v) { v["workspaces"][0]["name"] = "x"; })},
      {"version 0", with([](json& v) { v["workspaces"][0]["version"] = 0; })},
      {"version 1.5", with([](json& v) { v["workspaces"][0]["version"] = 1.5; })},
      {"version true", with([](json& v) { v["workspaces"][0]["version"] = true; })},
      {"version text", with([](json& v) { v["workspaces"][0]["version"] = "1"; })},
      {"version 2^53", with([](json& v) { v["workspaces"][0]["version"] = 9007199254740992LL; })},
      {"101 workspaces", reply("ACTIVE", hundredAndOne)},
      {"NONE with a workspace", reply("NONE", {workspace(kFirst)})},
      {"REVOKED with a workspace", reply("REVOKED", {workspace(kFirst)})},
      {"not an object", json::array()},
  };
  // The name goes into each message, as the cases share the same assertions.
  for (const auto& [name, value] : cases) {
    try {
      PersonalWorkspaceResolution::parse(value, kResolvedActor);
      // Reached only when parse() returns, which means the deviation went unnoticed.
      ADD_FAILURE() << name << " was accepted";
    } catch (const SessionFailure& failure) {
      // Checks the kind as well as the type, since SessionFailure carries more than the fact of a
      // failure.
      EXPECT_EQ(failure.kind(), SessionFailure::Kind::invalidConfiguration) << name;
    }
  }
}

}  // namespace
}  // namespace norvale
