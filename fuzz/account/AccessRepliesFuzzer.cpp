// The two replies the access flow reads: the account's profile and its
// access status. An input starting with "P" is the rest as the profile (with
// a status of no request after it); any other input is the status (after a
// valid profile). The flow runs on a manual executor with a scripted service
// call, as the application would run it. Besides surviving every input
// under the sanitizers, it holds these properties:
//   - a refused reply leaves the flow on the unavailable page with the
//     unconfirmable-reply text of the stage that read it, and nothing after
//     a refused profile is asked of the service;
//   - an accepted profile names the signed-in user with exactly its three
//     keys, and the flow keeps its e-mail address (valid, or empty for null);
//   - workspace resolution is asked again exactly when the status says
//     active and not suspended, and at most once;
//   - every status page matches what the status said.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/ManualExecutor.h"
#include "base/json/BridgeFailure.h"
#include "base/json/StrictJSON.h"
#include "features/account/access/AccessRequestCoordinator.h"
#include "features/account/access/AccessValues.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/access/ScriptedCallForTesting.h"

namespace {

using json = nlohmann::json;
using norvale::AccessRequestCoordinator;
using Page = AccessRequestCoordinator::Page;

constexpr std::size_t kParseLimit = 1 << 20;
constexpr const char* kActor = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
constexpr const char* kInvalid =
    "の応答を確認できませんでした。もう一度確認してください。\n確認コード: ACCESS_RESPONSE_INVALID";
constexpr const char* kSuspended =
    "このアカウントの利用は停止されています。運営にお問い合わせください。\n確認コード: "
    "PILOT_SUSPENDED";

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "access reply fault: %s\n", what);
  std::abort();
}

json validProfile() {
  return {{"user_id", kActor}, {"display_name", "山田 太郎"}, {"display_email", "taro@example.jp"}};
}

json noRequest() {
  return {{"user_id", kActor},          {"active", false},        {"suspended", false},
          {"reissue_available", false}, {"openai_dispatches", 0}, {"deepgram_connections", 0},
          {"request_state", nullptr},   {"requested_at", nullptr}};
}

struct Run {
  Page page = Page::checking;
  std::string message;
  std::string email;
  bool busy = false;
  bool canApply = false;
  std::size_t requests = 0;
  int workspaceRetries = 0;
};

Run runFlow(const json& profile, const json& status) {
  norvale::ManualExecutor executor;
  norvale::ScriptedCallForTesting service;
  service.reply(profile);
  service.reply(status);
  auto invitation = std::make_shared<norvale::InvitationCoordinator>(
      executor, kActor, "https://api.example.jp", norvale::ProductionAPI{}, service.asCall(),
      [] { return true; }, [] { return true; }, nullptr);
  Run run;
  AccessRequestCoordinator flow(
      executor, kActor, invitation, service.asCall(), [] { return true; },
      [&run] { ++run.workspaceRetries; }, false);
  flow.start();
  executor.runUntilIdle();
  run.page = flow.page();
  run.message = flow.message();
  run.email = flow.email();
  run.busy = flow.busy();
  run.canApply = flow.canApply();
  run.requests = service.requests.size();
  flow.close();
  invitation->close();
  executor.runUntilIdle();
  return run;
}

void checkProfile(const json& profile) {
  const Run run = runFlow(profile, noRequest());
  require(!run.busy && run.workspaceRetries == 0, "a profile alone moved the flow on");
  if (run.page == Page::unavailable) {
    require(run.message == std::string("アカウントの確認") + kInvalid, "refused profile text");
    require(run.requests == 1, "asked on after a refused profile");
    return;
  }
  require(run.page == Page::landing && run.requests == 2, "an accepted profile did not land");
  require(profile.size() == 3 && profile.at("user_id") == kActor, "accepted a foreign profile");
  const json& email = profile.at("display_email");
  require(email.is_null() ? run.email.empty() : run.email == email.get<std::string>(),
          "kept another e-mail address");
  require(run.email.empty() || norvale::AccessValues::validEmail(run.email),
          "kept an invalid e-mail address");
  require(run.canApply == !run.email.empty(), "apply offered without an address");
}

void checkStatus(const json& status) {
  const Run run = runFlow(validProfile(), status);
  require(run.requests == 2 && run.workspaceRetries <= 1, "asked the wrong number of times");
  if (run.page == Page::unavailable && run.message != kSuspended) {
    require(run.message == std::string("申請状況の確認") + kInvalid, "refused status text");
    require(run.workspaceRetries == 0, "a refused status retried the workspace");
    return;
  }
  require(status.size() == 8 && status.at("user_id") == kActor, "accepted a foreign status");
  const bool active = status.at("active").get<bool>();
  const bool suspended = status.at("suspended").get<bool>();
  require(!(active && suspended), "accepted active and suspended together");
  require((run.workspaceRetries == 1) == (active && !suspended), "admission does not match");
  const json& state = status.at("request_state");
  switch (run.page) {
    case Page::checking:
      require(active && run.busy, "checking without admission");
      break;
    case Page::unavailable:
      require(suspended && !run.canApply, "suspended page for an account not suspended");
      break;
    case Page::landing:
      require(state.is_null() && !suspended, "landing with a request");
      break;
    case Page::pending:
      require(state == "PENDING", "pending page for another state");
      break;
    case Page::approved:
      require(state == "APPROVED", "approved page for another state");
      break;
    case Page::rejected:
      require(state == "REJECTED", "rejected page for another state");
      break;
    default:
      require(false, "a status page outside the status pages");
  }
  require(state.is_null() == status.at("requested_at").is_null(), "date without a request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool profile = input.starts_with("P");
  if (profile) input.remove_prefix(1);
  json reply;
  try {
    reply = norvale::StrictJSON::parse(input, kParseLimit);
  } catch (const norvale::BridgeFailure&) {
    return 0;
  }
  // The session client hands on only objects.
  if (!reply.is_object()) return 0;
  if (profile) {
    checkProfile(reply);
  } else {
    checkStatus(reply);
  }
  return 0;
}
