/*
 * These tests drive the controller through its public commands and judge it by the JSON projection
 * it shows. A fixture joins it to a LocalBackendClient whose requests end in a scripted transport,
 * while fakes stand in for the installation loader and the registration service. A command passes
 * from the controller through the client to the transport, and the encoded answer returns the same
 * way before the projection is read. Tasks and time belong to a ManualExecutor, so a test must run
 * or advance it before a result can appear. Whatever a fake should answer has to be set before the
 * command that asks for it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>

#include "features/local-backend/flows/LocalBackendAgentController.h"
#include "features/local-backend/link/LocalBackendClient.h"
#include "features/local-backend/link/LocalBackendInstallationLoading.h"
#include "features/local-backend/link/LocalBackendSendAuthority.h"
#include "features/local-backend/link/LocalBackendServiceErrors.h"
#include "features/local-backend/link/LocalBackendServiceRegistering.h"
#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"
#include "features/local-backend/records/LocalBackendFailurePresentation.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/local-backend/supervisor/LocalBackendSupervisorForTesting.h"

namespace norvale {
namespace controller_test {

using namespace std::chrono_literals;
using nlohmann::json;
using Phase = LocalBackendOperationPhase;
using State = LocalBackendRegistrationState;

// The runtime identifier given to the snapshots in readyOwned; the snapshots of other phases in
// these tests carry none.
constexpr const char* kRuntime = "abcdefab-cdef-4abc-8def-abcdefabcdef";

// Builds the installation anew from the document at each load and ignores the admission context,
// so a test can spoil a field of the document before it calls prepare().
class FakeLoader final : public LocalBackendInstallationLoading {
 public:
  json document = descriptorJSONForTesting();
  Task<LocalBackendVerifiedInstallation> installation(
      const LocalBackendAdmissionContext&) override {
    co_return installationForTesting(document);
  }
};

// Keeps the service's registration state in memory. An ungated registration succeeds at once and
// leaves the state enabled, so later reads of state() agree with it.
class FakeRegistration final : public LocalBackendServiceRegistering {
 public:
  State current = State::notRegistered;
  // When set, registerService() waits until the test answers through the gate. The answer goes to
  // the caller alone: current keeps its value, so state() still reports what it did before.
  bool gateRegister = false;
  StepGateForTesting<State> registrations;
  int settingsOpened = 0;
  Task<State> state() override { co_return current; }
  Task<State> registerService() override {
    if (gateRegister) co_return co_await registrations.next();
    current = State::enabled;
    co_return current;
  }
  Task<void> openSettings() override {
    ++settingsOpened;
    co_return;
  }
};

// Answers each request from a script of agent states; or holds it.
class AgentTransport final : public LocalBackendDataTransport {
 public:
  // Must hold a value whenever a request is answered from it, since value() throws on an empty
  // optional; the fixture fills it with an idle snapshot.
  std::optional<LocalBackendOperationSnapshot> state;  // the agent's current snapshot
  LocalBackendVerifiedInstallation installation = installationForTesting();
  bool hold = false;
  // Requests kept back while hold is set, each with its completion, in order of arrival. The test
  // answers them by hand through answer(), even after the controller's deadline has passed.
  std::deque<std::pair<LocalBackendRequest, Completion>> held;
  // Takes in each decoded request before hold or script is looked at, so its size counts what was
  // sent, answered or not.
  std::vector<LocalBackendRequest> received;
  // What a START turns the agent's state into.
  std::function<LocalBackendOperationSnapshot(const LocalBackendRequest&)> onStart;
  // The agent's answer to a request of this action, in place of its state.
  std::optional<LocalBackendRequest::Action> scriptedAction;
  // Both this and a matching scriptedAction are needed. A scripted answer bypasses onStart and
  // leaves the state alone, so a scripted START does not make the agent look busy to a later
  // unscripted STATUS.
  std::function<Result(const LocalBackendRequest&)> script;

  void send(std::string data, std::shared_ptr<LocalBackendSendAuthority>,
            Completion completion) override {
    LocalBackendRequest request = LocalBackendRequest::decode(data);
    received.push_back(request);
    if (hold) {
      held.emplace_back(request, std::move(completion));
      return;
    }
    // Without hold the completion runs inside send() itself, before the client's call returns.
    answer(request, completion);
  }
  // Serves send() and the tests that release a held request. The script is tried first; other
  // requests get the current state, sent back under their own request ID.
  void answer(const LocalBackendRequest& request, const Completion& completion) {
    if (script && request.action() == scriptedAction) {
      completion(script(request));
      return;
    }
    // The state changes before the reply is built, so the answer to a START already shows the new
    // operation, and a STATUS after it sees the same one.
    if (request.action() == LocalBackendRequest::Action::start && onStart) state = onStart(request);
    completion(LocalBackendReply::operation(request.requestID(), state.value()).encoded());
  }
  // Retiring an authority leaves the held completions in place, as does close(). That is what lets
  // a test deliver an answer after the controller has stopped waiting for it.
  void retire(const std::shared_ptr<LocalBackendSendAuthority>&) override {}
  void close() override {}
};

// Wires one controller to its fakes. The controller is declared last and so destroyed first, while
// the executor it refers to and the members its callbacks use still exist. The callbacks capture
// this, so a fixture must stay where it was built.
class Fixture {
 public:
  ManualExecutor executor;
  LocalBackendSupervisorClock clock = LocalBackendSupervisorClock::uptimeOf(executor.clock());
  std::shared_ptr<FakeLoader> loader = std::make_shared<FakeLoader>();
  std::shared_ptr<FakeRegistration> registration = std::make_shared<FakeRegistration>();
  std::shared_ptr<AgentTransport> transport = std::make_shared<AgentTransport>();
  bool acting = true;
  // Making the client fails with this, when set.
  std::exception_ptr clientFailure;
  // Counts the onChange calls; ready does the same for onOwnedReady. Tests compare them to show
  // that a notification came once, or did not come.
  int changes = 0;
  int ready = 0;
  std::unique_ptr<LocalBackendAgentController> controller;

  explicit Fixture(bool withEnvironment = true) {
    std::optional<LocalBackendControllerEnvironment> environment;
    if (withEnvironment)
      environment = LocalBackendControllerEnvironment{
          loader, registration, [this](const LocalBackendVerifiedInstallation& installation) {
            // Read when the controller asks for a client, not when the fixture is built, so a test
            // can set it after prepared() and clear it again later.
            if (clientFailure) std::rethrow_exception(clientFailure);
            // Clients made by the same fixture share one transport, so received holds the whole
            // traffic even if the controller makes a client anew.
            return std::make_shared<LocalBackendClient>(executor, installation, transport, clock);
          }};
    controller = std::make_unique<LocalBackendAgentController>(
        executor, environment, kWorkspaceIDForTesting, clock,
        LocalBackendErrorCode::descriptorRequired, std::nullopt, [this] { return acting; });
    // Each announced change is also checked against the wire's rules for a projection, so a
    // malformed intermediate state fails the test even if the test looks only at the final one.
    controller->onChange = [this] {
      ++changes;
      EXPECT_TRUE(LocalBackendWire::projection(controller->projection()))
          << controller->projection().dump();
    };
    controller->onOwnedReady = [this] { ++ready; };
    // The agent starts out idle, with no operation and with the digest of the stock installation.
    // Since that digest agrees with what the loader gives, a first STATUS is accepted and offers a
    // start.
    transport->state = LocalBackendOperationSnapshot::make(
        kInstallationIDForTesting, transport->installation.descriptor().sha256(), std::nullopt,
        Phase::idle, LocalBackendStage::service, std::nullopt, std::nullopt, true);
    // An unscripted START is accepted under the operation ID the request brought, which is how the
    // controller recognises the operation as its own.
    transport->onStart = [this](const LocalBackendRequest& request) {
      return LocalBackendOperationSnapshot::make(
          kInstallationIDForTesting, transport->installation.descriptor().sha256(),
          request.operationID(), Phase::starting, LocalBackendStage::exclusion, std::nullopt,
          std::nullopt, false);
    };
  }
  json projection() const { return controller->projection(); }
  // Sends the action with the current epoch, so it is not refused as stale, then runs whatever is
  // ready. With the transport holding, it returns while the request is still waiting. Tests that
  // need an old epoch or the state before the tasks run call handle() directly.
  void command(const char* action) {
    controller->handle(action, controller->epoch());
    executor.runUntilIdle();
  }
  void prepared() {
    controller->prepare();
    executor.runUntilIdle();
  }
};

TEST(LocalBackendAgentController, WithoutEnvironmentItOnlyShowsTheDescriptorIsRequired) {
  Fixture f(false);
  // The whole object is compared, so an extra or missing key fails too. The same value is expected
  // again after prepare() and after each wire action, with the epoch still 1 and no change
  // announced.
  const json expected = {
      {"epoch", 1},
      {"phase", "UNAVAILABLE"},
      {"busy", false},
      {"message", LocalBackendFailurePresentation::message(
                      LocalBackendErrorCode::descriptorRequired, LocalBackendStage::descriptor)},
      {"errorCode", "LOCAL_DESCRIPTOR_REQUIRED"},
      {"stage", "DESCRIPTOR"},
      {"canStart", false},
      {"canCheckStatus", false},
      {"canRegisterService", false},
      {"canOpenServiceSettings", false}};
  EXPECT_EQ(f.projection(), expected);
  EXPECT_TRUE(LocalBackendWire::projection(f.projection()));
  f.prepared();
  for (const auto& action : LocalBackendWire::actions()) f.command(action.c_str());
  EXPECT_EQ(f.projection(), expected);
  EXPECT_EQ(f.changes, 0);
}

TEST(LocalBackendAgentController, TheUsualCourseToReadyOwned) {
  Fixture f;
  // Called without running the executor: the setup shows CHECKING and busy at once, before the
  // loader or the registration has been asked.
  f.controller->prepare();
  EXPECT_EQ(f.projection()["phase"], "CHECKING");
  EXPECT_EQ(f.projection()["busy"], true);
  f.executor.runUntilIdle();
  EXPECT_EQ(f.projection()["phase"], "NOT_REGISTERED");
  EXPECT_EQ(f.projection()["canRegisterService"], true);
  // Registration leaves the service enabled, but that says nothing of the agent itself. The page
  // therefore stays UNAVAILABLE and asks for a status check; only the STATUS below leads to IDLE
  // and the offer to start.
  f.command("REGISTER_LOCAL_BACKEND_SERVICE");
  EXPECT_EQ(f.projection()["phase"], "UNAVAILABLE");
  EXPECT_EQ(f.projection()["message"],
            "起動サービスの状態は未確認です。「起動状態を確認」を押してください。");
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  EXPECT_EQ(f.projection()["phase"], "IDLE");
  EXPECT_EQ(f.projection()["canStart"], true);
  f.command("START_LOCAL_BACKEND");
  EXPECT_EQ(f.projection()["phase"], "STARTING");
  ASSERT_EQ(f.transport->received.back().action(), LocalBackendRequest::Action::start);
  // The controller chooses the operation ID, so the test reads it from the request. The readyOwned
  // snapshot must name this same ID to count as the controller's own start.
  const std::string operation = f.transport->received.back().operationID().value();
  f.transport->state = LocalBackendOperationSnapshot::make(
      kInstallationIDForTesting, f.transport->installation.descriptor().sha256(), operation,
      Phase::readyOwned, LocalBackendStage::readiness, std::nullopt, kRuntime, false);
  // This STATUS names the operation being followed. Its answer moves the page to READY_OWNED and
  // raises ready to 1; the identical answer to the next check leaves it at 1.
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  EXPECT_EQ(f.projection()["phase"], "READY_OWNED");
  EXPECT_EQ(f.transport->received.back().operationID(), operation);
  EXPECT_EQ(f.ready, 1);
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  EXPECT_EQ(f.ready, 1);  // once per operation
  EXPECT_EQ(f.projection()["canStart"], false);
}

// Whatever phase the agent reports for its operation, the page shows it
// under the operation's own name.
TEST(LocalBackendAgentController, EachOperationPhaseIsShownUnderItsName) {
  using Code = LocalBackendErrorCode;
  const std::string operation = "dddddddd-eeee-4fff-8000-111111111111";
  // One snapshot the agent may report: operating decides whether it names an operation, running
  // whether it carries a runtime identifier, and cleanedUp is passed on as the last argument. Only
  // idle goes without an operation.
  struct Case {
    Phase phase;
    bool operating;
    std::optional<Code> error;
    bool running;
    bool cleanedUp;
  };
  const Case cases[] = {
      {Phase::idle, false, std::nullopt, false, true},
      {Phase::starting, true, std::nullopt, false, false},
      {Phase::readyOwned, true, std::nullopt, true, false},
      {Phase::unknown, true, Code::startUnknown, false, false},
      {Phase::updateRequired, true, Code::updateRequired, false, true},
      {Phase::recoveryRequired, true, Code::recoveryRequired, false, true},
      {Phase::failed, true, Code::startFailed, false, true},
  };
  // A phase added to the list without a row here fails at this point. Only the number is compared,
  // so a row given twice could hide a missing one.
  ASSERT_EQ(std::size(cases), kAllLocalBackendOperationPhases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.phase)));
    // Each phase gets a fresh controller, since an operation learnt from one answer would
    // influence how the next is read.
    Fixture f;
    f.registration->current = State::enabled;
    f.prepared();
    f.transport->state = LocalBackendOperationSnapshot::make(
        kInstallationIDForTesting, f.transport->installation.descriptor().sha256(),
        c.operating ? std::optional(operation) : std::nullopt, c.phase,
        LocalBackendStage::readiness, c.error,
        c.running ? std::optional<std::string>(kRuntime) : std::nullopt, c.cleanedUp);
    f.command("CHECK_LOCAL_BACKEND_STATUS");
    EXPECT_EQ(f.projection()["phase"], rawValue(c.phase));
  }
}

TEST(LocalBackendAgentController, StaleEpochsAndMissingInstallation) {
  Fixture f;
  f.registration->current = State::enabled;
  f.prepared();
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  ASSERT_EQ(f.projection()["phase"], "IDLE");
  // Taken before the owner change, so the START below carries an outdated epoch. It is dropped:
  // received stays at 1, the STATUS that led to IDLE, and the page does not move to STARTING.
  const std::int64_t old = f.controller->epoch();
  f.controller->updateOwner("7");
  f.controller->handle("START_LOCAL_BACKEND", old);
  f.executor.runUntilIdle();
  EXPECT_EQ(f.projection()["phase"], "IDLE");
  EXPECT_EQ(f.transport->received.size(), 1u);

  Fixture other;
  // Spoils the descriptor's workspace before the setup reads it, so the setup ends in
  // LOCAL_DESCRIPTOR_INVALID at the descriptor stage.
  other.loader->document["route"]["workspace_id"] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  other.prepared();
  EXPECT_EQ(other.projection()["phase"], "UNAVAILABLE");
  EXPECT_EQ(other.projection()["stage"], "DESCRIPTOR");
  EXPECT_EQ(other.projection()["errorCode"], "LOCAL_DESCRIPTOR_INVALID");
  // No installation kept: checking runs the setup again.
  other.controller->handle("CHECK_LOCAL_BACKEND_STATUS", other.controller->epoch());
  EXPECT_EQ(other.projection()["phase"], "CHECKING");
}

TEST(LocalBackendAgentController, AStatusWithoutAReplyIn5SecondsIsNotAdoptedLater) {
  Fixture f;
  f.registration->current = State::enabled;
  f.prepared();
  f.transport->hold = true;
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  // The deadline counts at exactly five seconds. The manual clock stands still until this call, so
  // the wait takes no real time.
  f.executor.advance(5s);
  EXPECT_EQ(f.projection()["phase"], "UNAVAILABLE");
  EXPECT_EQ(
      f.projection()["message"],
      "起動状態の確認／5秒以内に結果を確認できませんでした。元の処理は続いている可能性があります。"
      "処理を重ねず、しばらく待ってから「起動状態を確認」を押してください。");
  // The expiry sends nothing again by itself: the one held request is still the original STATUS.
  ASSERT_EQ(f.transport->held.size(), 1u);
  // The late answer is a valid idle snapshot, which would show IDLE if it were adopted. The page
  // stays UNAVAILABLE because the read it belongs to has expired.
  f.transport->answer(f.transport->held[0].first, f.transport->held[0].second);
  f.executor.runUntilIdle();
  EXPECT_EQ(f.projection()["phase"], "UNAVAILABLE");
}

TEST(LocalBackendAgentController, RegistrationResultsAndOwnerChanges) {
  {
    Fixture f;
    f.registration->gateRegister = true;
    f.prepared();
    f.command("REGISTER_LOCAL_BACKEND_SERVICE");
    // Six seconds is past the five-second limit. Unlike a late status, a late registration result
    // is still taken up, since it tells what became of the service.
    f.executor.advance(6s);
    f.registration->registrations.answer(State::requiresApproval);
    f.executor.runUntilIdle();
    // A late registration result is still shown.
    EXPECT_EQ(f.projection()["phase"], "REQUIRES_APPROVAL");
    // The settings are offered because the service waits for approval; the command below must then
    // reach the registration fake exactly once.
    EXPECT_EQ(f.projection()["canOpenServiceSettings"], true);
    f.command("OPEN_LOCAL_BACKEND_SERVICE_SETTINGS");
    EXPECT_EQ(f.registration->settingsOpened, 1);
  }
  {
    Fixture f;
    f.registration->gateRegister = true;
    f.prepared();
    f.command("REGISTER_LOCAL_BACKEND_SERVICE");
    // The owner changes while the registration is still waiting at the gate. The page says at once
    // that the outcome of the earlier screen's action is unconfirmed.
    f.controller->updateOwner("9");
    EXPECT_EQ(f.projection()["phase"], "UNAVAILABLE");
    EXPECT_EQ(f.projection()["message"],
              "前の画面で行った確認の結果は未確認です。処理を重ねず、完了後に「起動状態を確認」を押"
              "してください。");
    // The registration now succeeds, but for the earlier owner. Were the result adopted, the
    // message would change; the unchanged text shows that it was shut out.
    f.registration->registrations.answer(State::enabled);
    f.executor.runUntilIdle();
    EXPECT_EQ(f.projection()["message"],
              "前の画面で行った確認の結果は未確認です。処理を重ねず、完了後に「起動状態を確認」を押"
              "してください。");
  }
}

TEST(LocalBackendAgentController, ADescriptorMismatchRefusesEverythingAfter) {
  Fixture f;
  f.registration->current = State::enabled;
  f.prepared();
  // A digest of 64 times 'e' has the right length but differs from the installation's, so the
  // answer is well formed and only the comparison of descriptors can refuse it.
  f.transport->state = LocalBackendOperationSnapshot::make(
      kInstallationIDForTesting, std::string(64, 'e'), std::nullopt, Phase::idle,
      LocalBackendStage::service, std::nullopt, std::nullopt, true);
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  EXPECT_EQ(f.projection()["phase"], "UPDATE_REQUIRED");
  EXPECT_EQ(f.projection()["stage"], "COMPATIBILITY");
  EXPECT_EQ(f.projection()["canCheckStatus"], false);
  // Counted after the mismatch is shown. Each wire action is then tried with a current epoch, so
  // the unchanged count shows that the refusal comes from the mismatch and not from staleness.
  const std::size_t sent = f.transport->received.size();
  for (const auto& action : LocalBackendWire::actions()) f.command(action.c_str());
  EXPECT_EQ(f.transport->received.size(), sent);
}

// Every way a START or a STATUS can fail, as the user is shown it: whether
// the agent certainly did nothing (the start is given up and a new one may
// follow), followed an operation of its own, refused for its journal, or
// left the outcome unknown.
TEST(LocalBackendAgentController, EachFailureIsShownAsWhatIsKnownOfTheAgent) {
  using Action = LocalBackendRequest::Action;
  using Result = LocalBackendDataTransport::Result;
  using Code = LocalBackendErrorCode;
  // An operation this controller did not start. A snapshot naming it in answer to a START means
  // that another start holds the runtime.
  const std::string occupying = "cccccccc-dddd-4eee-8fff-000000000000";
  // Encodes an agent's snapshot in reply to the given request, at the exclusion stage. It counts
  // as cleaned up only when the phase is idle.
  const auto snapshot = [](const LocalBackendRequest& request, std::string digest,
                           std::optional<std::string> operation, Phase phase) {
    return LocalBackendReply::operation(
               request.requestID(),
               LocalBackendOperationSnapshot::make(
                   kInstallationIDForTesting, std::move(digest), std::move(operation), phase,
                   LocalBackendStage::exclusion, std::nullopt, std::nullopt, phase == Phase::idle))
        .encoded();
  };
  const std::string digest = installationForTesting().descriptor().sha256();
  // Encodes a refusal by the agent's journal. It carries the installation's own digest, so it is
  // read as a refusal and not as a descriptor mismatch.
  const auto rejection = [digest](const LocalBackendRequest& request, Code code) {
    return LocalBackendReply::journalAdmissionFailed(
               LocalBackendJournalAdmissionRejection::fromFields(
                   request.requestID(), kInstallationIDForTesting, digest, code))
        .encoded();
  };
  // Shown when the mismatch arrives while a START is being followed: it adds that the outcome of
  // that start stays unconfirmed. The other sentence is for a mismatch with no start under way.
  const std::string followedMismatch =
      "起動サービスの版の確認（互換性）：配布設定と起動サービスが保持している版が一致しません。元の"
      "起動結果は未確認のまま保持しています。配布元へ互換性のある更新を依頼してください。別の起動や"
      "状態照会は送信しません。";
  const std::string mismatch =
      "起動サービスの版の確認（互換性）：配布設定と起動サービスが保持している版が一致しません。配布"
      "元へ互換性のある更新を依頼してください。起動や状態照会は送信しません。";
  // One failing command, what the page must show right after it, and whether a later STATUS with
  // an idle agent offers a start. Either agent scripts the answer, or clientFailure stops the
  // command before anything is sent.
  struct Case {
    const char* name;
    Action action;
    std::function<Result(const LocalBackendRequest&)> agent;
    std::exception_ptr clientFailure;  // the client cannot be made
    const char* phase;
    Code code;
    LocalBackendStage stage;
    std::optional<std::string> message;  // none: the code's own sentence at that stage
    bool startOffered;                   // after a status that finds the agent idle again
  };
  const std::vector<Case> cases{
      {"a start answered under another descriptor", Action::start,
       [&](const LocalBackendRequest& r) -> Result {
         // The answer names this very operation under a foreign digest, so a start may be under
         // way: the phase is RECOVERY_REQUIRED although the code is updateRequired. The same
         // mismatch on a STATUS without an operation shows UPDATE_REQUIRED.
         return snapshot(r, std::string(64, 'e'), r.operationID(), Phase::starting);
       },
       nullptr, "RECOVERY_REQUIRED", Code::updateRequired, LocalBackendStage::compatibility,
       followedMismatch, false},
      {"a start its journal refuses for recovery", Action::start,
       [&](const LocalBackendRequest& r) -> Result { return rejection(r, Code::recoveryRequired); },
       nullptr, "RECOVERY_REQUIRED", Code::recoveryRequired, LocalBackendStage::exclusion,
       std::nullopt, true},
      {"a start its journal refuses for existing data", Action::start,
       [&](const LocalBackendRequest& r) -> Result {
         // Both journal refusals mean that the START did nothing, so a new one may follow. They
         // differ in phase: this code shows UNAVAILABLE, recoveryRequired shows RECOVERY_REQUIRED.
         return rejection(r, Code::existingDataRequired);
       },
       nullptr, "UNAVAILABLE", Code::existingDataRequired, LocalBackendStage::exclusion,
       std::nullopt, true},
      {"a start refused before its descriptor was admitted", Action::start,
       [&](const LocalBackendRequest& r) -> Result {
         return LocalBackendReply::descriptorAdmissionFailed(r.requestID(), Code::descriptorInvalid)
             .encoded();
       },
       nullptr, "UNAVAILABLE", Code::descriptorInvalid, LocalBackendStage::service, std::nullopt,
       true},
      {"a start refused while another operation holds the runtime", Action::start,
       [&](const LocalBackendRequest& r) -> Result {
         // The digest agrees but the operation is another's, so the controller must not take the
         // starting phase for its own start.
         return snapshot(r, digest, occupying, Phase::starting);
       },
       nullptr, "RECOVERY_REQUIRED", Code::recoveryRequired, LocalBackendStage::exclusion,
       std::nullopt, false},
      {"a start whose answer was lost", Action::start,
       [](const LocalBackendRequest&) -> Result {
         // The START was sent but its answer never came, so the agent may have acted on it. Hence
         // UNKNOWN, and even an idle status later does not offer a second start.
         return std::make_exception_ptr(std::runtime_error("connection reset"));
       },
       nullptr, "UNKNOWN", Code::startUnknown, LocalBackendStage::exclusion, std::nullopt, false},
      {"a status answered under another descriptor", Action::status,
       [&](const LocalBackendRequest& r) -> Result {
         return snapshot(r, std::string(64, 'e'), std::nullopt, Phase::idle);
       },
       nullptr, "UPDATE_REQUIRED", Code::updateRequired, LocalBackendStage::compatibility, mismatch,
       false},
      {"a status whose answer was lost", Action::status,
       [](const LocalBackendRequest&) -> Result {
         // Losing the answer to a STATUS leaves no start in doubt, so unlike the lost START above
         // it does not bar a start later.
         return std::make_exception_ptr(std::runtime_error("connection reset"));
       },
       nullptr, "UNAVAILABLE", Code::serviceUnavailable, LocalBackendStage::service, std::nullopt,
       true},
      {"a status its journal refuses", Action::status,
       [&](const LocalBackendRequest& r) -> Result { return rejection(r, Code::recoveryRequired); },
       nullptr, "RECOVERY_REQUIRED", Code::recoveryRequired, LocalBackendStage::exclusion,
       std::nullopt, true},
      {"a status refused before its descriptor was admitted", Action::status,
       [&](const LocalBackendRequest& r) -> Result {
         return LocalBackendReply::descriptorAdmissionFailed(r.requestID(),
                                                             Code::descriptorRequired)
             .encoded();
       },
       nullptr, "UNAVAILABLE", Code::descriptorRequired, LocalBackendStage::descriptor,
       std::nullopt, true},
      {"a status whose client the identity check refused", Action::status, nullptr,
       std::make_exception_ptr(LocalBackendServiceTrustFailure(
           LocalBackendServiceTrustFailure::Kind::identityUnavailable)),
       "UNAVAILABLE", Code::serviceUnavailable, LocalBackendStage::service,
       LocalBackendServiceErrors::message(
           std::make_exception_ptr(LocalBackendServiceTrustFailure(
               LocalBackendServiceTrustFailure::Kind::identityUnavailable)),
           LocalBackendStage::service),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.registration->current = State::enabled;
    f.prepared();
    // A START is accepted only after a status has offered it, so these cases check first, with the
    // script still unset. The STATUS cases go straight to the failing command.
    if (c.action == Action::start) {
      f.command("CHECK_LOCAL_BACKEND_STATUS");
      ASSERT_EQ(f.projection()["canStart"], true);
    }
    f.transport->scriptedAction = c.action;
    f.transport->script = c.agent;
    f.clientFailure = c.clientFailure;
    f.command(c.action == Action::start ? "START_LOCAL_BACKEND" : "CHECK_LOCAL_BACKEND_STATUS");
    const json shown = f.projection();
    EXPECT_EQ(shown["phase"], c.phase) << shown.dump();
    EXPECT_EQ(shown["errorCode"], std::string(rawValue(c.code)));
    EXPECT_EQ(shown["stage"], std::string(rawValue(c.stage)));
    // Without a text of its own, a case expects the standard sentence for its code and stage.
    EXPECT_EQ(shown["message"],
              c.message.value_or(LocalBackendFailurePresentation::message(c.code, c.stage)));
    EXPECT_EQ(shown["busy"], false);
    EXPECT_EQ(shown["canStart"], false) << "not before a status allows it";
    EXPECT_TRUE(LocalBackendWire::projection(shown));

    // The agent idle again: a status offers a new start only where the
    // agent certainly did nothing of this start, and the descriptor agrees.
    f.transport->script = nullptr;
    f.clientFailure = nullptr;
    // The scripts never touched the transport's state, so this STATUS is answered with the
    // fixture's first idle snapshot under the right digest. What differs between cases is only
    // what the controller remembers of the failure.
    f.command("CHECK_LOCAL_BACKEND_STATUS");
    EXPECT_EQ(f.projection()["canStart"], c.startOffered) << f.projection().dump();
  }

  // The operation found holding the runtime, named by a later status: its
  // recovery is still required, whatever that operation's own phase.
  Fixture f;
  f.registration->current = State::enabled;
  f.prepared();
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  f.transport->scriptedAction = Action::start;
  f.transport->script = [&](const LocalBackendRequest& r) -> Result {
    return snapshot(r, digest, occupying, Phase::starting);
  };
  f.command("START_LOCAL_BACKEND");
  ASSERT_EQ(f.projection()["phase"], "RECOVERY_REQUIRED");
  // The occupying operation has become ready. Followed as the controller's own it would show
  // READY_OWNED and raise ready; found as an occupant it must do neither.
  f.transport->state = LocalBackendOperationSnapshot::make(
      kInstallationIDForTesting, digest, occupying, Phase::readyOwned, LocalBackendStage::readiness,
      std::nullopt, kRuntime, false);
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  // The controller took the occupant's ID from the refused START and now asks after that operation
  // instead of the one it tried to start.
  EXPECT_EQ(f.transport->received.back().operationID(), occupying);
  EXPECT_EQ(f.projection()["phase"], "RECOVERY_REQUIRED");
  EXPECT_EQ(f.projection()["errorCode"], "LOCAL_RECOVERY_REQUIRED");
  EXPECT_EQ(f.ready, 0) << "not this application's start";
}

TEST(LocalBackendAgentController, AfterCloseNoCallbackRuns) {
  Fixture f;
  f.registration->current = State::enabled;
  f.prepared();
  f.transport->hold = true;
  f.command("CHECK_LOCAL_BACKEND_STATUS");
  // Taken while the STATUS is still held, so the page is caught in the middle of a check.
  const json before = f.projection();
  const int changes = f.changes;
  f.controller->close();
  // Ten seconds passes the five-second deadline of the pending check. Without close() the expiry
  // would announce a change and replace the message; after it, the count, phase and message stay
  // as they were.
  f.executor.advance(10s);
  EXPECT_EQ(f.changes, changes);
  EXPECT_EQ(f.projection()["phase"], before["phase"]);
  EXPECT_EQ(f.projection()["message"], before["message"]);
}

}  // namespace controller_test
}  // namespace norvale
