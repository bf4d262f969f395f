/*
 * Sends HTTP requests through libsoup and collects the replies for tests, all on one GLib main
 * context. TestLoop makes its context the thread's default, so it must exist before start is
 * called on that thread. start returns a shared reply at once, exchangeFinished fills it while the
 * loop runs, and send does both and waits.
 */
#include "service-double/SoupTestClient.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>

#include "platform/glib/GLibPtr.h"

namespace norvale::servicedouble::testing {

namespace {

// Keeps the reply and the message alive until the callback, even if the test drops its own reply.
struct PendingExchange {
  std::shared_ptr<ClientReply> reply;
  GObjectPtr<SoupMessage> message;
};

// Takes ownership back from the raw pointer, so the exchange is freed on every way out.
void exchangeFinished(GObject* session, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingExchange> pending(static_cast<PendingExchange*>(data));
  ClientReply& reply = *pending->reply;
  GErrorPtr error;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, error.out());
  SoupMessage* message = pending->message.get();
  // Read from the message, not the result, so it is also set when the exchange failed; without a
  // response it is 0.
  reply.status = soup_message_get_status(message);
  SoupMessageHeadersIter iterator;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&iterator, soup_message_get_response_headers(message));
  while (soup_message_headers_iter_next(&iterator, &name, &value)) {
    reply.headers.emplace_back(name, value);
  }
  if (body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // GLib may return null for an empty body.
    if (data) reply.body.assign(data, size);
    g_bytes_unref(body);
  }
  if (error) {
    reply.error = error->message;
    reply.errorDomain = error->domain;
    reply.errorCode = error->code;
  }
  reply.completed = std::chrono::steady_clock::now();
  // Set last, as send waits on it.
  reply.finished = true;
}

gboolean setFlag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

gboolean keepPolling(gpointer) {
  return G_SOURCE_CONTINUE;
}

}  // namespace

TestLoop::TestLoop() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

TestLoop::~TestLoop() {
  // Let finished sources release what they hold before the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  // Must run on the thread that made the loop, as the push was done there.
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// The condition is tested before the first wait and once more at the end, so one already true
// returns at once and one that comes true right at the timeout still counts.
bool TestLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool timedOut = false;
  GSource* watchdog = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(watchdog, setFlag, &timedOut, nullptr);
  g_source_attach(watchdog, context_);
  // Wakes the loop now and then, so a condition that another thread changes
  // is seen even when nothing happens on this context.
  GSource* poll = g_timeout_source_new(10);
  g_source_set_callback(poll, keepPolling, nullptr, nullptr);
  g_source_attach(poll, context_);
  while (!done() && !timedOut) g_main_context_iteration(context_, TRUE);
  g_source_destroy(poll);
  g_source_unref(poll);
  // The watchdog points at a local variable, so it must be gone before the return.
  g_source_destroy(watchdog);
  g_source_unref(watchdog);
  return done();
}

void TestLoop::runFor(std::chrono::milliseconds duration) {
  bool elapsed = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(duration.count()));
  g_source_set_callback(timer, setFlag, &elapsed, nullptr);
  g_source_attach(timer, context_);
  while (!elapsed) g_main_context_iteration(context_, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

std::optional<std::string> ClientReply::header(std::string_view name) const {
  for (const auto& [headerName, value] : headers) {
    // Equal sizes are required first, or a mere prefix would match. For a repeated header the
    // first value wins.
    if (headerName.size() == name.size() &&
        strncasecmp(headerName.c_str(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

SoupTestClient::SoupTestClient(TestLoop& loop)
    : loop_(loop),
      session_(
          GObjectPtr<SoupSession>::adopt(soup_session_new_with_options("timeout", 10u, nullptr))) {}

SoupTestClient::~SoupTestClient() {
  // Aborted exchanges still report to their callbacks, which need a further turn of the loop.
  soup_session_abort(session_.get());
}

std::shared_ptr<ClientReply> SoupTestClient::start(const ClientRequest& request) {
  auto reply = std::make_shared<ClientReply>();
  auto owned =
      GObjectPtr<SoupMessage>::adopt(soup_message_new(request.method.c_str(), request.url.c_str()));
  SoupMessage* message = owned.get();
  if (!message) {
    ADD_FAILURE() << "bad test URL " << request.url;
    reply->finished = true;
    reply->error = "bad URL";
    return reply;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (request.body) {
    GBytes* body = g_bytes_new(request.body->data(), request.body->size());
    soup_message_set_request_body_from_bytes(message, request.contentType.c_str(), body);
    g_bytes_unref(body);
  }
  reply->started = std::chrono::steady_clock::now();
  // exchangeFinished deletes the PendingExchange; message stays valid because the reference moved
  // into it.
  soup_session_send_and_read_async(session_.get(), message, G_PRIORITY_DEFAULT, nullptr,
                                   exchangeFinished, new PendingExchange{reply, std::move(owned)});
  return reply;
}

ClientReply SoupTestClient::send(const ClientRequest& request) {
  auto reply = start(request);
  if (!loop_.runUntil([&] { return reply->finished; })) {
    ADD_FAILURE() << request.method << " " << request.url << " did not finish in time";
  }
  // A copy: after a timeout it stays unfinished even if the exchange ends later.
  return *reply;
}

}  // namespace norvale::servicedouble::testing
