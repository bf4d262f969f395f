#include "service-double/ServiceDouble.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "base/crypto/Sha256.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "service-double/RouteHelpers.h"
#include "service-double/WebSocketConnection.h"

namespace norvale::servicedouble {

namespace {

// The "code" of a JSON error body, when it has one.
std::optional<std::string> errorCode(const Reply& reply) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value. That is no
  // object, so it ends as "no code" like an array or an empty body.
  const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  auto code = body.find("code");
  if (code == body.end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

// Large enough for any capture frame the client may send; libsoup's default
// (128 KiB) is smaller than what the client is allowed to send.
constexpr guint64 kMaximumIncomingWebSocketPayload = 4 * 1024 * 1024;

using route_helpers::lowerASCII;

using route_helpers::equalsIgnoringASCIICase;

// Strips spaces and tabs only, the optional whitespace HTTP allows around list items. The result
// is a view into the caller's text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value lists `token`.
bool listsToken(std::string_view list, std::string_view token) {
  // For "h2c, WebSocket" and the token "websocket", the first round compares "h2c" and drops it
  // with its comma, and the second trims " WebSocket" and matches. Whole items are compared, so
  // "websocket2" does not match.
  while (!list.empty()) {
    auto comma = list.find(',');
    if (equalsIgnoringASCIICase(trimmed(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Splits at each slash and keeps empty segments: "/v1/jobs" gives "", "v1", "jobs", and
// "/v1/jobs/" gives a fourth, empty one. A trailing slash therefore makes a different path when a
// pattern is matched.
std::vector<std::string> pathSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    segments.emplace_back(
        path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

// The name must have at least one character: "{id}" is a parameter, "{}" is a literal segment.
bool isParameterSegment(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// A route's path: literal, or with "{name}" segments that match any one
// non-empty segment.
struct RoutePath {
  // The members are initialized in the order they are declared, and each is computed from the one
  // before: text, then segments, then hasParameters. Reordering the declarations would read
  // members that are not yet built.
  explicit RoutePath(std::string path)
      : text(std::move(path)),
        segments(pathSegments(text)),
        hasParameters(std::any_of(segments.begin(), segments.end(), isParameterSegment)) {}

  // Fills `parameters` only on a full match, so a pattern that fails halfway leaves nothing behind
  // for the next one tried. For "/v1/jobs/{id}" and "/v1/jobs/7" it yields id = "7". The values
  // are taken as they stand in the path, with no percent-decoding here.
  bool matches(const std::string& path, std::map<std::string, std::string>& parameters) const {
    if (!hasParameters) return path == text;
    auto candidate = pathSegments(path);
    if (candidate.size() != segments.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (isParameterSegment(segments[i])) {
        if (candidate[i].empty()) return false;
        found[segments[i].substr(1, segments[i].size() - 2)] = candidate[i];
      } else if (candidate[i] != segments[i]) {
        return false;
      }
    }
    parameters = std::move(found);
    return true;
  }

  std::string text;
  std::vector<std::string> segments;
  bool hasParameters;
};

template <typename HandlerType>
struct RouteEntry {
  std::string method;
  RoutePath path;
  // Shared, so that a request can keep its handler and run it after the lock is released, even if
  // the route is replaced meanwhile.
  std::shared_ptr<const HandlerType> handler;
};

// Exact routes first, then patterns in the order they were added.
template <typename HandlerType>
const RouteEntry<HandlerType>* findRoute(const std::vector<RouteEntry<HandlerType>>& routes,
                                         const std::string& method, const std::string& path,
                                         std::map<std::string, std::string>& parameters) {
  // A literal "/v1/jobs/latest" wins over "/v1/jobs/{id}" even when the pattern was added earlier.
  // The returned pointer leads into the vector, so the caller must copy what it needs before it
  // releases the lock, as a later addRoute may move the entries.
  for (const auto& route : routes) {
    if (!route.path.hasParameters && route.method == method && route.path.text == path) {
      return &route;
    }
  }
  for (const auto& route : routes) {
    if (route.path.hasParameters && route.method == method &&
        route.path.matches(path, parameters)) {
      return &route;
    }
  }
  return nullptr;
}

template <typename HandlerType>
void addRoute(std::vector<RouteEntry<HandlerType>>& routes, std::string method, std::string path,
              HandlerType handler) {
  auto shared = std::make_shared<const HandlerType>(std::move(handler));
  // Adding the same method and path text again replaces the handler and keeps the route's place in
  // the order. Only the text counts: "/a/{x}" and "/a/{y}" are two routes, and the one added first
  // gets the requests.
  for (auto& route : routes) {
    if (route.method == method && route.path.text == path) {
      route.handler = std::move(shared);
      return;
    }
  }
  routes.push_back({std::move(method), RoutePath(std::move(path)), std::move(shared)});
}

// Looks only at the method and the Upgrade header, enough to choose the route table. The rest of
// the handshake is checked by libsoup in beginUpgrade.
bool isWebSocketUpgrade(const Request& request) {
  auto upgrade = request.header("Upgrade");
  return request.method == "GET" && upgrade && listsToken(*upgrade, "websocket");
}

// Copies everything out of libsoup's message, because the request outlives this callback in the
// record and in held or upgraded requests.
Request readRequest(SoupServerMessage* message, const char* path, GHashTable* query) {
  Request request;
  request.method = soup_server_message_get_method(message);
  request.path = path;
  if (const char* rawQuery = g_uri_get_query(soup_server_message_get_uri(message))) {
    request.rawQuery = rawQuery;
  }
  // The table is null when the URI has no query. A name without a value is stored with an empty
  // text.
  if (query) {
    GHashTableIter iterator;
    gpointer name = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iterator, query);
    while (g_hash_table_iter_next(&iterator, &name, &value)) {
      request.query[static_cast<const char*>(name)] = value ? static_cast<const char*>(value) : "";
    }
  }
  SoupMessageHeadersIter headers;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&headers, soup_server_message_get_request_headers(message));
  while (soup_message_headers_iter_next(&headers, &name, &value)) {
    // A list and not a map, so repeated header fields and their order are kept.
    request.headers.emplace_back(name, value);
  }
  // Flattening returns a reference of our own, released below once the bytes are copied. The data
  // pointer is null for an empty body, hence the check before assign.
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  if (data) request.body.assign(data, size);
  g_bytes_unref(body);
  return request;
}

// A request whose Content-Type (parameters aside) is
// "application/octet-stream".
bool isBinaryUpload(const Request& request) {
  const auto type = request.header("Content-Type");
  if (!type) return false;
  std::string_view media(*type);
  // Cuts the parameters off: "application/octet-stream; x=1" becomes "application/octet-stream".
  // Without a semicolon, find gives npos and substr keeps the whole value.
  media = media.substr(0, media.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  return equalsIgnoringASCIICase(media, "application/octet-stream");
}

// The request as recorded without its body's bytes.
RecordedRequest withoutBody(const Request& request) {
  // Copied field by field, so that a large body is not duplicated just to be thrown away. A field
  // added to the request has to be added here too, or it is missing from recorded uploads.
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.rawQuery = request.rawQuery;
  recorded.query = request.query;
  recorded.headers = request.headers;
  recorded.pathParams = request.pathParams;
  return recorded;
}

// The fields that say where a body ends. Both ways of sending a reply leave out the reply's own
// values for them and write the framing they really use.
bool isFramingHeader(std::string_view name) {
  return equalsIgnoringASCIICase(name, "Content-Length") ||
         equalsIgnoringASCIICase(name, "Transfer-Encoding");
}

void applyReply(SoupServerMessage* message, const Reply& reply) {
  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : reply.headers) {
    if (!isFramingHeader(name)) soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Computed from the body, whatever length the reply's own headers claim.
  soup_message_headers_set_content_length(headers, static_cast<goffset>(reply.body.size()));
  // libsoup writes the body after this function has returned and the Reply may be gone by then, so
  // it must take its own copy.
  soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                           reply.body.data(), reply.body.size());
}

// The status line and header fields of an HTTP/1.1 reply, with the given
// framing field, up to the empty line.
std::string rawHead(const Reply& reply, const std::string& framing) {
  // For status 200 the text begins "HTTP/1.1 200 OK". The framing is passed in, because the
  // scripted transports announce a length or an encoding that the body then does not keep to.
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     soup_status_get_phrase(static_cast<guint>(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    if (!isFramingHeader(name)) text += name + ": " + value + "\r\n";
  }
  return text + framing + "\r\n\r\n";
}

std::string contentLength(std::size_t length) {
  return "Content-Length: " + std::to_string(length);
}

// Writes bytes to a stolen connection in timed steps, then closes it: the
// replies libsoup will not send (cut short, dripping, after informational
// replies). It needs nothing of the double, so a write in flight may finish
// after the double is gone; the double stops the sequences still running
// when it goes.
class RawSequence : public std::enable_shared_from_this<RawSequence> {
 public:
  struct Step {
    // The wait before these bytes, counted from the moment the previous step's write completed.
    // Zero writes without a timer.
    std::chrono::milliseconds delay{0};
    std::string bytes;
  };

  RawSequence(GObjectPtr<GIOStream> stream, std::deque<Step> steps, GMainContext* context)
      : stream_(std::move(stream)), steps_(std::move(steps)), context_(context) {}

  void start() { next(); }
  bool finished() const { return finished_; }

  // Ends the sequence from any state and may be called again. finished_ is set first, so when the
  // cancelled write reports back through written(), its own call to stop() returns at once.
  void stop() {
    if (finished_) return;
    finished_ = true;
    if (timer_) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
      timer_ = nullptr;
    }
    g_cancellable_cancel(cancellable_.get());
    g_io_stream_close(stream_.get(), nullptr, nullptr);
  }

 private:
  using Holder = std::shared_ptr<RawSequence>;

  // Runs the front step, through a timer if it has a delay. With no step left it closes the
  // connection, which is how each sequence ends.
  void next() {
    if (finished_) return;
    if (steps_.empty()) {
      stop();
      return;
    }
    if (steps_.front().delay.count() <= 0) {
      write();
      return;
    }
    timer_ = g_timeout_source_new(static_cast<guint>(steps_.front().delay.count()));
    g_source_set_callback(
        timer_,
        [](gpointer data) -> gboolean {
          RawSequence& self = **static_cast<Holder*>(data);
          // Drops this object's reference and clears timer_, so that a later stop() does not
          // destroy a source that has already fired. Returning G_SOURCE_REMOVE takes it off the
          // context.
          g_source_unref(std::exchange(self.timer_, nullptr));
          self.write();
          return G_SOURCE_REMOVE;
        },
        new Holder(shared_from_this()), [](gpointer data) { delete static_cast<Holder*>(data); });
    g_source_attach(timer_, context_);
  }

  void write() {
    if (finished_) return;
    // The asynchronous write does not copy its buffer, so the bytes move to a member that stays
    // unchanged until written() is called. One write runs at a time, as the next step starts only
    // from there.
    writing_ = std::move(steps_.front().bytes);
    steps_.pop_front();
    g_output_stream_write_all_async(g_io_stream_get_output_stream(stream_.get()), writing_.data(),
                                    writing_.size(), G_PRIORITY_DEFAULT, cancellable_.get(),
                                    &RawSequence::written, new Holder(shared_from_this()));
  }

  static void written(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the reference handed to the write, so it is released on both the failing and the
    // succeeding path.
    std::unique_ptr<Holder> self(static_cast<Holder*>(data));
    // A failed write only means the client went away first.
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
      (*self)->stop();
      return;
    }
    (*self)->next();
  }

  GObjectPtr<GIOStream> stream_;
  std::deque<Step> steps_;
  GMainContext* context_;
  GObjectPtr<GCancellable> cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GSource* timer_ = nullptr;
  std::string writing_;
  bool finished_ = false;
};

// What a scripted raw reply writes, step by step.
std::deque<RawSequence::Step> rawSteps(const Reply& reply, const ScriptedReply& script) {
  using Transport = ScriptedReply::Transport;
  std::deque<RawSequence::Step> steps;
  switch (script.transport) {
    case Transport::TruncatedBody:
      // For a 10-byte body and missingBytes 1, the head announces 11 bytes, 10 follow and the
      // connection closes. The client is left waiting for a byte that never comes.
      steps.push_back(
          {{},
           rawHead(reply, contentLength(reply.body.size() + script.missingBytes)) + reply.body});
      break;
    case Transport::UnterminatedChunkedBody: {
      std::string text = rawHead(reply, "Transfer-Encoding: chunked");
      // An empty body gets no chunk at all, because a chunk of size zero is the terminator this
      // transport must leave out.
      if (!reply.body.empty()) {
        char size[32];
        // Chunk sizes are hexadecimal: a 26-byte body is preceded by "1a".
        std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
        text += size + reply.body + "\r\n";
      }
      steps.push_back({{}, std::move(text)});
      break;
    }
    case Transport::DrippingBody:
      steps.push_back({{}, rawHead(reply, contentLength(reply.body.size()))});
      // One step for each byte, so a 3-byte body at 50 ms has its head sent at once and its bytes
      // about 50, 100 and 150 ms later. An empty body closes right after the head.
      for (char byte : reply.body) steps.push_back({script.interval, std::string(1, byte)});
      break;
    case Transport::InformationalFirst:
      // With a count of 3 and an interval of 20 ms, the informational replies go out at about 0,
      // 20 and 40 ms and the real reply at 60 ms. With a count of 0 the reply still waits one
      // interval.
      for (std::size_t i = 0; i < script.informationalCount; ++i)
        steps.push_back({i == 0 ? std::chrono::milliseconds(0) : script.interval,
                         "HTTP/1.1 102 Processing\r\n\r\n"});
      steps.push_back(
          {script.interval, rawHead(reply, contentLength(reply.body.size())) + reply.body});
      break;
    // These have no raw bytes to write. An empty list makes the sequence close the connection
    // without sending anything.
    case Transport::Complete:
    case Transport::DropConnection:
    case Transport::StalledUpgrade:
    case Transport::HeldUntilAnswered:
      break;
  }
  return steps;
}

}  // namespace

// Holds the server, the routes and the parked requests. The C callbacks get it as a raw pointer,
// so it must stay at one address and outlive the sources and signals that carry it.
class ServiceDouble::Impl {
 public:
  explicit Impl(GMainContext* context)
      : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()),
        // Raw paths: routes and the recorder see the path exactly as the client sent it.
        server_(GObjectPtr<SoupServer>::adopt(
            SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr)))) {
    // A null path makes this the handler for all paths, so routing, including the 404, is done by
    // handle() and not by libsoup.
    soup_server_add_handler(server_.get(), nullptr, &Impl::onRequest, this, nullptr);
  }

  ~Impl() {
    // Timers go before the objects they point to. The sockets lose their callbacks before they are
    // closed, so closing them does not call back into route code while the double is being taken
    // down.
    for (auto& pending : pending_) pending->cancel();
    pending_.clear();
    for (auto& sequence : sequences_) sequence->stop();
    sequences_.clear();
    for (auto& socket : sockets_) {
      socket->setOnMessage(nullptr);
      socket->setOnClosed(nullptr);
      socket->close(SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
    }
    sockets_.clear();
    soup_server_disconnect(server_.get());
    server_.reset();
    g_main_context_unref(context_);
  }

  // Binds to the loopback address and throws std::runtime_error if the certificate cannot be read
  // or the port cannot be taken. Port 0 asks the system for a free port.
  void listen(std::uint16_t port, const std::optional<TLSFiles>& tls) {
    auto options = static_cast<SoupServerListenOptions>(0);
    if (tls) {
      GErrorPtr error;
      auto certificate = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_files(
          tls->certificate.c_str(), tls->key.c_str(), error.out()));
      if (!certificate) {
        throw std::runtime_error(std::string("service double cannot read its certificate: ") +
                                 (error ? error->message : "unknown error"));
      }
      g_object_set(server_.get(), "tls-certificate", certificate.get(), nullptr);
      options = SOUP_SERVER_LISTEN_HTTPS;
      secure_ = true;
    }
    // libsoup attaches its sources to the thread-default context of the
    // caller; make sure that is the context we serve on.
    g_main_context_push_thread_default(context_);
    auto address =
        GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", port));
    GErrorPtr error;
    gboolean listening = soup_server_listen(server_.get(), address.get(), options, error.out());
    // Popped before the result is looked at, so the thread-default stack is balanced again when a
    // failure throws.
    g_main_context_pop_thread_default(context_);
    if (!listening) {
      std::string message = "service double cannot listen on 127.0.0.1:" + std::to_string(port) +
                            ": " + (error ? error->message : "unknown error");
      throw std::runtime_error(message);
    }
    // Reads back the port really bound, which differs from the argument when that was 0. The list
    // and its URIs belong to the caller and are freed together.
    GSList* uris = soup_server_get_uris(server_.get());
    if (uris) port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  std::uint16_t port() const { return port_; }
  bool secure() const { return secure_; }

  void route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    addRoute(routes_, std::move(method), std::move(path), std::move(handler));
  }

  // Compares the path text as it was registered: "/v1/jobs/{id}" finds that route, "/v1/jobs/7"
  // does not. It returns a copy, or an empty function when there is none, so a new route can wrap
  // the one it is about to replace.
  Handler routeHandler(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& route : routes_) {
      if (route.method == method && route.path.text == path) return *route.handler;
    }
    return {};
  }

  void webSocket(std::string path, WebSocketHandler handler) {
    std::lock_guard lock(mutex_);
    addRoute(socketRoutes_, std::string("GET"), std::move(path), std::move(handler));
  }

  void script(std::string method, std::string path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    // Appended to the queue for exactly this method and path text, which may be a concrete path or
    // a pattern. No route has to exist for it.
    scripts_[{std::move(method), std::move(path)}].push_back(std::move(reply));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return recorded_;
  }

  void clearRequests() {
    std::lock_guard lock(mutex_);
    recorded_.clear();
  }

  void keepBinaryBodies(bool keep) {
    std::lock_guard lock(mutex_);
    keepBinaryBodies_ = keep;
  }

 private:
  // A reply held back by a script (delay, dropped or truncated), waiting for
  // its timer on the serving thread. The message stays paused until then.
  struct PendingReply {
    // A plain pointer, valid because the destructor cancels the pending replies before the double
    // goes.
    Impl* owner = nullptr;
    GObjectPtr<SoupServerMessage> message;
    Reply reply;
    ScriptedReply script;
    GSource* timer = nullptr;
    SignalConnection disconnectedSignal;
    bool disconnected = false;

    // Must run once before the object is freed: the signal and the timer both carry its raw
    // address, and there is no destructor to detach the timer.
    void cancel() {
      disconnectedSignal.reset();
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  };

  // What a repeat's body is compared with: the body itself, or for a large
  // one (an audio upload) its SHA-256, so the store does not keep a second
  // copy of every upload.
  struct StoredReply {
    std::string requestBody;
    // Tells whether requestBody holds the body's text or its digest, so a short body that happens
    // to equal a digest's text is not taken for the large one.
    bool bodyDigest = false;
    Reply reply;
  };
  static constexpr std::size_t largestStoredBody = 4096;

  static StoredReply storedReply(const std::string& body, const Reply& reply) {
    // The limit is inclusive: 4096 bytes are stored as they are, 4097 bytes as 64 hexadecimal
    // digits.
    if (body.size() <= largestStoredBody) return StoredReply{body, false, reply};
    return StoredReply{crypto::sha256Hex(std::string_view(body)), true, reply};
  }

  static bool sameBody(const StoredReply& stored, const std::string& body) {
    if (!stored.bodyDigest) return stored.requestBody == body;
    // A body within the limit cannot be a repeat of one stored as a digest, so the size test
    // spares hashing it.
    return body.size() > largestStoredBody &&
           crypto::sha256Hex(std::string_view(body)) == stored.requestBody;
  }

  // A request a script holds back until another request has been answered;
  // its message stays paused until then.
  struct HeldRequest {
    GObjectPtr<SoupServerMessage> message;
    Request request;
    std::shared_ptr<const Handler> handler;
    std::string releaseMethod;
    std::string releasePath;
    // The answered request that lets it go, once one has arrived.
    GObjectPtr<SoupServerMessage> releasing;
    SignalConnection disconnectedSignal;
    bool disconnected = false;
  };

  // Ties a releasing message's "finished" signal to the double.
  struct HeldRelease {
    Impl* owner;
    GObjectPtr<SoupServerMessage> message;
  };

  // Carries a handshake to the moment libsoup has sent the 101.
  struct PendingUpgrade {
    Impl* owner;
    Request request;
    std::shared_ptr<const WebSocketHandler> handler;
    // How long the accepted connection stalls before its handler runs.
    std::chrono::milliseconds hold{0};
  };

  // An accepted upgrade whose connection stalls: nothing reads or writes it
  // until its timer hands it to the route's handler.
  struct HeldUpgrade {
    Impl* owner = nullptr;
    GObjectPtr<GIOStream> stream;
    GUriPtr uri;
    std::string origin;
    Request request;
    std::shared_ptr<const WebSocketHandler> handler;
    GSource* timer = nullptr;

    // Detaches a timer that has not fired, as its callback data is this object. When it has fired,
    // onHeldDue has already cleared the pointer.
    ~HeldUpgrade() {
      if (!timer) return;
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  };

  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path,
                        GHashTable* query, gpointer self) {
    static_cast<Impl*>(self)->handle(message, path, query);
  }

  void handle(SoupServerMessage* message, const char* path, GHashTable* query) {
    Request request = readRequest(message, path, query);
    std::shared_ptr<const Handler> handler;
    std::shared_ptr<const WebSocketHandler> socketHandler;
    std::optional<ScriptedReply> scripted;
    std::string pattern;
    {
      // Routing, recording and taking the script happen in one locked step. The handler runs after
      // the lock is released, because it may itself call route(), script() or requests(), and the
      // mutex is not recursive.
      std::lock_guard lock(mutex_);
      if (isWebSocketUpgrade(request)) {
        if (auto* route =
                findRoute(socketRoutes_, request.method, request.path, request.pathParams)) {
          socketHandler = route->handler;
          pattern = route->path.text;
        }
      }
      // Also reached by an upgrade request for a path without a WebSocket route, which is then
      // treated as a plain GET.
      if (!socketHandler) {
        if (auto* route = findRoute(routes_, request.method, request.path, request.pathParams)) {
          handler = route->handler;
          pattern = route->path.text;
        }
      }
      if (keepBinaryBodies_ || !isBinaryUpload(request)) {
        // Recorded after routing, so the entry includes the path parameters, and before the
        // handler runs, so requests that fail or get dropped are recorded too.
        recorded_.push_back(request);
      } else {
        recorded_.push_back(withoutBody(request));
      }
      // A request uses at most one entry. One scripted for the concrete "/v1/jobs/7" goes before
      // one for "/v1/jobs/{id}", which then stays queued for the next request. An unrouted path
      // has no pattern and is looked up only as sent.
      scripted = takeScript(request.method, request.path);
      if (!scripted && !pattern.empty()) scripted = takeScript(request.method, pattern);
    }

    if (scripted && scripted->transport == ScriptedReply::Transport::HeldUntilAnswered &&
        !socketHandler) {
      // Returns before releaseHeldBy, so a request being held does not let go of others. A script
      // naming its own route as the release waits for the next request there.
      hold(message, std::move(request), std::move(handler), *scripted);
      return;
    }
    // Must come before the answer, since it connects to a signal the message emits after its reply
    // is sent.
    if (!socketHandler) releaseHeldBy(message, request.method, request.path, pattern);
    if (scripted && scripted->transport == ScriptedReply::Transport::StalledUpgrade) {
      if (socketHandler)
        beginUpgrade(message, std::move(request), std::move(socketHandler), scripted->delay);
      else
        applyReply(message, answer(request, handler));
    } else if (scripted) {
      // A scripted reply bypasses answer(), so neither the handler nor the Idempotency-Key store
      // sees the request. A resend under the same key is then handled as a first one.
      Reply reply = scripted->reply ? std::move(*scripted->reply) : answer(request, handler);
      deliver(message, std::move(reply), *scripted);
    } else if (socketHandler) {
      beginUpgrade(message, std::move(request), std::move(socketHandler));
    } else {
      applyReply(message, answer(request, handler));
    }
  }

  void hold(SoupServerMessage* message, Request request, std::shared_ptr<const Handler> handler,
            const ScriptedReply& script) {
    // Without the pause libsoup would send a reply as soon as the request callback returns. The
    // retained reference keeps the message alive while it waits.
    soup_server_message_pause(message);
    auto held = std::make_unique<HeldRequest>();
    held->message = GObjectPtr<SoupServerMessage>::retain(message);
    held->request = std::move(request);
    held->handler = std::move(handler);
    held->releaseMethod = script.releaseMethod;
    held->releasePath = script.releasePath;
    held->disconnectedSignal = SignalConnection::connect(
        message, "disconnected", G_CALLBACK(&Impl::onHeldDisconnected), held.get());
    heldRequests_.push_back(std::move(held));
  }

  static void onHeldDisconnected(SoupServerMessage*, gpointer held) {
    // Only sets a flag. The entry stays in its list and is dropped when its releasing request
    // finishes.
    static_cast<HeldRequest*>(held)->disconnected = true;
  }

  // The requests held for this one go once its reply has been sent whole, so
  // the client has it before theirs.
  void releaseHeldBy(SoupServerMessage* message, const std::string& method, const std::string& path,
                     const std::string& pattern) {
    bool any = false;
    // Several held requests can wait for the same message, and each binds to the first match after
    // it. The release path may be the concrete path or the pattern of the route that was found.
    for (auto& held : heldRequests_) {
      if (held->releasing || held->releaseMethod != method ||
          (held->releasePath != path && held->releasePath != pattern))
        continue;
      held->releasing = GObjectPtr<SoupServerMessage>::retain(message);
      any = true;
    }
    if (!any) return;
    // One signal connection serves all requests bound to this message. It owns the HeldRelease,
    // which is deleted when the connection ends.
    auto* release = new HeldRelease{this, GObjectPtr<SoupServerMessage>::retain(message)};
    g_signal_connect_data(
        message, "finished", G_CALLBACK(&Impl::onReleaseFinished), release,
        [](gpointer data, GClosure*) { delete static_cast<HeldRelease*>(data); },
        static_cast<GConnectFlags>(0));
  }

  static void onReleaseFinished(SoupServerMessage* message, gpointer data) {
    auto* release = static_cast<HeldRelease*>(data);
    Impl* owner = release->owner;
    // The due requests leave the shared list before any handler runs, and they keep the order in
    // which they arrived.
    std::vector<std::unique_ptr<HeldRequest>> due;
    for (auto it = owner->heldRequests_.begin(); it != owner->heldRequests_.end();) {
      if ((*it)->releasing.get() == message) {
        due.push_back(std::move(*it));
        it = owner->heldRequests_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& held : due) {
      held->disconnectedSignal.reset();
      // The client went away while waiting, so the handler is not called and its write is never
      // applied.
      if (held->disconnected) continue;
      // Answered only now, so the handler and the replay store see the state the releasing request
      // left behind.
      applyReply(held->message.get(), owner->answer(held->request, held->handler));
      soup_server_message_unpause(held->message.get());
    }
  }

  // Caller holds mutex_.
  std::optional<ScriptedReply> takeScript(const std::string& method, const std::string& path) {
    // Looks for exactly this key, and takes the front entry out so that it is used once. A used-up
    // queue stays in the map and counts as no script.
    auto found = scripts_.find({method, path});
    if (found == scripts_.end() || found->second.empty()) return std::nullopt;
    ScriptedReply next = std::move(found->second.front());
    found->second.pop_front();
    return next;
  }

  // Caller holds mutex_.
  std::string nextRequestID() {
    // 36 characters and the terminating zero. The ids count up in hexadecimal from
    // ...000000000001, the 26th ending in 1a, so a run that makes the same errors in the same
    // order sees the same ids.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012" PRIx64, ++issuedRequestIDs_);
    return text;
  }

  // Takes the mutex itself, so it must not be called with the lock held. Code already under the
  // lock builds the error with nextRequestID() directly.
  Reply errorReply(int status, std::string_view code) {
    std::lock_guard lock(mutex_);
    return Reply::error(status, code, nextRequestID());
  }

  // The route's answer: a stored reply for a repeated Idempotency-Key, else the
  // handler's (stored under the request's key when a resend must get it again).
  Reply answer(const Request& request, const std::shared_ptr<const Handler>& handler) {
    // Checked before the key, so a 404 for a missing route is not stored and a route added later
    // answers the same key.
    if (!handler) return errorReply(404, "NOT_FOUND");
    auto key = request.header("Idempotency-Key");
    std::tuple<std::string, std::string, std::string> storeKey;
    if (key) {
      // The path is the concrete one, so the same key used on "/a/1" and "/a/2" means two separate
      // requests.
      storeKey = {request.method, request.path, *key};
      std::lock_guard lock(mutex_);
      auto stored = replayStore_.find(storeKey);
      if (stored != replayStore_.end()) {
        // The same key with the same body repeats the first reply without calling the handler. A
        // different body under that key is refused with 409, and the stored reply stays as it was.
        if (sameBody(stored->second, request.body)) return stored->second.reply;
        return Reply::error(409, "IDEMPOTENCY_CONFLICT", nextRequestID());
      }
    }
    Reply reply;
    try {
      // Runs without the lock, so the handler may use the double's own methods.
      reply = (*handler)(request);
    } catch (const std::exception& error) {
      g_printerr("service double: handler for %s %s threw: %s\n", request.method.c_str(),
                 request.path.c_str(), error.what());
      // Returned directly and not stored, so a resend under the same key calls the handler again.
      return errorReply(500, "INTERNAL_ERROR");
    }
    if (key && repeatsUnderTheSameKey(reply)) {
      std::lock_guard lock(mutex_);
      // try_emplace leaves an existing entry alone, so the first reply stored under a key is the
      // one that stays.
      replayStore_.try_emplace(storeKey, storedReply(request.body, reply));
    }
    return reply;
  }

  // Whether a resend under the same key must get this reply again: a success,
  // and a refusal no resend can overcome. The refusals a client resends under
  // the same key once something changed (a renewed lease, a concurrent
  // change settled, a refreshed token, a busy or failing service) are judged
  // anew; kept, they would refuse that resend for good.
  static bool repeatsUnderTheSameKey(const Reply& reply) {
    const int status = reply.status;
    if (status == 401 || status == 408 || status == 429 || status >= 500) return false;
    if (status == 409) {
      const std::optional<std::string> code = errorCode(reply);
      // An empty optional differs from both texts, so a 409 without a readable code is stored like
      // any other final refusal.
      return code != "CAPTURE_GENERATION_CONFLICT" && code != "CONCURRENT_CHANGE";
    }
    return true;
  }

  void deliver(SoupServerMessage* message, Reply reply, const ScriptedReply& script) {
    // The one case that needs no timer. Complete with a delay, and the other transports even
    // without one, go through PendingReply.
    if (script.transport == ScriptedReply::Transport::Complete && script.delay.count() <= 0) {
      applyReply(message, reply);
      return;
    }
    // Even without a delay the connection is taken over from a timer, not from
    // inside libsoup's request callback.
    soup_server_message_pause(message);
    auto pending = std::make_unique<PendingReply>();
    pending->owner = this;
    pending->message = GObjectPtr<SoupServerMessage>::retain(message);
    pending->reply = std::move(reply);
    pending->script = script;
    // The reply to send is in pending->reply, whether scripted or from the handler, so the
    // script's own copy is not needed any more.
    pending->script.reply.reset();
    pending->disconnectedSignal = SignalConnection::connect(
        message, "disconnected", G_CALLBACK(&Impl::onPendingDisconnected), pending.get());
    auto milliseconds = std::max<std::int64_t>(0, script.delay.count());
    pending->timer = g_timeout_source_new(static_cast<guint>(milliseconds));
    // No destroy function, as pending_ owns the object and not the source. The pointer stays the
    // same when the unique_ptr moves into the list below.
    g_source_set_callback(pending->timer, &Impl::onPendingDue, pending.get(), nullptr);
    g_source_attach(pending->timer, context_);
    pending_.push_back(std::move(pending));
  }

  static void onPendingDisconnected(SoupServerMessage*, gpointer pending) {
    // Only notes the loss. The timer still fires, and finishPending then frees the entry without
    // touching the connection.
    static_cast<PendingReply*>(pending)->disconnected = true;
  }

  static gboolean onPendingDue(gpointer data) {
    auto* raw = static_cast<PendingReply*>(data);
    raw->owner->finishPending(raw);
    return G_SOURCE_REMOVE;
  }

  // Runs once for each entry, from its timer. The search finds the entry, because taking one out
  // of the list goes together with destroying its timer.
  void finishPending(PendingReply* raw) {
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [raw](const auto& pending) { return pending.get() == raw; });
    // Moved out of the list first, so the entry stays alive through the rest of the function and
    // is freed at its end, on the early return as well.
    std::unique_ptr<PendingReply> pending = std::move(*found);
    pending_.erase(found);
    pending->cancel();
    if (pending->disconnected) return;
    SoupServerMessage* message = pending->message.get();
    switch (pending->script.transport) {
      case ScriptedReply::Transport::Complete:
        applyReply(message, pending->reply);
        // Resumes the message paused in deliver(), and libsoup then sends what applyReply has set.
        soup_server_message_unpause(message);
        break;
      case ScriptedReply::Transport::DropConnection:
        if (auto stream =
                GObjectPtr<GIOStream>::adopt(soup_server_message_steal_connection(message)))
          g_io_stream_close(stream.get(), nullptr, nullptr);
        break;
      default:
        // From here the connection belongs to the sequence, and libsoup sends nothing more on it.
        // Without a stream there is nothing left to write to.
        if (GIOStream* stream = soup_server_message_steal_connection(message)) {
          // Finished sequences are let go here, never from inside their own callbacks.
          std::erase_if(sequences_, [](const auto& sequence) { return sequence->finished(); });
          auto sequence =
              std::make_shared<RawSequence>(GObjectPtr<GIOStream>::adopt(stream),
                                            rawSteps(pending->reply, pending->script), context_);
          sequences_.push_back(sequence);
          sequence->start();
        }
        break;
    }
  }

  void beginUpgrade(SoupServerMessage* message, Request request,
                    std::shared_ptr<const WebSocketHandler> handler,
                    std::chrono::milliseconds hold = {}) {
    GObjectListPtr extensions;
    // No extensions offered: frames stay plain, which keeps sizes predictable.
    // A malformed handshake is answered (400/403) by libsoup itself.
    if (!soup_websocket_server_process_handshake(message, nullptr, nullptr, nullptr,
                                                 extensions.out())) {
      return;
    }
    auto* upgrade = new PendingUpgrade{this, std::move(request), std::move(handler), hold};
    g_signal_connect_data(
        message, "wrote-informational", G_CALLBACK(&Impl::onUpgradeWritten), upgrade,
        [](gpointer data, GClosure*) { delete static_cast<PendingUpgrade*>(data); },
        static_cast<GConnectFlags>(0));
  }

  static void onUpgradeWritten(SoupServerMessage* message, gpointer data) {
    auto* upgrade = static_cast<PendingUpgrade*>(data);
    upgrade->owner->completeUpgrade(message, *upgrade);
  }

  void completeUpgrade(SoupServerMessage* message, const PendingUpgrade& upgrade) {
    // The signal is emitted for other informational replies too, such as 100 Continue, and only a
    // written 101 means the connection can be taken.
    if (soup_server_message_get_status(message) != SOUP_STATUS_SWITCHING_PROTOCOLS) return;
    // The URI and the Origin header are still read from the message after its connection is
    // stolen, so it must stay alive until this function returns.
    auto keepAlive = GObjectPtr<SoupServerMessage>::retain(message);
    // Copies first: `upgrade` belongs to this signal connection, which ends
    // with the message once its connection is stolen.
    Request request = upgrade.request;
    auto handler = upgrade.handler;
    const std::chrono::milliseconds hold = upgrade.hold;
    auto stream = GObjectPtr<GIOStream>::adopt(soup_server_message_steal_connection(message));
    if (!stream) return;
    const char* origin =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
    if (hold.count() > 0) {
      auto held = std::make_unique<HeldUpgrade>();
      held->owner = this;
      held->stream = std::move(stream);
      // The message is not kept during the stall, so the URI gets its own reference and the origin
      // its own copy.
      held->uri = GUriPtr::adopt(g_uri_ref(soup_server_message_get_uri(message)));
      held->origin = origin ? origin : "";
      held->request = std::move(request);
      held->handler = std::move(handler);
      held->timer = g_timeout_source_new(static_cast<guint>(hold.count()));
      g_source_set_callback(held->timer, &Impl::onHeldDue, held.get(), nullptr);
      g_source_attach(held->timer, context_);
      held_.push_back(std::move(held));
      return;
    }
    adoptConnection(stream.get(), soup_server_message_get_uri(message), origin, std::move(request),
                    handler);
  }

  static gboolean onHeldDue(gpointer data) {
    auto* raw = static_cast<HeldUpgrade*>(data);
    Impl* owner = raw->owner;
    auto found = std::find_if(owner->held_.begin(), owner->held_.end(),
                              [raw](const auto& held) { return held.get() == raw; });
    // Taken off the list before the handler runs, while the local pointer keeps the stream, the
    // URI and the request alive through the call below.
    std::unique_ptr<HeldUpgrade> held = std::move(*found);
    owner->held_.erase(found);
    // The source is finishing this dispatch; it is let go, not destroyed.
    g_source_unref(std::exchange(held->timer, nullptr));
    owner->adoptConnection(held->stream.get(), held->uri.get(),
                           held->origin.empty() ? nullptr : held->origin.c_str(),
                           std::move(held->request), held->handler);
    return G_SOURCE_REMOVE;
  }

  // The last stage of both upgrade paths, immediate and stalled: wraps the stream as the server
  // side of a WebSocket and hands it to the route's handler.
  void adoptConnection(GIOStream* stream, GUri* uri, const char* origin, Request request,
                       const std::shared_ptr<const WebSocketHandler>& handler) {
    SoupWebsocketConnection* connection = soup_websocket_connection_new(
        stream, uri, SOUP_WEBSOCKET_CONNECTION_SERVER, origin, nullptr, nullptr);
    soup_websocket_connection_set_max_incoming_payload_size(connection,
                                                            kMaximumIncomingWebSocketPayload);
    auto socket = std::make_shared<WebSocketConnection>(connection, std::move(request));
    // Closed sockets are let go here, never from inside their own signals.
    std::erase_if(sockets_, [](const auto& existing) { return !existing->isOpen(); });
    // Kept before the handler runs, so the double holds the socket even if the handler does not,
    // and closes it when the double goes.
    sockets_.push_back(socket);
    try {
      (*handler)(socket);
    } catch (const std::exception& error) {
      g_printerr("service double: WebSocket handler threw: %s\n", error.what());
      // The exception stops here, as the callers are C callbacks it must not pass through. The
      // client sees the close code for a server error.
      socket->close(SOUP_WEBSOCKET_CLOSE_SERVER_ERROR);
    }
  }

  GMainContext* context_;
  GObjectPtr<SoupServer> server_;
  std::uint16_t port_ = 0;
  bool secure_ = false;

  // Guards the members from routes_ to issuedRequestIDs_, which tests may use from their own
  // thread while requests are served.
  mutable std::mutex mutex_;
  std::vector<RouteEntry<Handler>> routes_;
  std::vector<RouteEntry<WebSocketHandler>> socketRoutes_;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> scripts_;
  std::vector<RecordedRequest> recorded_;
  bool keepBinaryBodies_ = true;
  // Keyed by method, concrete path and Idempotency-Key. Entries are not removed while the double
  // lives, so clearRequests() does not make a key fresh again.
  std::map<std::tuple<std::string, std::string, std::string>, StoredReply> replayStore_;
  std::uint64_t issuedRequestIDs_ = 0;

  // Serving thread only.
  std::list<std::unique_ptr<PendingReply>> pending_;
  std::vector<std::shared_ptr<RawSequence>> sequences_;
  std::vector<std::shared_ptr<WebSocketConnection>> sockets_;
  // Stalled upgrades, each owning its stream and its timer. A list of pointers, so the address
  // given to the timer stays valid while other entries come and go.
  std::list<std::unique_ptr<HeldUpgrade>> held_;
  std::list<std::unique_ptr<HeldRequest>> heldRequests_;
};

ServiceDouble::ServiceDouble(_GMainContext* context) : impl_(std::make_unique<Impl>(context)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
ServiceDouble::~ServiceDouble() = default;

void ServiceDouble::listen(std::uint16_t port, const std::optional<TLSFiles>& tls) {
  impl_->listen(port, tls);
}

std::uint16_t ServiceDouble::port() const {
  return impl_->port();
}

std::string ServiceDouble::baseURL() const {
  return std::string(impl_->secure() ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port());
}

void ServiceDouble::route(std::string method, std::string path, Handler handler) {
  impl_->route(std::move(method), std::move(path), std::move(handler));
}

ServiceDouble::Handler ServiceDouble::routeHandler(const std::string& method,
                                                   const std::string& path) const {
  return impl_->routeHandler(method, path);
}

void ServiceDouble::webSocket(std::string path, WebSocketHandler handler) {
  impl_->webSocket(std::move(path), std::move(handler));
}

void ServiceDouble::script(std::string method, std::string path, ScriptedReply reply) {
  impl_->script(std::move(method), std::move(path), std::move(reply));
}

// A copy taken under the lock, so the caller can walk it while further requests are being
// recorded.
std::vector<RecordedRequest> ServiceDouble::requests() const {
  return impl_->requests();
}

// Affects requests that arrive afterwards, while those already recorded keep what they have.
// Handlers still receive the full body either way.
void ServiceDouble::keepBinaryBodies(bool keep) {
  impl_->keepBinaryBodies(keep);
}

void ServiceDouble::clearRequests() {
  impl_->clearRequests();
}

}  // namespace norvale::servicedouble
