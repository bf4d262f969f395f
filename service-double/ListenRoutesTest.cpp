/*
 * Drives the listen socket with a real libsoup WebSocket client, both ends on one test loop. The
 * fixture runs two doubles: the service hands out a speech token through a capture session, and
 * the listener accepts that token because both share the same DirectSttStore. Tests open a
 * ListenClient, send audio or control messages, run the loop until the expected messages or the
 * close arrive, and then compare them with what ListenStore recorded.
 */
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/DirectSttRoutes.h"
#include "service-double/ListenRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble {
namespace {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;
using testing::TestLoop;

constexpr const char* kListenUser = "00000000-0000-4000-8000-00000000a301";
constexpr const char* kListenWorkspace = "00000000-0000-4000-8000-00000000b301";
constexpr const char* kListenDevice = "00000000-0000-4000-8000-00000000d301";
// Written out separately from the listener's own constant, which is private to its source file; a
// change to one needs the same change to the other, or connections meant to succeed are closed
// with 1008.
constexpr const char* kListenQuery =
    "model=nova-3&language=multi&language_hint=ja&language_hint=en&encoding=linear16"
    "&sample_rate=24000&channels=1&interim_results=true&punctuate=true&smart_format=true"
    "&diarize_model=v1&mip_opt_out=true";

// A provider client: a libsoup WebSocket on the test loop, collecting what
// arrives.
struct ListenClient {
  // Finishes the asynchronous handshake. It sets settled on failure as well, so that a waiting
  // test stops at once and finds a null connection instead of running into the loop's limit.
  static void onConnected(GObject* session, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<ListenClient*>(data);
    GErrorPtr error;
    self->connection = GObjectPtr<SoupWebsocketConnection>::adopt(
        soup_session_websocket_connect_finish(SOUP_SESSION(session), result, error.out()));
    if (!error) {
      // The oversize fault sends 262145 bytes, more than libsoup accepts by default; without the
      // higher limit the client would close the connection and the message would not reach
      // onMessage.
      soup_websocket_connection_set_max_incoming_payload_size(self->connection.get(),
                                                              4 * 1024 * 1024);
      // Connected before control returns to the main loop, so a message or close that follows the
      // handshake directly is not missed. The handlers get a plain pointer to this client, which
      // therefore must not move while connected.
      self->signals.push_back(SignalConnection::connect(self->connection.get(), "message",
                                                        G_CALLBACK(onMessage), self));
      self->signals.push_back(
          SignalConnection::connect(self->connection.get(), "closed", G_CALLBACK(onClosed), self));
    }
    self->settled = true;
  }
  static void onMessage(SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // GLib may give a null pointer for empty data, which std::string must not be given even with
    // size 0. Passing the size keeps zero bytes inside the payload.
    static_cast<ListenClient*>(data)->messages.emplace_back(text ? text : "", size);
  }
  static void onClosed(SoupWebsocketConnection*, gpointer data) {
    static_cast<ListenClient*>(data)->closed = true;
  }
  void send(SoupWebsocketDataType type, const std::string& data) {
    // g_bytes_new copies the data and the send does not take over this reference, so it is
    // released here.
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    soup_websocket_connection_send_message(connection.get(), type, bytes);
    g_bytes_unref(bytes);
  }
  // Shortens each message to its "type", or "?" for an object without one. Text that is no JSON
  // object becomes "oversize", which is how the fault's run of spaces shows up.
  std::vector<std::string> types() const {
    std::vector<std::string> result;
    for (const std::string& message : messages) {
      const json parsed = json::parse(message, nullptr, false);
      result.push_back(parsed.is_object() ? parsed.value("type", "?") : "oversize");
    }
    return result;
  }
  // Meaningful only after closed is true; a connection that ended without a close frame gives 0.
  std::uint16_t closeCode() const {
    return soup_websocket_connection_get_close_code(connection.get());
  }

  GObjectPtr<SoupWebsocketConnection> connection;
  // Declared after connection and so destroyed before it, while the object the signals belong to
  // is still held.
  std::vector<SignalConnection> signals;
  bool settled = false;
  bool closed = false;
  std::vector<std::string> messages;
};

class ListenRoutesTest : public ::testing::Test {
 protected:
  // The order matters: both doubles listen before a URL is built from them, and each store is
  // passed to the installers after it. The two posts then follow the client's own path, first a
  // capture session for the meeting and then a speech token for that session.
  void SetUp() override {
    service.listen();
    listener.listen();
    accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kListenUser);
    meetings = installMeetingRoutes(service, accounts);
    captures = installCaptureRoutes(service, accounts, meetings);
    direct = installDirectSttRoutes(service, accounts, captures);
    listen = installListenRoutes(listener, direct);
    captures->setDirectSttAvailability(true, true);
    const std::string meeting = meetings->addMeeting(kListenWorkspace, kListenUser, "定例");
    const std::string sid = json::parse(post("/v1/meetings/" + meeting + "/capture-sessions",
                                             {{"expected_meeting_version", 1},
                                              {"device_id", kListenDevice},
                                              {"client_mono_origin_ns", "1"},
                                              {"sources", {"MIC"}}})
                                            .body)
                                .at("id");
    // This is the token the listener checks; the literal "token" in post() is the user's access
    // token for the service and would be refused there.
    token =
        json::parse(
            post("/v1/capture-sessions/" + sid + "/direct-stt", {{"capture_generation", 1}}).body)
            .at("access_token");
  }

  ClientReply post(const std::string& path, const json& body) {
    ClientRequest request{"POST", service.baseURL() + path, {}, body.dump()};
    request.headers.emplace_back("Authorization", "Bearer token");
    return client.send(request);
  }

  // Starts the handshake and runs the loop until it settles. A refused client passes both
  // assertions too, because the listener completes the upgrade and then refuses with a close
  // frame.
  void connect(ListenClient& socket, const std::string& query, const std::string& bearer) {
    const std::string url =
        "ws://127.0.0.1:" + std::to_string(listener.port()) + "/v1/listen?" + query;
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Authorization",
                                 ("Bearer " + bearer).c_str());
    soup_session_websocket_connect_async(client.session(), message.get(), nullptr, nullptr,
                                         G_PRIORITY_DEFAULT, nullptr, &ListenClient::onConnected,
                                         &socket);
    ASSERT_TRUE(loop.runUntil([&] { return socket.settled; }));
    ASSERT_TRUE(socket.connection);
  }

  // Declared first because the doubles and the client are built from it; it is also destroyed
  // last, after everything that uses its context.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  ServiceDouble listener{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<MeetingStore> meetings;
  std::shared_ptr<CaptureStore> captures;
  std::shared_ptr<DirectSttStore> direct;
  std::shared_ptr<ListenStore> listen;
  std::string token;
};

TEST_F(ListenRoutesTest, AnswersEachSecondAndFinishesWithMetadataAndANormalClose) {
  ListenClient socket;
  connect(socket, std::string(kListenQuery) + "&keyterm=%E8%AD%B0", token);
  // 52800 bytes are 1.1 seconds: an interim and a final result for the first second at once, the
  // remaining 0.1 second after "CloseStream".
  socket.send(SOUP_WEBSOCKET_DATA_BINARY, std::string(48000 + 4800, '\0'));
  socket.send(SOUP_WEBSOCKET_DATA_TEXT, R"({"type":"KeepAlive"})");
  // "KeepAlive" gets no answer, so two messages are all that can arrive before "CloseStream".
  ASSERT_TRUE(loop.runUntil([&] { return socket.messages.size() == 2; }));
  const json interim = json::parse(socket.messages[0]);
  EXPECT_EQ(interim.at("is_final"), false);
  EXPECT_EQ(interim.at("channel").at("alternatives")[0].at("transcript"), "第1秒");
  socket.send(SOUP_WEBSOCKET_DATA_TEXT, R"({"type":"CloseStream"})");
  ASSERT_TRUE(loop.runUntil([&] { return socket.closed; }));
  EXPECT_EQ(socket.types(),
            (std::vector<std::string>{"Results", "Results", "Results", "Metadata"}));
  const json last = json::parse(socket.messages[2]);
  EXPECT_EQ(last.at("start"), 1.0);
  // 4800 / 48000 gives the double nearest to 0.1 and the JSON text preserves it, so an exact
  // comparison holds.
  EXPECT_EQ(last.at("duration"), 0.1);
  EXPECT_EQ(socket.closeCode(), 1000);
  const auto connections = listen->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].pcmBytes, 52800u);
  EXPECT_EQ(connections[0].keepAlives, 1);
}

// Each client has one thing wrong, a short query with a good token and then a good query with an
// unknown token, so either check failing on its own must lead to 1008.
TEST_F(ListenRoutesTest, RefusesAnotherQueryOrAnUnknownBearer) {
  ListenClient wrongQuery;
  connect(wrongQuery, "model=nova-3&language=ja", token);
  ListenClient wrongToken;
  connect(wrongToken, kListenQuery, "a.b.c");
  ASSERT_TRUE(loop.runUntil([&] { return wrongQuery.closed && wrongToken.closed; }));
  EXPECT_EQ(wrongQuery.closeCode(), 1008);
  EXPECT_EQ(wrongToken.closeCode(), 1008);
  for (const auto& connection : listen->connections()) EXPECT_FALSE(connection.authorised);
}

TEST_F(ListenRoutesTest, PlaysEachScriptedFinishingFault) {
  listen->scriptFaults({ListenFault::errorMessage, ListenFault::closeWithoutMetadata,
                        ListenFault::abnormalCloseCode, ListenFault::noClose,
                        ListenFault::oversizeMessage, ListenFault::droppedSocket});
  struct Expected {
    std::vector<std::string> types;
    std::optional<std::uint16_t> closeCode;
  };
  // Rows follow the order of the scripted faults, as each new connection takes the next one.
  // Without a close code the listener leaves the connection open, and the test waits for the
  // messages instead. No audio is sent, so no "Results" appear in a row.
  const Expected expected[] = {
      {{"Error"}, std::nullopt},    {{}, 1000}, {{"Metadata"}, 1011}, {{"Metadata"}, std::nullopt},
      {{"oversize"}, std::nullopt}, {{}, 0},
  };
  for (const Expected& e : expected) {
    ListenClient socket;
    connect(socket, kListenQuery, token);
    socket.send(SOUP_WEBSOCKET_DATA_TEXT, R"({"type":"CloseStream"})");
    if (e.closeCode) {
      ASSERT_TRUE(loop.runUntil([&] { return socket.closed; }));
      EXPECT_EQ(socket.closeCode(), *e.closeCode);
    } else {
      ASSERT_TRUE(loop.runUntil([&] { return socket.messages.size() == e.types.size(); }));
      EXPECT_FALSE(socket.closed);
    }
    EXPECT_EQ(socket.types(), e.types);
  }
}

}  // namespace
}  // namespace norvale::servicedouble
