/*
 * Wraps a libsoup WebSocket connection, turning its signals into C++ callbacks and offering ways
 * to send, close or cut it off. libsoup calls the static handlers with the wrapper as user data,
 * and they pass messages and the close code on to the stored callbacks. Sending and closing do
 * nothing once the connection is no longer open.
 */
#include "service-double/WebSocketConnection.h"

#include <libsoup/soup.h>

#include <utility>

#include "platform/glib/GObjectPtr.h"

namespace norvale::servicedouble {

// Takes over the caller's reference to the connection, which the destructor gives up.
WebSocketConnection::WebSocketConnection(SoupWebsocketConnection* connection,
                                         Request upgradeRequest)
    : connection_(connection), request_(std::move(upgradeRequest)) {
  messageSignal_ =
      SignalConnection::connect(connection_, "message", G_CALLBACK(handleMessage), this);
  closedSignal_ = SignalConnection::connect(connection_, "closed", G_CALLBACK(handleClosed), this);
}

WebSocketConnection::~WebSocketConnection() {
  // The signals go first: the connection may outlive this object if someone else holds a
  // reference, and would then call handlers with a dangling pointer.
  messageSignal_.reset();
  closedSignal_.reset();
  // The reference the constructor took over.
  GObjectPtr<SoupWebsocketConnection>::adopt(connection_).reset();
}

bool WebSocketConnection::isOpen() const {
  return soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN;
}

bool WebSocketConnection::sendText(std::string_view text) {
  return send(SOUP_WEBSOCKET_DATA_TEXT, text);
}

bool WebSocketConnection::sendBinary(std::string_view bytes) {
  return send(SOUP_WEBSOCKET_DATA_BINARY, bytes);
}

bool WebSocketConnection::send(int type, std::string_view data) {
  if (!isOpen()) return false;
  // g_bytes_new() copies the data, so the caller's view need not outlive this call.
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  soup_websocket_connection_send_message(connection_, static_cast<SoupWebsocketDataType>(type),
                                         bytes);
  g_bytes_unref(bytes);
  return true;
}

void WebSocketConnection::close(std::uint16_t code, std::string_view reason) {
  if (!isOpen()) return;
  // A view need not end in a zero byte, which the C call requires, so the reason is copied first.
  std::string reasonText(reason);
  soup_websocket_connection_close(connection_, code,
                                  reasonText.empty() ? nullptr : reasonText.c_str());
}

void WebSocketConnection::drop() {
  if (!isOpen()) return;
  GIOStream* stream = soup_websocket_connection_get_io_stream(connection_);
  if (G_IS_SOCKET_CONNECTION(stream)) {
    // Both directions end at once; libsoup then reads the end of the stream
    // and reports the connection closed, with nothing sent on it.
    g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), TRUE, TRUE,
                      nullptr);
  } else {
    g_io_stream_close(stream, nullptr, nullptr);
  }
}

void WebSocketConnection::handleMessage(SoupWebsocketConnection*, int type, void* bytes,
                                        void* self) {
  // Used again after the callback when that throws, so a message handler that throws must not have
  // destroyed this object.
  auto* connection = static_cast<WebSocketConnection*>(self);
  // A copy, so the handler may replace itself (or close the socket) while it runs.
  auto onMessage = connection->onMessage_;
  if (!onMessage) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(bytes), &size));
  // An empty message may have a null data pointer, which a string must not be built from.
  std::string copy(data ? data : "", size);
  // Exceptions must not cross into libsoup's signal emission.
  try {
    onMessage(type == SOUP_WEBSOCKET_DATA_TEXT ? DataType::Text : DataType::Binary, copy);
  } catch (const std::exception& error) {
    g_printerr("service double: WebSocket message handler threw: %s\n", error.what());
    // Does nothing if the handler had already closed the connection before it threw.
    connection->close(SOUP_WEBSOCKET_CLOSE_SERVER_ERROR);
  }
}

void WebSocketConnection::handleClosed(SoupWebsocketConnection* soupConnection, void* self) {
  auto* connection = static_cast<WebSocketConnection*>(self);
  // Both callbacks are cleared before the call, so the close is reported at most once and whatever
  // they captured is released. The wrapper is not touched after the callback has run.
  auto onClosed = std::exchange(connection->onClosed_, nullptr);
  connection->onMessage_ = nullptr;
  if (!onClosed) return;
  try {
    onClosed(soup_websocket_connection_get_close_code(soupConnection));
  } catch (const std::exception& error) {
    g_printerr("service double: WebSocket close handler threw: %s\n", error.what());
  }
}

}  // namespace norvale::servicedouble
