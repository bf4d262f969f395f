#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/net/AudioFlowSocket.h"
#include "platform/net/HTTPRequest.h"

namespace norvale {

class GLibExecutor;

// A WebSocket client on libsoup 3 behind AudioFlowSocket: the capture
// session's relay socket and every provider connection of the direct path.
//
// Owns one SoupSession of its own (no cookie jar, no cache, no
// authentication manager), the opening request (redirects are never
// followed: a 3xx, like any other answer but 101, is WebSocketUpgradeRefused
// with its status) and, once open, the one WebSocket connection. A message
// above kMaxMessageBytes fails the connection. The opening handshake must end
// within 10 s of resume(), or the connection fails with
// TransportErrorKind::timedOut.
//
// Main thread only: every member runs on the main context of `executor`,
// where libsoup's callbacks and the socket's timers run too; the executor must
// outlive the socket. Messages from the peer are handed over as received
// (text unchecked beyond libsoup's UTF-8 check); at most kMaxBufferedBytes of
// them wait for receive() before the connection fails. The request's headers
// (a bearer among them) are given to libsoup only and never logged.
//
// ping(): libsoup 3.2 has no one-shot ping, so ping() turns on libsoup's
// keep-alive pings every second, completes on the first pong that follows
// and turns them off again; the 10 s deadline runs from the call, the wait
// for the opening handshake included.
//
// Destroying the socket closes it as close() does (a connection left open
// with nobody reading it would keep the peer streaming to us).
class NativeAudioSocket final : public AudioFlowSocket {
 public:
  static constexpr std::size_t kMaxMessageBytes = 262144;
  static constexpr std::size_t kMaxBufferedBytes = 8 * 1024 * 1024;
  static constexpr std::uint16_t kGoingAway = 1001;

  NativeAudioSocket(GLibExecutor& executor, HTTPRequest request);
  ~NativeAudioSocket() override;
  NativeAudioSocket(const NativeAudioSocket&) = delete;
  NativeAudioSocket& operator=(const NativeAudioSocket&) = delete;

  std::uint16_t closeCode() const override;
  void resume() override;
  Task<void> ping() override;
  Task<void> send(AudioSocketMessage message) override;
  Task<AudioSocketMessage> receive() override;
  void close() override;

  // Test builds: server certificates are checked against the certificates
  // of the PEM file `authorities` instead of the system's trust store (the
  // service double's test certificate). Call before resume(). Throws
  // std::runtime_error when the file cannot be read.
  void trustOnlyAuthoritiesForTesting(const std::filesystem::path& authorities);

  // What libsoup's callbacks share with the socket; opaque outside the .cpp.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The factory the recording flow makes its sockets with: each request gets
// a NativeAudioSocket on `executor`, which must outlive every socket made.
AudioFlowSocketFactory makeNativeAudioSocketFactory(GLibExecutor& executor);

}  // namespace norvale
