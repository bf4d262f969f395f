/*
 * Plays the speech provider's side of a streaming transcription socket for tests. When a socket
 * opens, its query and bearer token are judged, the connection is recorded and the next scripted
 * fault is taken; a message handler then counts PCM bytes, answers them with made-up transcripts
 * and acts out the fault on "CloseStream". The records and the queued faults sit in one Impl
 * behind a mutex, shared by the handlers and the test's ListenStore, while the byte counts belong
 * to a single connection.
 */
#include "service-double/ListenRoutes.h"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "service-double/DirectSttRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/WebSocketConnection.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

constexpr std::string_view kFixedQuery =
    "model=nova-3&language=multi&language_hint=ja&language_hint=en&encoding=linear16"
    "&sample_rate=24000&channels=1&interim_results=true&punctuate=true&smart_format=true"
    "&diarize_model=v1&mip_opt_out=true";
// 24000 samples a second, 2 bytes each, one channel; it must agree with "sample_rate", "encoding"
// and "channels" in kFixedQuery.
constexpr std::size_t kBytesPerSecond = 48000;

// Compares the raw query, so the order and the encoding of the pairs count. After the fixed part
// comes nothing or "&keyterm=", whose value is not examined: "&keyterm=%E8%AD%B0" passes, "&foo=1"
// does not.
bool fixedQuery(const std::optional<std::string>& query) {
  if (!query || !query->starts_with(kFixedQuery)) return false;
  const std::string_view rest = std::string_view(*query).substr(kFixedQuery.size());
  return rest.empty() || rest.starts_with("&keyterm=");
}

std::string results(double start, double duration, bool final, const std::string& transcript) {
  return json{{"type", "Results"},
              {"start", start},
              {"duration", duration},
              {"is_final", final},
              {"channel",
               {{"alternatives",
                 {{{"transcript", transcript}, {"words", {{{"word", "x"}, {"speaker", 0}}}}}}}}}}
      .dump();
}

}  // namespace

class ListenStore::Impl {
 public:
  mutable std::mutex mutex;
  std::deque<ListenFault> faults;
  std::vector<Connection> connections;
};

ListenStore::ListenStore() : impl_(std::make_shared<Impl>()) {}
ListenStore::~ListenStore() = default;

void ListenStore::scriptFaults(std::vector<ListenFault> faults) {
  std::lock_guard lock(impl_->mutex);
  // Appends, so a second call extends the queue and leaves faults not yet taken in place.
  impl_->faults.insert(impl_->faults.end(), faults.begin(), faults.end());
}

std::vector<ListenStore::Connection> ListenStore::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::shared_ptr<ListenStore> installListenRoutes(ServiceDouble& listener,
                                                 std::shared_ptr<DirectSttStore> grants) {
  auto store = std::make_shared<ListenStore>();
  // The handlers hold the Impl and not the ListenStore, so the records outlive a store that the
  // test has let go.
  std::shared_ptr<ListenStore::Impl> impl = store->impl_;
  listener.webSocket("/v1/listen", [impl, grants](std::shared_ptr<WebSocketConnection> socket) {
    const Request& request = socket->request();
    const std::optional<std::string> authorization = request.header("Authorization");
    const bool authorised = fixedQuery(request.rawQuery) && authorization &&
                            authorization->starts_with("Bearer ") &&
                            grants->issuedToken(authorization->substr(7));
    std::size_t index = 0;
    ListenFault fault = ListenFault::none;
    {
      std::lock_guard lock(impl->mutex);
      // Records are appended and not removed, so the index stays valid for the connection's life;
      // a reference would dangle once the vector grows.
      index = impl->connections.size();
      impl->connections.push_back({authorised, 0, 0, false});
      // A refused connection is recorded too but takes no fault, so the script stays lined up with
      // the authorised ones.
      if (authorised && !impl->faults.empty()) {
        fault = impl->faults.front();
        impl->faults.pop_front();
      }
    }
    if (!authorised) {
      socket->close(1008);
      return;
    }
    WebSocketConnection* raw = socket.get();
    // Bytes received and the whole seconds already answered.
    auto received = std::make_shared<std::size_t>(0);
    auto answered = std::make_shared<std::size_t>(0);
    // The handler takes the raw pointer because a shared one, kept inside the socket's own
    // handler, would keep the socket alive for good.
    socket->setOnMessage([impl, raw, index, fault, received, answered](
                             WebSocketConnection::DataType type, const std::string& data) {
      if (type == WebSocketConnection::DataType::Binary) {
        *received += data.size();
        {
          std::lock_guard lock(impl->mutex);
          impl->connections[index].pcmBytes = *received;
        }
        // 52800 bytes answer one second, since 48000 fits and 96000 does not; the other 4800 wait
        // for more audio or "CloseStream".
        while ((*answered + 1) * kBytesPerSecond <= *received) {
          const std::string text = "第" + std::to_string(*answered + 1) + "秒";
          raw->sendText(results(static_cast<double>(*answered), 1.0, false, text));
          raw->sendText(results(static_cast<double>(*answered), 1.0, true, text));
          ++*answered;
        }
        return;
      }
      // With exceptions off, malformed text gives a discarded value, which is no object, so it
      // ends up ignored like an unknown type.
      const json message = json::parse(data, nullptr, false);
      const std::string kind =
          message.is_object() && message.contains("type") && message["type"].is_string()
              ? message["type"].get<std::string>()
              : std::string();
      if (kind == "KeepAlive") {
        std::lock_guard lock(impl->mutex);
        impl->connections[index].keepAlives += 1;
        return;
      }
      if (kind != "CloseStream") return;
      {
        std::lock_guard lock(impl->mutex);
        impl->connections[index].closeStreamReceived = true;
      }
      // Must come before the partial second is answered, because this fault sends nothing at all.
      if (fault == ListenFault::droppedSocket) {
        raw->drop();
        return;
      }
      // Continuing with 52800 bytes: 4800 are left, sent as a final result with start 1.0 and
      // duration 0.1. Audio of whole seconds leaves 0 and sends nothing here.
      const std::size_t rest = *received - *answered * kBytesPerSecond;
      if (rest > 0) {
        const std::string text = "第" + std::to_string(*answered + 1) + "秒";
        raw->sendText(results(static_cast<double>(*answered),
                              static_cast<double>(rest) / kBytesPerSecond, true, text));
      }
      switch (fault) {
        case ListenFault::none:
          raw->sendText(R"({"type":"Metadata"})");
          raw->close(1000);
          break;
        case ListenFault::errorMessage:
          raw->sendText(R"({"type":"Error"})");
          break;
        case ListenFault::closeWithoutMetadata:
          raw->close(1000);
          break;
        case ListenFault::abnormalCloseCode:
          raw->sendText(R"({"type":"Metadata"})");
          raw->close(1011);
          break;
        case ListenFault::noClose:
          raw->sendText(R"({"type":"Metadata"})");
          break;
        case ListenFault::oversizeMessage:
          raw->sendText(std::string(262145, ' '));
          break;
        case ListenFault::droppedSocket:
          break;
      }
    });
  });
  return store;
}

}  // namespace norvale::servicedouble
