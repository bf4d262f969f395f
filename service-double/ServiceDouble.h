#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ScriptedReply.h"

struct _GMainContext;

namespace norvale::servicedouble {

class WebSocketConnection;

// The PEM files of a certificate and its private key, for serving HTTPS.
struct TLSFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// An in-memory stand-in for the remote service: an HTTP + WebSocket server on
// 127.0.0.1 that answers from route handlers, records every request, plays
// scripted replies and failures, and replays replies to idempotent repeats.
//
// Threads: it serves on one GLib main context, which must be the
// thread-default context of the thread that iterates it (the serving thread).
// listen(), the destructor and everything WebSocketConnection offers belong to
// that thread; route(), webSocket(), script(), requests() and clearRequests()
// may be called from any thread. Handlers run on the serving thread, one at a
// time, without the double's lock held, so they may call back into it.
//
// Trust: it is a test tool. Requests are recorded and handed to handlers as
// sent; nothing is validated except what routing and idempotency need.
//
// Per request, in order: the request is recorded; the next scripted reply for
// (method, path) — or for (method, route pattern) — is taken if there is one;
// otherwise (or when that entry has no reply of its own) the route answers:
// with a stored reply when the request repeats an Idempotency-Key, else with
// its handler. Only replies a same-key resend must get again are stored: a
// success and a final refusal; 401, 408, 429, 5xx and 409
// CAPTURE_GENERATION_CONFLICT or CONCURRENT_CHANGE, which clients resend
// under the same key once things changed, are judged anew each time.
// No route: 404 with the error body {"code":"NOT_FOUND",...}.
class ServiceDouble {
 public:
  using Handler = std::function<Reply(const Request&)>;
  using WebSocketHandler = std::function<void(std::shared_ptr<WebSocketConnection>)>;

  // context: the context to serve on; null means the calling thread's
  // thread-default context.
  explicit ServiceDouble(_GMainContext* context = nullptr);
  ~ServiceDouble();
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;

  // Listen on 127.0.0.1:port (0 picks a free port); with `tls`, HTTPS with
  // that certificate (WebSocket upgrades then run over TLS too). Throws
  // std::runtime_error when the port cannot be bound or the files cannot be
  // read. Call once, on the serving thread.
  void listen(std::uint16_t port = 0, const std::optional<TLSFiles>& tls = std::nullopt);
  // The bound port; 0 before listen().
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT", or "https://127.0.0.1:PORT" when serving TLS.
  std::string baseURL() const;

  // Answer `method` requests for `path` with `handler`, replacing an earlier
  // route with the same method and path. A path segment written "{name}"
  // matches any one non-empty segment and is passed in Request::pathParams;
  // exact routes win over patterns, and patterns match in the order added.
  // A handler that throws gives 500 with {"code":"INTERNAL_ERROR",...}.
  void route(std::string method, std::string path, Handler handler);
  // The handler of the route added for exactly `method` and `path` (the
  // pattern text for a pattern route), or an empty one: a later route for
  // the same path can hand on what it does not serve itself.
  Handler routeHandler(const std::string& method, const std::string& path) const;

  // Accept WebSocket upgrades (GET) for `path` (patterns as for route()) and
  // hand each new connection to `handler` on the serving thread. The double
  // keeps every connection alive until it is itself destroyed. Incoming
  // messages may be up to 4 MiB.
  void webSocket(std::string path, WebSocketHandler handler);

  // Append to the FIFO of scripted replies for (method, path); `path` is a
  // concrete request path or a route pattern. Each entry answers one request.
  void script(std::string method, std::string path, ScriptedReply reply);

  // A copy of every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

  // Whether requests() keeps the bodies of binary uploads (Content-Type
  // "application/octet-stream"); on by default. Off, they are recorded with
  // an empty body, everything else as before and replies unchanged: a
  // process that never reads the record keeps no audio in memory and copies
  // none per upload.
  void keepBinaryBodies(bool keep);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::servicedouble
