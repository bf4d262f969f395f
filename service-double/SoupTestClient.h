#pragma once

// Test-only helpers: a private GLib main context with bounded waits, and a
// libsoup HTTP client that runs on it.

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/glib/GObjectPtr.h"

namespace norvale::servicedouble::testing {

using namespace std::chrono_literals;

// A new GMainContext, pushed as the calling thread's thread-default for the
// object's lifetime. Every wait is bounded, so a broken server fails a test
// instead of hanging it.
class TestLoop {
 public:
  TestLoop();
  ~TestLoop();
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  GMainContext* context() const { return context_; }

  // Iterates until done() holds or the timeout passes; returns done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
  // Iterates for the given time.
  void runFor(std::chrono::milliseconds duration);

 private:
  GMainContext* context_;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::string contentType = "application/json";
};

struct ClientReply {
  bool finished = false;
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the exchange failed (transport error, incomplete body ...).
  std::optional<std::string> error;
  GQuark errorDomain = 0;
  int errorCode = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point completed;

  std::optional<std::string> header(std::string_view name) const;
};

// A libsoup session on the TestLoop's context: no cookies, no cache.
class SoupTestClient {
 public:
  explicit SoupTestClient(TestLoop& loop);
  ~SoupTestClient();
  SoupTestClient(const SoupTestClient&) = delete;
  SoupTestClient& operator=(const SoupTestClient&) = delete;

  // Starts the exchange; the reply is filled in when it completes.
  std::shared_ptr<ClientReply> start(const ClientRequest& request);
  // Starts it and waits (bounded) for the result.
  ClientReply send(const ClientRequest& request);

  SoupSession* session() const { return session_.get(); }

 private:
  TestLoop& loop_;
  GObjectPtr<SoupSession> session_;
};

}  // namespace norvale::servicedouble::testing
