#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/glib/SignalConnection.h"
#include "service-double/Request.h"

struct _SoupWebsocketConnection;

namespace norvale::servicedouble {

// The server end of one WebSocket accepted by the service double. Owns its
// libsoup connection. Lives on the double's serving thread: every member is
// called there, and the callbacks run there. Incoming messages come from the
// client under test and are handed over as they are (up to 4 MiB each).
// Callbacks may call back into the connection (send, close) but must not
// expect to be called again after close() or after the peer closed.
class WebSocketConnection {
 public:
  enum class DataType { Text, Binary };
  using MessageHandler = std::function<void(DataType type, const std::string& data)>;
  using ClosedHandler = std::function<void(std::uint16_t code)>;

  // Made by ServiceDouble: takes over one reference to `connection`.
  WebSocketConnection(_SoupWebsocketConnection* connection, Request upgradeRequest);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // The HTTP request that opened the socket (path, query, headers).
  const Request& request() const { return request_; }

  void setOnMessage(MessageHandler handler) { onMessage_ = std::move(handler); }
  // Called once when the closing handshake ends or the connection is lost,
  // with the close code the peer sent (0 when none).
  void setOnClosed(ClosedHandler handler) { onClosed_ = std::move(handler); }

  // Queue a message; false (nothing sent) when the socket is no longer open.
  // Text must be valid UTF-8: the client closes the socket otherwise.
  bool sendText(std::string_view text);
  bool sendBinary(std::string_view bytes);

  // Start the closing handshake; does nothing unless the socket is open.
  void close(std::uint16_t code = 1000, std::string_view reason = {});
  // End the connection without a close frame, as a lost network would: the
  // client sees the connection end with no close code. Does nothing unless
  // the socket is open.
  void drop();

  bool isOpen() const;

 private:
  static void handleMessage(_SoupWebsocketConnection* connection, int type, void* bytes,
                            void* self);
  static void handleClosed(_SoupWebsocketConnection* connection, void* self);

  bool send(int type, std::string_view data);

  _SoupWebsocketConnection* connection_;
  Request request_;
  SignalConnection messageSignal_;
  SignalConnection closedSignal_;
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
};

}  // namespace norvale::servicedouble
