#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "service-double/Reply.h"

namespace norvale::servicedouble {

// One entry of a route's script: how the double answers the next request for
// that method and path instead of (or around) the route's handler. A plain
// value; each entry is used once, in the order it was scripted.
struct ScriptedReply {
  enum class Transport {
    // Send the reply normally.
    Complete,
    // Close the connection without sending anything.
    DropConnection,
    // Send the status line, the headers with a Content-Length `missingBytes`
    // larger than the body, the body, and close the connection.
    TruncatedBody,
    // Send the head with "Transfer-Encoding: chunked" and the body as one
    // chunk, then close the connection without the last (empty) chunk.
    UnterminatedChunkedBody,
    // Send the head with the body's Content-Length, then the body one byte
    // every `interval`, then close the connection.
    DrippingBody,
    // Send `informationalCount` replies "102 Processing", one every
    // `interval`, then the reply, then close the connection.
    InformationalFirst,
    // WebSocket routes only: the upgrade is accepted (101), then the
    // connection is neither read nor written for `delay`, so a ping goes
    // unanswered meanwhile; after that the route's handler gets it as usual.
    StalledUpgrade,
    // The request waits, unanswered, until the double has answered a request
    // for (`releaseMethod`, `releasePath`) that arrived after it; then the
    // route's handler answers it as it would without a script.
    HeldUntilAnswered,
  };

  // The reply to send. Absent: the route's handler answers as it would without
  // a script (through the idempotency store, so a write is applied and kept),
  // and only the transport, delay and truncation come from the script.
  std::optional<Reply> reply;
  Transport transport = Transport::Complete;
  // Wait this long before answering; the double's loop keeps serving meanwhile.
  std::chrono::milliseconds delay{0};
  // TruncatedBody only: how many bytes the announced length exceeds the body.
  std::size_t missingBytes = 1;
  // DrippingBody and InformationalFirst: the pause between what they send.
  std::chrono::milliseconds interval{0};
  // InformationalFirst only.
  std::size_t informationalCount = 0;
  // HeldUntilAnswered only: the request whose answer lets this one go; the
  // path is a concrete path or a route pattern, as for script().
  std::string releaseMethod{};
  std::string releasePath{};

  // This reply instead of the handler's.
  static ScriptedReply respond(Reply reply, std::chrono::milliseconds delay = {});
  // The handler answers (at once) and its reply is sent after `delay`.
  static ScriptedReply delayHandler(std::chrono::milliseconds delay);
  // The handler is not called; the connection is closed without a reply.
  static ScriptedReply dropConnection(std::chrono::milliseconds delay = {});
  // The handler is called (the write is applied and its reply kept for an
  // idempotent repeat) but the reply is lost: the connection is closed.
  static ScriptedReply dropAfterHandling(std::chrono::milliseconds delay = {});
  // This reply with a Content-Length `missingBytes` larger than its body, then
  // the connection is closed.
  static ScriptedReply truncatedBody(Reply reply, std::size_t missingBytes = 1);
  // This reply chunked, cut before its last chunk.
  static ScriptedReply unterminatedChunkedBody(Reply reply);
  // This reply with its body sent one byte every `interval`.
  static ScriptedReply drippingBody(Reply reply, std::chrono::milliseconds interval);
  // `count` informational replies, one every `interval`, before this reply.
  static ScriptedReply informationalFirst(Reply reply, std::size_t count,
                                          std::chrono::milliseconds interval);
  // The request held until a later request for (method, path) has been
  // answered, then handed to its route's handler (and idempotency store):
  // a request that loses a race with that one, as it can on the network.
  static ScriptedReply holdUntilAnswered(std::string method, std::string path);
  // An accepted WebSocket upgrade that stalls for `hold` before its handler runs.
  static ScriptedReply stallUpgrade(std::chrono::milliseconds hold);
};

}  // namespace norvale::servicedouble
