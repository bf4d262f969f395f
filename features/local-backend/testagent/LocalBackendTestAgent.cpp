// A stand-in for the helper agent, for tests only (never installed): the
// real listener, dispatcher and supervisor on a given socket, with the
// installation, journal and driver scripted by a JSON file, and every frame
// it receives appended to a log, one line each.
//
//   norvale-local-backend-test-agent --socket PATH --script FILE --log FILE
//       --app EXECUTABLE --helper EXECUTABLE --helper-sha256 HEX
//       [--session N] [--uid N]
//
// --helper and --helper-sha256 are the agent's approved code: the agent
// checks that it runs that executable with that digest before it makes its
// socket, and exits with status 5 when it does not.
// --session N is the login session both sides are taken to run in (this
// container records none); --uid N drops to that user after the socket was
// made, so the application sees a peer of another user. Stops on SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/async/SerialQueue.h"
#include "base/async/Sleep.h"
#include "features/local-backend/link/LocalBackendAgentFactory.h"
#include "features/local-backend/link/LocalBackendExecutableTrust.h"
#include "features/local-backend/link/LocalBackendListener.h"
#include "features/local-backend/link/LocalBackendPreintentFailure.h"
#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/link/LocalBackendServiceDispatcher.h"
#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/supervisor/LocalBackendOperationJournal.h"
#include "features/local-backend/supervisor/LocalBackendRuntimeDriver.h"
#include "features/local-backend/supervisor/LocalBackendSupervisor.h"
#include "platform/ipc/SeqPacketSocket.h"

namespace norvale {
namespace {

using nlohmann::json;
using Phase = LocalBackendOperationPhase;
// Returned both when the check before the socket is made fails and when the listener refuses on
// the strand.
constexpr int kOwnCodeRefused = 5;

// A key that is missing or holds something other than a string gives the fallback, so a number in
// its place acts as the default.
std::string text(const json& script, const char* key, const char* fallback) {
  auto it = script.find(key);
  return it != script.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Whole and fractional numbers both count; a missing key gives 0, which pause() takes as no delay.
double seconds(const json& script, const char* key) {
  auto it = script.find(key);
  return it != script.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Cut to whole milliseconds: 0.25 waits 250 ms, and 0.0005 waits 0. Zero or less goes on without
// sleeping.
Task<void> pause(double delay) {
  if (delay > 0)
    co_await sleepFor(ClockKind::uptime,
                      std::chrono::milliseconds(static_cast<std::int64_t>(delay * 1000)));
}

// Keeps nothing: load finds no earlier operation and record stores none, so a restarted agent
// knows nothing of the runs before it.
class ScriptedJournal final : public LocalBackendOperationJournal {
 public:
  explicit ScriptedJournal(json script) : script_(std::move(script)) {}
  Task<std::optional<LocalBackendOperationSnapshot>> load(LocalBackendWorkDeadline) override {
    co_return std::nullopt;
  }
  Task<LocalBackendReservation> reserve(const LocalBackendReservedOperation& operation,
                                        LocalBackendWorkDeadline) override {
    // The delay comes before the answer is chosen, so a refusal is delayed as well. operation is a
    // reference used after this suspension, so the caller must keep it alive until the task ends.
    co_await pause(seconds(script_, "reserve_delay"));
    const std::string answer = text(script_, "reserve", "reserved");
    if (answer == "fail") throw std::runtime_error("journal refused");
    if (answer == "existing_failed")
      co_return LocalBackendReservation{LocalBackendReservation::Existing{
          operation.snapshot(Phase::failed, LocalBackendStage::image,
                             LocalBackendErrorCode::imageUnavailable, std::nullopt, true)}};
    // Any word not handled above ends here, so a misspelt answer means reserved.
    co_return LocalBackendReservation{LocalBackendReservation::Reserved{}};
  }
  Task<void> record(const LocalBackendOperationSnapshot&, const LocalBackendReservedOperation&,
                    LocalBackendWorkDeadline) override {
    if (text(script_, "record", "ok") == "fail") throw std::runtime_error("journal unwritable");
    // Makes this function a coroutine, so that the exception above reaches whoever awaits the task
    // and is not thrown by the call itself.
    co_return;
  }

 private:
  json script_;
};

class ScriptedDriver final : public LocalBackendRuntimeDriver {
 public:
  explicit ScriptedDriver(json script) : script_(std::move(script)) {}
  Task<LocalBackendOperationSnapshot> run(const LocalBackendReservedOperation& operation,
                                          Progress progress) override {
    // All stages are reported in one go before the delay, so a STATUS sent during run_delay can
    // see the last of them. Names that localBackendStage does not know are skipped; an entry that
    // is not a string throws and fails the run.
    if (auto stages = script_.find("progress"); stages != script_.end())
      for (const json& stage : *stages)
        if (auto parsed = localBackendStage(stage.get<std::string>())) progress({*parsed});
    co_await pause(seconds(script_, "run_delay"));
    co_return settle(operation, text(script_, "run", "READY_OWNED"));
  }
  Task<LocalBackendOperationSnapshot> observe(const LocalBackendReservedOperation& operation,
                                              LocalBackendWorkDeadline) override {
    const std::string answer = text(script_, "observe", "READY_OWNED");
    // After the 30 seconds settle() gets the word timeout, which it does not know, and so returns
    // READY_OWNED: a late answer, not a failure.
    if (answer == "timeout") co_await pause(30);
    co_return settle(operation, answer);
  }

 private:
  // Shared by run and observe, so both understand the same words. Case matters: fail throws, while
  // FAILED returns a failure with cleanup confirmed. Anything unknown counts as READY_OWNED.
  static LocalBackendOperationSnapshot settle(const LocalBackendReservedOperation& operation,
                                              const std::string& answer) {
    if (answer == "fail") throw std::runtime_error("runtime failed");
    if (answer == "FAILED")
      return operation.snapshot(Phase::failed, LocalBackendStage::api,
                                LocalBackendErrorCode::startFailed, std::nullopt, true);
    if (answer == "STARTING")
      return operation.snapshot(Phase::starting, LocalBackendStage::api, std::nullopt, std::nullopt,
                                false);
    return operation.snapshot(Phase::readyOwned, LocalBackendStage::readiness, std::nullopt,
                              "abcdefab-cdef-4abc-8def-abcdefabcdef", false);
  }
  json script_;
};

// Every supervisor it opens gets a new journal and driver with their own copies of the script. The
// executor is held by reference and must outlive the factory.
class ScriptedFactory final : public LocalBackendAgentFactory {
 public:
  ScriptedFactory(Executor& executor, json script)
      : executor_(executor), script_(std::move(script)) {}
  Task<LocalBackendVerifiedInstallation> loadInstallation(
      const LocalBackendAdmissionContext&) override {
    const std::string descriptor = text(script_, "descriptor", "ok");
    using Admission = LocalBackendServiceAdmissionFailure;
    if (descriptor == "required") throw Admission(Admission::Kind::descriptorRequired);
    if (descriptor == "invalid") throw Admission(Admission::Kind::descriptorInvalid);
    // Unlike the two failures above, this one carries the installation along with its error code.
    if (descriptor == "recoveryRequired")
      throw LocalBackendPreintentFailure(installationForTesting(),
                                         LocalBackendErrorCode::recoveryRequired);
    co_return installationForTesting();
  }
  Task<std::shared_ptr<LocalBackendSupervisor>> openSupervisor(
      const LocalBackendVerifiedInstallation& installation,
      const LocalBackendAdmissionContext& admission) override {
    co_return std::shared_ptr<LocalBackendSupervisor>(co_await LocalBackendSupervisor::open(
        executor_, installation, std::make_shared<ScriptedJournal>(script_),
        std::make_shared<ScriptedDriver>(script_), admission));
  }

 private:
  Executor& executor_;
  json script_;
};

// The dispatcher, with the misbehaviours a script asks for.
class ScriptedHandler final : public LocalBackendRequestHandler {
 public:
  // Only the reply mode is taken from the script, once, so it stays the same for every request.
  ScriptedHandler(std::shared_ptr<LocalBackendServiceDispatcher> dispatcher, json script)
      : dispatcher_(std::move(dispatcher)), mode_(text(script, "reply", "normal")) {}

  Task<LocalBackendReply> handle(LocalBackendRequest request,
                                 LocalBackendAdmissionContext admission) override {
    // The request is handled for real before anything is spoiled, so the supervisor's state moves
    // on even when the application gets a bad answer or none.
    LocalBackendReply reply = co_await dispatcher_->handle(request, admission);
    const bool start = request.action() == LocalBackendRequest::Action::start;
    // Only START loses its reply, and only after it took effect; a STATUS sent later is still
    // answered and can tell what became of the operation.
    if (mode_ == "drop_after_start" && start) throw std::runtime_error("dropped");
    const auto* operation = reply.asOperation();
    // A reply without an operation has no snapshot to alter and passes unchanged.
    if (!operation) co_return reply;
    const LocalBackendOperationSnapshot& s = operation->snapshot;
    if (mode_ == "foreign_request_id")
      co_return LocalBackendReply::operation(crypto::UUID::random().lowercaseString(), s);
    // Only the one named field is replaced and the rest copied, so the application can object to
    // nothing else. With other_digest the digest becomes 64 e characters while the installation id
    // stays right.
    if (mode_ == "other_digest" || mode_ == "other_installation")
      co_return LocalBackendReply::operation(
          operation->requestID,
          LocalBackendOperationSnapshot::make(
              mode_ == "other_installation" ? "22222222-2222-4222-8222-222222222222"
                                            : s.installationID(),
              mode_ == "other_digest" ? std::string(64, 'e') : s.descriptorSHA256(),
              s.operationID(), s.phase(), s.stage(), s.errorCode(), s.runtimeID(),
              s.cleanupConfirmed()));
    co_return reply;
  }

 private:
  std::shared_ptr<LocalBackendServiceDispatcher> dispatcher_;
  std::string mode_;
};

// Appends every frame a connection receives to the log before passing it on.
class LoggingConnection final : public PacketConnection {
 public:
  LoggingConnection(std::unique_ptr<PacketConnection> inner, std::shared_ptr<std::ofstream> log,
                    std::shared_ptr<std::mutex> mutex)
      : inner_(std::move(inner)), log_(std::move(log)), mutex_(std::move(mutex)) {}
  void start(FrameHandler onFrame, ClosedHandler onClosed) override {
    // The callback holds its own shares of the log and mutex and does not refer to this wrapper.
    inner_->start(
        [log = log_, mutex = mutex_, onFrame = std::move(onFrame)](std::string frame) {
          {
            // Connections share one log, so the lock covers the frame with its line end and keeps
            // lines whole. It is released before onFrame, so a slow handler does not block logging
            // elsewhere. The flush lets a test read the line before the frame is handled.
            std::lock_guard lock(*mutex);
            *log << frame << '\n' << std::flush;
          }
          onFrame(std::move(frame));
        },
        std::move(onClosed));
  }
  // Sent frames are not logged; the log holds only what the application said.
  bool send(std::string_view frame) override { return inner_->send(frame); }
  const PacketPeer& peer() const override { return inner_->peer(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<PacketConnection> inner_;
  std::shared_ptr<std::ofstream> log_;
  std::shared_ptr<std::mutex> mutex_;
};

// Opens the log for appending, so lines from an earlier agent with the same path remain. All
// accepted connections share this one stream and mutex.
class LoggingListener final : public PacketListener {
 public:
  LoggingListener(std::unique_ptr<PacketListener> inner, const std::string& path)
      : inner_(std::move(inner)),
        log_(std::make_shared<std::ofstream>(path, std::ios::app)),
        mutex_(std::make_shared<std::mutex>()) {}
  void start(AcceptHandler onAccept) override {
    // Refers to this listener for the log and mutex, so it must not be called once the listener is
    // gone.
    inner_->start([this, onAccept = std::move(onAccept)](std::unique_ptr<PacketConnection> c) {
      onAccept(std::make_unique<LoggingConnection>(std::move(c), log_, mutex_));
    });
  }
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<PacketListener> inner_;
  std::shared_ptr<std::ofstream> log_;
  std::shared_ptr<std::mutex> mutex_;
};

// The order of steps matters: check the agent's own code, make the socket, change user, take the
// identity, block signals, and only then start the strand. Returns 0 after a requested stop, 3 if
// the user cannot be changed, 4 without a valid identity, and 5 if the code check fails.
int run(std::map<std::string, std::string> options) {
  std::ifstream scriptFile(options["--script"]);
  const json script = json::parse(scriptFile);
  // The application is whatever test process started the agent; it is not
  // an installed application, so only its path is checked.
  const auto trust = std::make_shared<LocalBackendExecutableTrust>(
      options["--helper"], options["--helper-sha256"], options["--app"], nullptr);
  try {
    trust->validateOwnCode(true);
  } catch (const LocalBackendServiceTrustFailure&) {
    return kOwnCodeRefused;
  }
  // The same number goes into the lookup for peers and into the agent's own identity below, so
  // both sides appear to share a session whatever process connects. Without --session it is 42.
  const std::uint32_t session = static_cast<std::uint32_t>(
      std::stoul(options.count("--session") ? options["--session"] : "42"));
  SeqPacketOptions socket{options["--socket"], 4096,
                          [session](pid_t) { return std::optional<std::uint32_t>(session); }};
  auto listener =
      std::make_unique<LoggingListener>(makeSeqPacketListener(socket), options["--log"]);
  // Has to follow the making of the listener, so that the socket is created under the original
  // user. A failed change ends the agent, which would otherwise run as the wrong user.
  if (options.count("--uid") && ::setuid(static_cast<uid_t>(std::stoul(options["--uid"]))) != 0)
    return 3;
  // Read after setuid, so with --uid the identity is that of the new user.
  const auto identity =
      LocalBackendPeerIdentity::make(::geteuid(), static_cast<std::int32_t>(session));
  if (!identity) return 4;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Threads inherit the mask of the thread that creates them, so this comes before the strand is
  // made. Otherwise a SIGTERM could reach another thread and end the process by default instead of
  // waiting for sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SerialQueue strand("local-backend-agent");
  std::unique_ptr<LocalBackendListener> running;
  std::promise<void> started;
  // The listener is made and activated on the strand it works on. Capturing locals by reference
  // holds because this thread waits on started before going on.
  strand.post([&] {
    auto dispatcher = std::make_shared<LocalBackendServiceDispatcher>(
        strand, std::make_shared<ScriptedFactory>(strand, script));
    try {
      running = std::make_unique<LocalBackendListener>(
          strand, std::move(listener), *identity, trust,
          std::make_shared<ScriptedHandler>(dispatcher, script),
          LocalBackendSupervisorClock::continuous());
    } catch (...) {
      // Carries the exception to the main thread, where get() throws it again.
      return started.set_exception(std::current_exception());
    }
    running->activate();
    started.set_value();
  });
  try {
    started.get_future().get();
  } catch (const LocalBackendServiceTrustFailure&) {
    return kOwnCodeRefused;
  }
  // Printed only once the listener is active, so whoever started the agent can wait for this line
  // before connecting. The flush is needed because output to a pipe is buffered.
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  std::promise<void> stopped;
  strand.post([&] {
    // Destroyed on the strand, like its creation, so it cannot run at the same time as other work
    // there. The wait below keeps the captured locals alive until this is done.
    running.reset();
    stopped.set_value();
  });
  stopped.get_future().wait();
  return 0;
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  // Options are read in pairs and a repeated one keeps its last value. A final name without a
  // value is dropped: with argc 4 and --socket a --log, i = 1 is stored, and i = 3 stops the loop
  // because 4 < 4 is false.
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required :
       {"--socket", "--script", "--log", "--app", "--helper", "--helper-sha256"})
    if (!options.count(required)) {
      // Names only the first one missing, in the order of the list. An option that nothing reads
      // is accepted silently.
      std::fprintf(stderr, "missing %s\n", required);
      return 2;
    }
  return norvale::run(std::move(options));
}
