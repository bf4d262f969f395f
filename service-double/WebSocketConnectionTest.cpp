/*
 * Runs a libsoup WebSocket client and the service double on one TestLoop and checks what each end
 * sees of the other. connect() starts the handshake and spins the loop until onConnected has
 * settled the ClientSocket. From then on, signals append messages and set flags in that struct,
 * while the fixture's handlers echo messages or close on request and keep the server's view in
 * accepted and serverSawClose. Nothing arrives unless the loop runs, so the tests send first and
 * then wait with runUntil for a condition on that shared state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SoupTestClient.h"
#include "service-double/WebSocketConnection.h"

namespace norvale::servicedouble {
namespace {

using testing::SoupTestClient;
using testing::TestLoop;
using namespace std::chrono_literals;

// The client end: a libsoup WebSocket on the test loop, collecting what
// arrives.
struct ClientSocket {
  struct Message {
    SoupWebsocketDataType type;
    std::string data;
  };

  // Runs on success and on failure alike, and sets settled last in both cases, so a refused
  // handshake ends the wait in connect() instead of running it to its time limit. The struct's
  // address is handed to libsoup here and in the signals below, so a ClientSocket must stay in
  // place while they can fire.
  static void onConnected(GObject* session, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<ClientSocket*>(data);
    GErrorPtr error;
    self->connection = GObjectPtr<SoupWebsocketConnection>::adopt(
        soup_session_websocket_connect_finish(SOUP_SESSION(session), result, error.out()));
    if (error) {
      self->error = error->message;
    } else {
      SoupWebsocketConnection* connection = self->connection.get();
      // The client must take frames as large as the double's own limit.
      soup_websocket_connection_set_max_incoming_payload_size(connection, 4 * 1024 * 1024);
      self->signals.push_back(
          SignalConnection::connect(connection, "message", G_CALLBACK(onMessage), self));
      self->signals.push_back(
          SignalConnection::connect(connection, "closed", G_CALLBACK(onClosed), self));
    }
    self->settled = true;
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
    gsize size = 0;
    // GLib may return null for an empty payload, hence the fallback to an empty literal. The
    // explicit size keeps zero bytes inside binary messages.
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    static_cast<ClientSocket*>(data)->messages.push_back(
        {static_cast<SoupWebsocketDataType>(type), std::string(text ? text : "", size)});
  }

  static void onClosed(SoupWebsocketConnection*, gpointer data) {
    static_cast<ClientSocket*>(data)->closed = true;
  }

  // Usable only after connect() succeeded, since connection is empty before that. The send call
  // takes no ownership of the GBytes, so the reference made here is dropped here.
  void send(SoupWebsocketDataType type, const std::string& data) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    soup_websocket_connection_send_message(connection.get(), type, bytes);
    g_bytes_unref(bytes);
  }

  GObjectPtr<SoupWebsocketConnection> connection;
  // Declared after connection and therefore destroyed before it, while the socket is still
  // referenced.
  std::vector<SignalConnection> signals;  // on the connection
  bool settled = false;
  bool closed = false;
  std::optional<std::string> error;
  std::vector<Message> messages;
};

class WebSocketConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.listen();
    service.webSocket("/v1/echo/{channel}", [this](std::shared_ptr<WebSocketConnection> socket) {
      accepted.push_back(socket);
      // The handler is stored inside the connection itself. Capturing the shared_ptr would make
      // the connection own itself and never be freed; the copy in accepted keeps the raw pointer
      // valid.
      WebSocketConnection* raw = socket.get();
      socket->setOnMessage([raw](WebSocketConnection::DataType type, const std::string& data) {
        if (type == WebSocketConnection::DataType::Text && data == "close-please") {
          raw->close(4001, "asked to");
        } else if (type == WebSocketConnection::DataType::Text) {
          raw->sendText(data);
        } else {
          raw->sendBinary(data);
        }
      });
      socket->setOnClosed([this](std::uint16_t code) { serverSawClose = code; });
    });
  }

  void connect(ClientSocket& socket, const std::string& path) {
    std::string url = "ws://127.0.0.1:" + std::to_string(service.port()) + path;
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    soup_session_websocket_connect_async(client.session(), message.get(), nullptr, nullptr,
                                         G_PRIORITY_DEFAULT, nullptr, &ClientSocket::onConnected,
                                         &socket);
    ASSERT_TRUE(loop.runUntil([&] { return socket.settled; }));
  }

  // Comes first because service and client are built from it, and so it also outlives them.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::vector<std::shared_ptr<WebSocketConnection>> accepted;
  std::optional<std::uint16_t> serverSawClose;
};

TEST_F(WebSocketConnectionTest, EchoesTextAndBinaryMessagesUnchanged) {
  ClientSocket socket;
  connect(socket, "/v1/echo/c1?session=s1");
  ASSERT_FALSE(socket.error) << *socket.error;
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0]->request().path, "/v1/echo/c1");
  EXPECT_EQ(accepted[0]->request().pathParams.at("channel"), "c1");
  EXPECT_EQ(accepted[0]->request().query.at("session"), "s1");
  EXPECT_TRUE(accepted[0]->isOpen());

  const std::string text = "{\"text\":\"こんにちは\"}";
  // Larger than libsoup's default 128 KiB limit, every byte value included.
  std::string binary(600 * 1024, '\0');
  // 614400 bytes are 2400 rounds of 0 to 255, so zero bytes and bytes that are not valid UTF-8 all
  // make the trip.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i % 256);

  socket.send(SOUP_WEBSOCKET_DATA_TEXT, text);
  socket.send(SOUP_WEBSOCKET_DATA_BINARY, binary);
  // Also stops on a close: an end that finds the message too large closes the socket, and the
  // count check below then fails at once.
  ASSERT_TRUE(loop.runUntil([&] { return socket.messages.size() == 2 || socket.closed; }));
  ASSERT_EQ(socket.messages.size(), 2u);
  EXPECT_EQ(socket.messages[0].type, SOUP_WEBSOCKET_DATA_TEXT);
  EXPECT_EQ(socket.messages[0].data, text);
  EXPECT_EQ(socket.messages[1].type, SOUP_WEBSOCKET_DATA_BINARY);
  // Compared inside EXPECT_TRUE so that a failure does not print 600 KiB.
  EXPECT_TRUE(socket.messages[1].data == binary);
}

TEST_F(WebSocketConnectionTest, ReportsCloseCodesInBothDirections) {
  ClientSocket closedByServer;
  connect(closedByServer, "/v1/echo/a");
  ASSERT_FALSE(closedByServer.error);
  closedByServer.send(SOUP_WEBSOCKET_DATA_TEXT, "close-please");
  ASSERT_TRUE(loop.runUntil([&] { return closedByServer.closed; }));
  EXPECT_EQ(soup_websocket_connection_get_close_code(closedByServer.connection.get()), 4001);
  EXPECT_STREQ(soup_websocket_connection_get_close_data(closedByServer.connection.get()),
               "asked to");
  // The two ends learn of the close in separate loop steps, so the server's side gets a wait of
  // its own.
  ASSERT_TRUE(loop.runUntil([&] { return serverSawClose.has_value(); }));
  EXPECT_FALSE(accepted[0]->isOpen());
  EXPECT_FALSE(accepted[0]->sendText("too late"));

  // Without the reset, the code left by the first socket would satisfy the next wait before the
  // second close was seen.
  serverSawClose.reset();
  ClientSocket closedByClient;
  connect(closedByClient, "/v1/echo/b");
  ASSERT_FALSE(closedByClient.error);
  soup_websocket_connection_close(closedByClient.connection.get(), 4002, nullptr);
  ASSERT_TRUE(loop.runUntil([&] { return serverSawClose.has_value() && closedByClient.closed; }));
  EXPECT_EQ(*serverSawClose, 4002);
}

TEST_F(WebSocketConnectionTest, RefusesUpgradeWhereNoSocketRouteIsAndRecordsIt) {
  ClientSocket socket;
  connect(socket, "/v1/elsewhere");
  EXPECT_TRUE(socket.error);
  EXPECT_TRUE(accepted.empty());
  // The refused handshake never reached the socket handler, yet it must appear in the request
  // record with its upgrade header.
  auto recorded = service.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].path, "/v1/elsewhere");
  EXPECT_EQ(recorded[0].header("upgrade"), "websocket");
}

}  // namespace
}  // namespace norvale::servicedouble
