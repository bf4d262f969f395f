// The link over a real socket: the client and transport in this process,
// the test agent (real listener, dispatcher and supervisor, scripted journal
// and driver) in another, which logs every frame it receives.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/async/SerialQueue.h"
#include "base/crypto/Sha256.h"
#include "features/local-backend/link/LocalBackendClient.h"
#include "features/local-backend/link/LocalBackendClientFailure.h"
#include "features/local-backend/link/LocalBackendDescriptorMismatch.h"
#include "features/local-backend/link/LocalBackendExecutableTrust.h"
#include "features/local-backend/link/LocalBackendSendAuthority.h"
#include "features/local-backend/link/LocalBackendSocketTransport.h"
#include "features/local-backend/link/LocalBackendStartNotDispatched.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/testagent/LocalBackendTestAgentForTesting.h"
#include "platform/ipc/SeqPacketSocket.h"

namespace norvale {
namespace link_test {

using namespace std::chrono_literals;
using Action = LocalBackendRequest::Action;
using Phase = LocalBackendOperationPhase;
namespace fs = std::filesystem;

// The lookup given to the connectors below returns this for whatever pid it is asked about, and
// the expected peer identity is built from it too, so the tests need no real login session.
constexpr std::uint32_t kSession = kTestAgentSessionForTesting;
// One fixed id, so that a test can repeat a START and ask for the status of the same operation.
constexpr const char* kOperation = "fedcba98-7654-4321-8fed-cba987654321";

std::string fileDigest(const std::string& path) {
  return fileDigestForTesting(path);
}

std::string selfExecutable() {
  return fs::read_symlink("/proc/self/exe").string();
}

// The approved code as this test process sees it: the agent at `helper`
// with `helperDigest`, and this process as the application (a test build is
// never the packaged installation, so that check stands in as passed).
std::shared_ptr<LocalBackendExecutableTrust> trustForTesting(std::string helper,
                                                             std::string helperDigest) {
  return std::make_shared<LocalBackendExecutableTrust>(std::move(helper), std::move(helperDigest),
                                                       selfExecutable(), [] { return true; });
}

// The application's side: a client on a serial queue standing in for the main loop.
class Application {
 public:
  // The defaults describe the agent the build made, run by this user; a test changes one of them
  // to make the two ends disagree. An empty digest means the digest of the build's agent, while
  // `uid` is the user the transport expects, not one this process switches to.
  explicit Application(const std::string& socket, std::string helperDigest = "",
                       std::uint32_t uid = ::geteuid(),
                       std::string helper = testAgentPathForTesting())
      : installation_(installationForTesting()) {
    if (helperDigest.empty()) helperDigest = fileDigest(testAgentPathForTesting());
    auto connector = std::shared_ptr<PacketConnector>(makeSeqPacketConnector(
        {socket, 8192, [](pid_t) { return std::optional<std::uint32_t>(kSession); }}));
    transport_ = LocalBackendSocketTransport::make(
        connector, *LocalBackendPeerIdentity::make(uid, kSession),
        trustForTesting(std::move(helper), std::move(helperDigest)), installation_);
    // The client and the scope are created, used and destroyed on the queue, as they would be on a
    // main loop.
    onQueue([&] {
      client_ = std::make_unique<LocalBackendClient>(queue_, installation_, transport_,
                                                     LocalBackendSupervisorClock::continuous());
      scope_ = std::make_unique<TaskScope>(queue_);
    });
  }
  ~Application() {
    // The scope goes first because its tasks hold a reference to the client. The wait inside
    // onQueue keeps the remaining members alive until both are gone.
    onQueue([&] {
      scope_.reset();
      client_.reset();
    });
  }

  struct Outcome {
    std::optional<LocalBackendReply> reply;
    std::exception_ptr error;
  };
  // Blocks the calling thread until the exchange has ended. It must not be called on the queue
  // itself, which would then wait for a coroutine that only the queue can run.
  Outcome exchange(const LocalBackendRequest& request) {
    std::promise<Outcome> result;
    onQueue([&] {
      // The coroutine lambda captures nothing: its closure is a temporary that is gone after this
      // statement, while parameters live in the coroutine frame. The request is copied into that
      // frame; the client and the promise may be references because exchange() does not return
      // before the result is set.
      scope_->spawn([](LocalBackendClient& client, LocalBackendRequest request,
                       std::promise<Outcome>& result) -> Task<void> {
        Outcome outcome;
        try {
          outcome.reply = co_await client.exchange(request);
        } catch (...) {
          // An error becomes part of the outcome, so set_value below is reached on both ways and
          // the waiting thread does not hang on a failed exchange.
          outcome.error = std::current_exception();
        }
        result.set_value(std::move(outcome));
      }(*client_, request, result));
    });
    return result.get_future().get();
  }
  // Each call makes a new request id but keeps the operation id, so calling it twice gives two
  // requests for one operation, not a byte-for-byte repetition.
  LocalBackendRequest start(const char* operation = kOperation) const {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                     kInstallationIDForTesting, Action::start, operation,
                                     installation_.descriptor().sha256());
  }
  // Without an operation this is the same kind of request as the probe that precedes a START.
  LocalBackendRequest status(std::optional<std::string> operation = std::nullopt) const {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                     kInstallationIDForTesting, Action::status, operation,
                                     std::nullopt);
  }

 private:
  // Runs the job on the queue and waits for it, which is why the job may capture the caller's
  // locals by reference. Calling it from the queue would deadlock.
  void onQueue(const std::function<void()>& job) {
    std::promise<void> done;
    queue_.post([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }

  LocalBackendVerifiedInstallation installation_;
  // Declared before the client and the scope that refer to it, so it is destroyed after them.
  SerialQueue queue_{"application"};
  std::shared_ptr<LocalBackendSocketTransport> transport_;
  std::unique_ptr<LocalBackendClient> client_;
  std::unique_ptr<TaskScope> scope_;
};

template <class Failure>
bool failedWith(const std::exception_ptr& error) {
  // A null error gives false, so an exchange that succeeded cannot pass for the expected failure.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Failure&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Gives the code only when the client states that the START never left. A null error or another
// exception gives nullopt, which equals no code, so the comparisons in the tests fail for both.
std::optional<LocalBackendErrorCode> notDispatched(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const LocalBackendStartNotDispatched& failure) {
    return failure.code();
  } catch (...) {
  }
  return std::nullopt;
}

TEST(LocalBackendLink, AStartGoesOutOnceAfterItsProbeAndRunsToReady) {
  TestAgentForTesting agent({{"progress", {"IMAGE", "DATABASE"}}, {"run_delay", 0.3}});
  Application app(agent.socket());
  auto started = app.exchange(app.start());
  ASSERT_TRUE(started.reply) << "START failed";
  EXPECT_EQ(started.reply->asOperation()->snapshot.phase(), Phase::starting);
  // The same operation again is answered with what the agent reports; never a second start.
  auto repeated = app.exchange(app.start());
  ASSERT_TRUE(repeated.reply);
  std::optional<Phase> phase;
  // Polls up to 40 times, 50 ms apart, so for about two seconds, and stops once the agent is
  // ready. `phase` starts empty, so at least one status is asked for.
  for (int i = 0; i < 40 && phase != Phase::readyOwned; ++i) {
    std::this_thread::sleep_for(50ms);
    auto status = app.exchange(app.status(std::string(kOperation)));
    ASSERT_TRUE(status.reply);
    phase = status.reply->asOperation()->snapshot.phase();
  }
  EXPECT_EQ(phase, Phase::readyOwned);
  const auto frames = agent.frames();
  // The number of status polls varies, so only a minimum is fixed: the probe, a START and one
  // later frame. It also guards the indexing below.
  ASSERT_GE(frames.size(), 3u);
  // Probe first (no operation), then the START on the same connection.
  EXPECT_EQ(frames[0]["action"], "STATUS");
  EXPECT_TRUE(frames[0]["operation_id"].is_null());
  EXPECT_EQ(frames[1]["action"], "START");
  EXPECT_EQ(agent.framesWithAction("START"), 2);  // the original and its repetition
}

TEST(LocalBackendLink, AStartWhoseConnectionDropsIsUnconfirmedAndNeverResent) {
  TestAgentForTesting agent({{"reply", "drop_after_start"}, {"run_delay", 5}});
  Application app(agent.socket());
  auto started = app.exchange(app.start());
  // Not LocalBackendStartNotDispatched: the bytes had left before the connection dropped, so the
  // client cannot claim that the START stayed here.
  EXPECT_TRUE(failedWith<LocalBackendClientFailure>(started.error));
  EXPECT_EQ(agent.framesWithAction("START"), 1);
  // The agent did take it: the operation is starting there.
  auto status = app.exchange(app.status(std::string(kOperation)));
  ASSERT_TRUE(status.reply);
  EXPECT_EQ(status.reply->asOperation()->snapshot.phase(), Phase::starting);
  // Counted again after the status exchange, which opened a way to the agent once more and still
  // must not carry the START along.
  EXPECT_EQ(agent.framesWithAction("START"), 1);
}

TEST(LocalBackendLink, ProbeRefusalsKeepTheStartHere) {
  struct Case {
    const char* name;
    nlohmann::json script;
    // Each case scripts a different answer to the probe and checks the error that the START's
    // caller gets for it.
    std::function<void(const Application::Outcome&)> check;
  };
  const Case cases[] = {
      {"descriptor required",
       {{"descriptor", "required"}},
       [](const Application::Outcome& outcome) {
         EXPECT_EQ(notDispatched(outcome.error), LocalBackendErrorCode::descriptorRequired);
       }},
      {"another descriptor digest",
       {{"reply", "other_digest"}},
       [](const Application::Outcome& outcome) {
         try {
           std::rethrow_exception(outcome.error);
         } catch (const LocalBackendDescriptorMismatch& mismatch) {
           // The mismatch came with the probe's reply, before the START was handed over, so the
           // exception must say that its bytes stayed here.
           EXPECT_TRUE(mismatch.originalStartNotDispatched());
         } catch (...) {
           ADD_FAILURE() << "not a descriptor mismatch";
         }
       }},
      {"a reply for another request",
       {{"reply", "foreign_request_id"}},
       [](const Application::Outcome& outcome) {
         EXPECT_EQ(notDispatched(outcome.error), LocalBackendErrorCode::protocolMismatch);
       }},
  };
  for (const Case& c : cases) {
    // A new agent for each case, so its frame log starts empty. One STATUS and no START then show
    // that the probe did arrive and that its answer held the START back.
    TestAgentForTesting agent(c.script);
    Application app(agent.socket());
    c.check(app.exchange(app.start()));
    EXPECT_EQ(agent.framesWithAction("START"), 0) << c.name;
    EXPECT_EQ(agent.framesWithAction("STATUS"), 1) << c.name;
  }
}

TEST(LocalBackendLink, PeersOfAnotherUserOrCodeAreRefused) {
  {
    // The agent runs as another user: it refuses us, and we would refuse it.
    TestAgentForTesting agent({}, 65534);
    Application app(agent.socket());
    // The same refusal looks different by action: a START is reported as not dispatched, with a
    // code, while a status, which starts nothing, ends in a plain client failure.
    EXPECT_EQ(notDispatched(app.exchange(app.start()).error),
              LocalBackendErrorCode::serviceUnavailable);
    EXPECT_TRUE(failedWith<LocalBackendClientFailure>(app.exchange(app.status()).error));
    // Stricter than counting STARTs: not even a probe may have arrived.
    EXPECT_TRUE(agent.frames().empty());
  }
  {
    // The agent's executable is not the expected build.
    TestAgentForTesting agent({});
    // The path is still the right one, so admitsHelper gets as far as comparing digests and
    // refuses there.
    Application app(agent.socket(), std::string(64, '0'));
    EXPECT_EQ(notDispatched(app.exchange(app.start()).error),
              LocalBackendErrorCode::serviceUnavailable);
    EXPECT_EQ(agent.framesWithAction("START"), 0);
  }
  {
    // We run as another user than the identity the agent expects.
    TestAgentForTesting agent({});
    // 65534 goes into the identity the transport is built with; this process keeps its real user.
    // The two ends therefore disagree on the user although path and digest match.
    Application app(agent.socket(), "", 65534);
    EXPECT_EQ(notDispatched(app.exchange(app.start()).error),
              LocalBackendErrorCode::serviceUnavailable);
    EXPECT_EQ(agent.framesWithAction("START"), 0);
  }
}

// A copy of the build's agent in a folder of its own, optionally edited
// (one text in its image changed, as a tampered installation would be).
class AgentCopy {
 public:
  explicit AgentCopy(bool tamper) {
    // The process id separates test processes and the counter separates copies within one, so two
    // copies never share a folder.
    folder_ = fs::temp_directory_path() / ("norvale-agent-copy-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(counter_++));
    fs::create_directories(folder_);
    path_ = (folder_ / "QuorelLocalBackendAgent").string();
    fs::copy_file(testAgentPathForTesting(), path_);
    if (!tamper) return;
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    // Iterating over the stream buffer leaves the stream's state flags alone, so the same stream
    // can still seek and write. The seek is also needed between reading and writing one file
    // stream.
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const std::size_t at = bytes.find("missing %s");
    // Should the agent's image no longer hold this text, the test says so here instead of going on
    // with a wrong offset.
    EXPECT_NE(at, std::string::npos);
    file.seekp(static_cast<std::streamoff>(at));
    // Seven bytes replace the seven of "missing", so size and layout stay as they were and the
    // copy can still run; only its digest changes.
    file.write("MISSING", 7);
  }
  ~AgentCopy() { fs::remove_all(folder_); }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path folder_;
  std::string path_;
};

TEST(LocalBackendLink, OnlyTheApprovedAgentCodeServesTheLink) {
  // The digest the application was built with: the build's own agent.
  const std::string approved = fileDigest(testAgentPathForTesting());
  {
    // An unchanged copy installed elsewhere is the approved code.
    AgentCopy good(false);
    // Declared after the copy and so destroyed before it: the folder must not vanish while the
    // agent runs from it.
    TestAgentForTesting agent({}, TestAgentLaunchForTesting{std::nullopt, good.path(), approved},
                              true);
    ASSERT_TRUE(agent.ready());
    // The application must be told the copy's path too, since admitsHelper compares the peer's
    // executable path before any digest.
    Application app(agent.socket(), approved, ::geteuid(), good.path());
    auto started = app.exchange(app.start());
    ASSERT_TRUE(started.reply) << "the approved agent was refused";
    EXPECT_EQ(agent.framesWithAction("START"), 1);
  }
  {
    // An edited copy refuses to serve: it makes no socket and exits.
    AgentCopy tampered(true);
    // Makes sure the edit took effect; an unchanged copy would be approved and the refusals below
    // would prove nothing.
    ASSERT_NE(fileDigest(tampered.path()), approved);
    TestAgentForTesting agent(
        {}, TestAgentLaunchForTesting{std::nullopt, tampered.path(), approved}, true);
    EXPECT_FALSE(agent.ready());
    EXPECT_EQ(agent.exitStatus(), TestAgentForTesting::kOwnCodeRefused);
    EXPECT_FALSE(fs::exists(agent.socket()));
    // With no socket to connect to, the START's caller still gets a definite answer: it was not
    // dispatched.
    Application app(agent.socket(), approved, ::geteuid(), tampered.path());
    EXPECT_EQ(notDispatched(app.exchange(app.start()).error),
              LocalBackendErrorCode::serviceUnavailable);
  }
  {
    // An edited copy that vouches for itself serves, but the application,
    // holding the approved digest, never hands it a START.
    AgentCopy tampered(true);
    // The agent is handed the edited file's own digest as the approved one, so its check of itself
    // passes and only the application's comparison can refuse it.
    TestAgentForTesting agent(
        {}, TestAgentLaunchForTesting{std::nullopt, tampered.path(), fileDigest(tampered.path())},
        true);
    ASSERT_TRUE(agent.ready());
    Application app(agent.socket(), approved, ::geteuid(), tampered.path());
    EXPECT_EQ(notDispatched(app.exchange(app.start()).error),
              LocalBackendErrorCode::serviceUnavailable);
    EXPECT_TRUE(failedWith<LocalBackendClientFailure>(app.exchange(app.status()).error));
    EXPECT_EQ(agent.framesWithAction("START"), 0);
  }
  {
    // An unchanged copy that a user could have replaced is not the approved code.
    AgentCopy owned(false);
    // Giving a file to another user needs root privileges, so the test has to run with them.
    // Content and path still match, which leaves the owner as the one ground for refusal.
    ASSERT_EQ(::chown(owned.path().c_str(), 65534, 65534), 0);
    TestAgentForTesting agent({}, TestAgentLaunchForTesting{std::nullopt, owned.path(), approved},
                              true);
    EXPECT_FALSE(agent.ready());
    EXPECT_EQ(agent.exitStatus(), TestAgentForTesting::kOwnCodeRefused);
  }
}

TEST(LocalBackendLink, ASocketThatIsNotOursIsNeverContacted) {
  TestAgentForTesting agent({});
  const std::string link = agent.socket() + ".link";
  // The link leads to a live agent that would be accepted under its own path, so the refusal is
  // due to the link.
  ASSERT_EQ(::symlink(agent.socket().c_str(), link.c_str()), 0);
  {
    Application app(link);
    EXPECT_EQ(notDispatched(app.exchange(app.start()).error),
              LocalBackendErrorCode::serviceUnavailable);
  }
  ::chmod(agent.socket().c_str(), 0666);
  {
    // Back on the real path, now with the socket's mode opened to every user: the mode alone must
    // be enough to keep the client away.
    Application app(agent.socket());
    EXPECT_TRUE(failedWith<LocalBackendClientFailure>(app.exchange(app.status()).error));
  }
  // Covers both attempts: neither the link nor the opened socket let a frame through.
  EXPECT_TRUE(agent.frames().empty());
  ::unlink(link.c_str());
}

// A connection of our own to the agent, frames sent by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& socket) {
    // The connector is a temporary that ends with this statement; the connection is owned
    // separately and stays open.
    connection_ = makeSeqPacketConnector(
                      {socket, 8192, [](pid_t) { return std::optional<std::uint32_t>(kSession); }})
                      ->connect();
    EXPECT_TRUE(connection_);
    connection_->start(
        [this](std::string frame) {
          // The callback may run on another thread than the test's, which reads the count through
          // replies(), so both take the lock.
          std::lock_guard lock(mutex_);
          frames_.push_back(std::move(frame));
        },
        [this] { closed_.set_value(); });
  }
  bool send(const std::string& frame) { return connection_->send(frame); }
  bool closedWithin(std::chrono::milliseconds time) {
    // Waiting does not consume the future, so a test may ask more than once; false means only that
    // the connection was still open when the time ran out.
    return closedFuture_.wait_for(time) == std::future_status::ready;
  }
  std::size_t replies() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

 private:
  std::unique_ptr<PacketConnection> connection_;
  std::promise<void> closed_;
  // A promise hands out its future once, so it is taken here and kept. closed_ has to be declared
  // before it.
  std::future<void> closedFuture_ = closed_.get_future();
  std::mutex mutex_;
  std::vector<std::string> frames_;
};

TEST(LocalBackendLink, TheListenerClosesConnectionsItRefusesWithoutAReply) {
  TestAgentForTesting agent({{"reserve_delay", 1.0}});
  const auto installation = installationForTesting();
  // Built and encoded like a real request, so nothing in the frame itself gives a reason to refuse
  // it.
  const std::string start =
      LocalBackendRequest::make(crypto::UUID::random().lowercaseString(), kInstallationIDForTesting,
                                Action::start, kOperation, installation.descriptor().sha256())
          .encoded();
  {
    // A second request while the first is still in progress.
    RawClient client(agent.socket());
    ASSERT_TRUE(client.send(start));
    // The same bytes again, before the first was answered. No reply at all may follow, so closing
    // the connection also drops the answer to the first request.
    ASSERT_TRUE(client.send(start));
    EXPECT_TRUE(client.closedWithin(3s));
    EXPECT_EQ(client.replies(), 0u);
  }
  // An object with little but a version, an object with the same key twice, and bytes that cannot
  // occur in UTF-8. Each gets its own connection, since the listener closes it on refusal.
  for (const std::string& bad :
       {std::string(R"({"version":2})"), std::string(R"({"action":"STATUS","action":"STATUS"})"),
        std::string("\xff\xfe")}) {
    RawClient client(agent.socket());
    ASSERT_TRUE(client.send(bad));
    EXPECT_TRUE(client.closedWithin(3s)) << bad;
    EXPECT_EQ(client.replies(), 0u) << bad;
  }
}

TEST(LocalBackendLink, TheListenerAdmitsEightConnectionsAtOnce) {
  TestAgentForTesting agent({});
  {
    // A ninth connection is refused while eight are open.
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 8; ++i) open.push_back(std::make_unique<RawClient>(agent.socket()));
    // A connect can succeed before the listener has accepted it, so this pause lets the eight be
    // counted before the ninth arrives.
    std::this_thread::sleep_for(200ms);
    RawClient ninth(agent.socket());
    EXPECT_TRUE(ninth.closedWithin(3s));
    // Destroying a client closes its connection. The pause after it gives the listener time to
    // notice and free the place.
    open.pop_back();
    std::this_thread::sleep_for(200ms);
    RawClient again(agent.socket());
    const std::string status = LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                                         kInstallationIDForTesting, Action::status,
                                                         std::nullopt, std::nullopt)
                                   .encoded();
    ASSERT_TRUE(again.send(status));
    // Waits at most 60 times 50 ms, three seconds, for the reply. An answer, and not just an open
    // connection, shows that the freed place is fully usable.
    for (int i = 0; i < 60 && again.replies() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(again.replies(), 1u);
  }
}

// An agent that accepts and never answers, or answers with one fixed frame.
class RawService {
 public:
  // An empty frame means that incoming requests are read and never answered.
  RawService(std::string frame = "") : frame_(std::move(frame)) {
    folder_ = fs::temp_directory_path() / ("norvale-raw-" + std::to_string(::getpid()));
    socket_ = (folder_ / "agent.v1").string();
    listener_ = makeSeqPacketListener({socket_, 4096, {}});
    listener_->start([this](std::unique_ptr<PacketConnection> connection) {
      std::shared_ptr<PacketConnection> shared = std::move(connection);
      shared->start(
          [this, weak = std::weak_ptr<PacketConnection>(shared)](std::string) {
            if (auto c = weak.lock(); c && !frame_.empty()) c->send(frame_);
          },
          [] {});
      std::lock_guard lock(mutex_);
      // Keeps the connection open: without this reference it would be destroyed as soon as the
      // accept callback returns.
      connections_.push_back(shared);
    });
  }
  ~RawService() {
    // Stopping comes first so that no new connection is added once the list is cleared; the folder
    // with the socket goes last.
    listener_->stop();
    {
      std::lock_guard lock(mutex_);
      connections_.clear();
    }
    fs::remove_all(folder_);
  }
  const std::string& socket() const { return socket_; }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  std::string frame_;
  fs::path folder_;
  std::string socket_;
  std::unique_ptr<PacketListener> listener_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<PacketConnection>> connections_;
};

TEST(LocalBackendLink, TheNinthSendIsRefusedWithoutAConnection) {
  // A service that does not answer leaves the sends open, so they can pile up to the limit.
  RawService silent;
  auto installation = installationForTesting();
  auto transport = LocalBackendSocketTransport::make(
      std::shared_ptr<PacketConnector>(makeSeqPacketConnector(
          {silent.socket(), 8192, [](pid_t) { return std::optional<std::uint32_t>(kSession); }})),
      *LocalBackendPeerIdentity::make(::geteuid(), kSession), trustForTesting("", ""),
      installation);
  const auto clock = LocalBackendSupervisorClock::continuous();
  std::vector<std::shared_ptr<LocalBackendSendAuthority>> authorities;
  auto send = [&](Action action) {
    auto request = LocalBackendRequest::make(
        crypto::UUID::random().lowercaseString(), kInstallationIDForTesting, action,
        action == Action::start ? std::optional<std::string>(kOperation) : std::nullopt,
        action == Action::start ? std::optional<std::string>(installation.descriptor().sha256())
                                : std::nullopt);
    auto authority = std::make_shared<LocalBackendSendAuthority>(request, clock.now() + 5, clock);
    authorities.push_back(authority);
    // Shared with the completion, because the first eight callers drop the result at once and a
    // later completion must still have somewhere to write.
    auto result = std::make_shared<std::optional<LocalBackendDataTransport::Result>>();
    transport->send(request.encoded(), authority,
                    [result](LocalBackendDataTransport::Result r) { *result = std::move(r); });
    return result;
  };
  for (int i = 0; i < 8; ++i) send(Action::status);
  EXPECT_EQ(transport->inFlightForTesting(), 8u);
  auto ninthStatus = send(Action::status);
  auto ninthStart = send(Action::start);
  // Checked without waiting: a send over the limit is completed inside send(), before it returns.
  ASSERT_TRUE(ninthStatus->has_value() && ninthStart->has_value());
  // The refusal's type follows the action here as well: a plain client failure for the status, not
  // dispatched with a code for the START.
  EXPECT_TRUE(failedWith<LocalBackendClientFailure>(std::get<std::exception_ptr>(**ninthStatus)));
  EXPECT_EQ(notDispatched(std::get<std::exception_ptr>(**ninthStart)),
            LocalBackendErrorCode::serviceUnavailable);
  std::this_thread::sleep_for(100ms);
  // The pause before this gives a stray connection time to show up. Ten sends and eight
  // connections mean that the two refused ones opened none.
  EXPECT_EQ(silent.connections(), 8u);
  // Closing with sends open completes none of them and drops their connections.
  transport->close();
  EXPECT_EQ(transport->inFlightForTesting(), 0u);
}

TEST(LocalBackendLink, AFrameOverTheLimitEndsTheExchange) {
  // One byte more than the 8192 that Application gives its connector as the frame limit.
  RawService oversized(std::string(8193, ' '));
  // The raw service runs in this very process: trust our own executable as
  // the helper, so that only the frame's size can end the exchange.
  Application app(oversized.socket(), fileDigest(selfExecutable()), ::geteuid(), selfExecutable());
  auto outcome = app.exchange(app.status());
  // The oversized frame must end the exchange with an error; it is neither cut to size nor passed
  // on as a reply.
  EXPECT_TRUE(failedWith<LocalBackendClientFailure>(outcome.error));
}

}  // namespace link_test
}  // namespace norvale
