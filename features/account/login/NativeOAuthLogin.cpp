/*
 * Drives a one-shot browser login as a chain of awaited steps. login() checks that the object is
 * unused, takes a new generation and ties cancellation of the awaiting task to the listener, then
 * hands over to run(). run() obtains a callback port, starts the flow through post(), opens the
 * page, awaits the code and exchanges it, again through post(). The steps share generation_, which
 * run() compares before it uses the result of a request or of a wait on the listener.
 */
#include "features/account/login/NativeOAuthLogin.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/SharedTask.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/account/login/LoginFailure.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/OAuthPKCE.h"
#include "features/account/login/OAuthStart.h"
#include "features/account/login/OAuthTokensReply.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/loopback/LoopbackFailure.h"
#include "platform/loopback/OAuthLoopback.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Stage = LoginFailure::Stage;

constexpr Nanoseconds kRequestTimeout = 60s;

std::exception_ptr cancelledFailure() {
  return std::make_exception_ptr(OAuthFailure(OAuthFailure::Kind::cancelled));
}

// The listener's own failures as the login reports them; anything else as it is.
std::exception_ptr asLoginError(std::exception_ptr error) {
  if (const auto* failure = exceptionAs<LoopbackFailure>(error)) {
    switch (failure->kind()) {
      case LoopbackFailure::Kind::configuration:
        return std::make_exception_ptr(OAuthFailure(OAuthFailure::Kind::configuration));
      case LoopbackFailure::Kind::cancelled:
        return cancelledFailure();
      case LoopbackFailure::Kind::expired:
        return std::make_exception_ptr(OAuthFailure(OAuthFailure::Kind::expired));
    }
  }
  return error;
}

// Waits for the listener's code in a task of its own, so that the listener
// is already waiting when the browser is asked to open the page.
Task<std::string> receiveFrom(OAuthLoopback& listener) {
  // The coroutine keeps only a reference, so the listener must outlive it. NativeOAuthLogin
  // declares listener_ before scope_, so the scope that runs this task is destroyed first.
  co_return co_await listener.receive();
}

// Lets the waiting task start before the browser is asked. A cancellation
// meanwhile is noticed by the currency check that follows.
Task<void> letOthersRun() {
  try {
    co_await yieldNow();
  } catch (...) {
    // A cancellation here is seen by the currency check that follows.
  }
}

}  // namespace

// origin_ is declared first, so a refused origin throws before the other members are set up. The
// executor is held by reference and must outlive this object.
NativeOAuthLogin::NativeOAuthLogin(std::string_view origin, Transport transport,
                                   std::unique_ptr<OAuthLoopback> listener, Browser browser,
                                   Executor& executor)
    : origin_(NativeSessionClient::normalizedOrigin(origin)),
      transport_(std::move(transport)),
      listener_(std::move(listener)),
      browser_(std::move(browser)),
      executor_(executor),
      scope_(executor) {}

// Defined here because the header only forward-declares OAuthLoopback, and unique_ptr needs the
// complete type to delete it.
NativeOAuthLogin::~NativeOAuthLogin() = default;

void NativeOAuthLogin::cancel() {
  VERIFY(executor_.isCurrent());
  ++generation_;
  listener_->cancel();
}

Task<OAuthTokens> NativeOAuthLogin::login(OAuthProvider provider) {
  VERIFY(executor_.isCurrent());
  if (used_) {
    throw LoginFailure(Stage::listener,
                       std::make_exception_ptr(OAuthFailure(OAuthFailure::Kind::configuration)));
  }
  // Set before the first suspension, so a second call made while this one waits is refused too. It
  // is not cleared again: a failed attempt also uses up the object.
  used_ = true;
  // For example, the first login moves 0 to 1 and passes 1 on; a later cancel() makes it 2, and
  // isCurrent() in run() turns false.
  const std::uint64_t generation = ++generation_;
  const CancellationToken token = co_await currentCancellation();
  // The cancel handler may run on the cancelling thread: it only passes the
  // weak pointer on, which is read on the main thread.
  Executor* executor = &executor_;
  // The registration is a local of this coroutine, so it lasts until the awaited run() has
  // finished.
  CancellationRegistration registration = token.onCancel([weak = weakFactory_.weakPtr(), executor] {
    executor->post([weak] {
      if (!weak) return;
      ++weak->generation_;
      weak->listener_->cancel();
    });
  });
  co_return co_await run(provider, generation);
}

Task<OAuthTokens> NativeOAuthLogin::run(OAuthProvider provider, std::uint64_t generation) {
  const CancellationToken token = co_await currentCancellation();
  // Both tests are needed: the cancel handler only posts its generation change, so until that runs
  // the token alone shows the cancellation.
  auto isCurrent = [&] { return generation_ == generation && !token.isCancelled(); };
  std::exception_ptr error;

  std::optional<OAuthPKCE> pkce;
  try {
    pkce = OAuthPKCE::random();
  } catch (...) {
    throw LoginFailure(Stage::listener, std::current_exception());
  }

  std::uint16_t port = 0;
  try {
    port = co_await listener_->start();
  } catch (...) {
    error = asLoginError(std::current_exception());
  }
  // An error already caught is kept, even if the login was cancelled as well; the later steps
  // follow the same rule.
  if (!error && !isCurrent()) error = cancelledFailure();
  if (error) {
    listener_->cancel();
    throw LoginFailure(Stage::listener, error);
  }

  std::optional<OAuthStart> start;
  try {
    nlohmann::json body = {{"provider", std::string(rawValue(provider))},
                           {"client_challenge", pkce->challenge},
                           {"callback_kind", "MAC_LOOPBACK"},
                           {"loopback_port", port}};
    const nlohmann::json reply = co_await post("/v1/auth/start", std::move(body));
    // The clock is read after the reply has arrived, so time spent on the request counts against
    // the offer's expiry.
    start = OAuthStart::fromReply(reply, provider, executor_.clock().now(ClockKind::wall));
  } catch (...) {
    error = std::current_exception();
  }
  if (!error && !isCurrent()) error = cancelledFailure();
  if (error) {
    listener_->cancel();
    throw LoginFailure(Stage::start, error);
  }

  // The listener must know the flow before the page opens, since the redirect can come back at
  // once.
  listener_->expect(start->flowID);
  SharedTask<std::string> waiting(scope_, receiveFrom(*listener_));
  co_await letOthersRun();

  if (!browser_(start->url)) {
    listener_->cancel();
    try {
      // Awaited so that the task using the listener has ended before this login leaves.
      co_await waiting;
    } catch (...) {
      // The listener was cancelled above; its ending is not the failure this login reports.
    }
    throw LoginFailure(Stage::browser, std::make_exception_ptr(
                                           OAuthFailure(OAuthFailure::Kind::browserUnavailable)));
  }

  std::string code;
  try {
    code = co_await waiting;
  } catch (...) {
    error = asLoginError(std::current_exception());
  }
  if (!error && !isCurrent()) error = cancelledFailure();
  if (error) {
    listener_->cancel();
    throw LoginFailure(Stage::callback, error);
  }

  std::optional<OAuthTokens> tokens;
  try {
    nlohmann::json body = {
        {"flow_id", start->flowID}, {"one_time_code", code}, {"code_verifier", pkce->verifier}};
    const nlohmann::json reply = co_await post("/v1/auth/exchange", std::move(body));
    tokens = oauthTokensFromReply(reply);
  } catch (...) {
    error = std::current_exception();
  }
  // Tokens that arrive after a cancellation are discarded with this frame and not returned.
  if (!error && !isCurrent()) error = cancelledFailure();
  listener_->cancel();
  if (error) throw LoginFailure(Stage::exchange, error);
  co_return std::move(*tokens);
}

Task<nlohmann::json> NativeOAuthLogin::post(std::string path, nlohmann::json body) {
  HTTPRequest request;
  request.method = "POST";
  request.url = origin_ + path;
  request.idleTimeout = kRequestTimeout;
  request.body = canonicalJSONData(body);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Accept", "application/json");
  request.headers.add("Cache-Control", "no-store");
  request.headers.add("Idempotency-Key", crypto::UUID::random().uppercaseString());
  const TransportReply reply = co_await transport_(std::move(request));
  // Checked before parsing, so the body of a failed request need not pass the strict reader. A
  // redirect such as 302 counts as a failure too.
  if (reply.status < 200 || reply.status > 299)
    throw HTTPFailure::fromBody(reply.status, reply.body);
  nlohmann::json object = StrictJSON::parse(reply.body, maximumReplyBytes);
  if (!object.is_object()) throw OAuthFailure(OAuthFailure::Kind::invalidResponse);
  co_return object;
}

}  // namespace norvale
