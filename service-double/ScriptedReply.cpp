/*
 * Builds the entries of a route's script. Each factory starts from a default ScriptedReply and
 * sets the fields its transport reads. Filling `reply` puts that reply in place of the handler's,
 * while leaving it absent lets the handler answer and changes just how or when the answer travels.
 * Nothing is sent or timed here, as the double reads the fields once a matching request arrives.
 */
#include "service-double/ScriptedReply.h"

#include <utility>

namespace norvale::servicedouble {

ScriptedReply ScriptedReply::respond(Reply reply, std::chrono::milliseconds delay) {
  ScriptedReply scripted;
  scripted.reply = std::move(reply);
  scripted.delay = delay;
  return scripted;
}

ScriptedReply ScriptedReply::delayHandler(std::chrono::milliseconds delay) {
  ScriptedReply scripted;
  scripted.delay = delay;
  return scripted;
}

ScriptedReply ScriptedReply::dropConnection(std::chrono::milliseconds delay) {
  // An empty reply stands in for the handler's, so the handler is not called.
  ScriptedReply scripted;
  scripted.reply = Reply{};
  scripted.transport = Transport::DropConnection;
  scripted.delay = delay;
  return scripted;
}

ScriptedReply ScriptedReply::dropAfterHandling(std::chrono::milliseconds delay) {
  ScriptedReply scripted;
  // `reply` stays absent, which is the whole difference from dropConnection: the double computes
  // the handler's answer first and closes the connection afterwards.
  scripted.transport = Transport::DropConnection;
  scripted.delay = delay;
  return scripted;
}

ScriptedReply ScriptedReply::truncatedBody(Reply reply, std::size_t missingBytes) {
  ScriptedReply scripted;
  scripted.reply = std::move(reply);
  scripted.transport = Transport::TruncatedBody;
  scripted.missingBytes = missingBytes;
  return scripted;
}

ScriptedReply ScriptedReply::unterminatedChunkedBody(Reply reply) {
  ScriptedReply scripted;
  scripted.reply = std::move(reply);
  scripted.transport = Transport::UnterminatedChunkedBody;
  return scripted;
}

ScriptedReply ScriptedReply::drippingBody(Reply reply, std::chrono::milliseconds interval) {
  ScriptedReply scripted;
  scripted.reply = std::move(reply);
  scripted.transport = Transport::DrippingBody;
  scripted.interval = interval;
  return scripted;
}

ScriptedReply ScriptedReply::informationalFirst(Reply reply, std::size_t count,
                                                std::chrono::milliseconds interval) {
  ScriptedReply scripted;
  scripted.reply = std::move(reply);
  scripted.transport = Transport::InformationalFirst;
  scripted.informationalCount = count;
  scripted.interval = interval;
  return scripted;
}

ScriptedReply ScriptedReply::holdUntilAnswered(std::string method, std::string path) {
  ScriptedReply scripted;
  scripted.transport = Transport::HeldUntilAnswered;
  // The handler's answer is worked out on release, so it reflects what the releasing request
  // changed.
  scripted.releaseMethod = std::move(method);
  scripted.releasePath = std::move(path);
  return scripted;
}

ScriptedReply ScriptedReply::stallUpgrade(std::chrono::milliseconds hold) {
  ScriptedReply scripted;
  scripted.transport = Transport::StalledUpgrade;
  // `delay` carries the stall here, and the double counts it from the sent 101, not from the
  // request's arrival.
  scripted.delay = hold;
  return scripted;
}

}  // namespace norvale::servicedouble
