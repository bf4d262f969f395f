#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

namespace norvale::servicedouble {

class CaptureStore;
class ServiceDouble;
class SessionAccounts;

// What one capture stream connection does out of the ordinary. Each scripted
// fault is taken by one connection, in order; the rest behave normally. A
// fault "after N frames" happens right after the answers to the Nth admitted
// frame (N = 0: right after the opening events).
struct CaptureStreamFault {
  enum class Kind {
    none,
    // End the connection without a close frame.
    drop,
    // Take the header of frame N + 1, then end the connection without a
    // close frame before its binary arrives.
    dropBetweenHeaderAndBinary,
    // Open with credit 0, answer each frame with credit 0, and grant one
    // frame of credit every `interval` while the connection is open.
    slowCredit,
    // Acknowledge every frame twice at once, and once more when the next
    // frame arrives (by then the client has let the frame go).
    duplicateAcks,
    // Leave out one event_sequence number.
    skippedSequence,
    // A text event of 262145 bytes.
    oversizeEvent,
    // ERROR with `code` and "retryable" `retryable`.
    error,
    // INVALIDATED with "reason" `code`.
    invalidated,
  };

  Kind kind = Kind::none;
  int afterFrames = 0;
  std::chrono::milliseconds interval{0};
  std::string code;
  bool retryable = false;

  static CaptureStreamFault drop(int afterFrames);
  static CaptureStreamFault dropBetweenHeaderAndBinary(int afterFrames);
  static CaptureStreamFault slowCredit(std::chrono::milliseconds interval);
  static CaptureStreamFault duplicateAcks();
  static CaptureStreamFault skippedSequence(int afterFrames);
  static CaptureStreamFault oversizeEvent(int afterFrames);
  static CaptureStreamFault error(int afterFrames, std::string code, bool retryable);
  static CaptureStreamFault invalidated(int afterFrames, std::string reason);
};

// The capture stream socket's record: every connection, the audio it
// admitted and every way a client broke the protocol. Thread-safe: handlers
// use it on the serving thread, tests on their own.
class CaptureStreamStore {
 public:
  // Samples [first, next) of one source's timeline.
  struct Range {
    std::uint64_t first = 0;
    std::uint64_t next = 0;
    bool operator==(const Range&) const = default;
  };
  // Where admitted audio is filed: (source, segment id).
  using LedgerKey = std::pair<std::string, std::string>;

  // One admitted frame as the service took it: its place on its source's
  // timeline and its PCM (16-bit little-endian mono at 24 kHz).
  struct AdmittedFrame {
    std::string sessionID;
    std::string source;
    std::string segment;
    std::uint64_t firstSample = 0;
    bool inputGap = false;
    std::string pcm16LE;
    // When the frame's first sample was captured, by the client's monotonic
    // clock ("source_mono_start_ns").
    std::uint64_t monoStartNS = 0;
  };

  struct Connection {
    std::string sessionID;
    bool authorised = false;
    // Frames admitted on this connection.
    int frames = 0;
    // Messages the client sent, by "type" ("binary" for binary messages).
    std::map<std::string, int> received;
    bool closed = false;
    // The close code the client sent; 0 when it sent none.
    std::uint16_t closeCode = 0;
  };

  CaptureStreamStore();
  ~CaptureStreamStore();
  CaptureStreamStore(const CaptureStreamStore&) = delete;
  CaptureStreamStore& operator=(const CaptureStreamStore&) = delete;

  void scriptFaults(std::vector<CaptureStreamFault> faults);
  // The credit each FLOW_CONTROL grants (100 unless set; 0 to 100).
  void setCredit(int credit);

  std::vector<Connection> connections() const;
  // The admitted ranges of a session, in the order they were admitted.
  std::map<LedgerKey, std::vector<Range>> ledger(const std::string& sessionID) const;
  // The samples of one source a session admitted, across its segments, as
  // sorted ranges with touching ones merged: audio delivered exactly once
  // from sample 0 to N reads {{0, N}}.
  std::vector<Range> admitted(const std::string& sessionID, const std::string& source) const;
  // What clients did against the protocol, in words, oldest first.
  std::vector<std::string> violations() const;
  // The language in force for a session ("ja" until a client changes it).
  std::string language(const std::string& sessionID) const;
  // Hands every final transcript delta, as sent, to `sink` with its
  // session's id (on the serving thread, outside the store's lock): the
  // service keeps what it transcribed.
  void onFinal(std::function<void(const std::string&, const nlohmann::json&)> sink);
  // Hands every admitted frame to `sink`, in the order admitted (on the
  // serving thread, outside the store's lock): what a test checks the
  // signal against without the store keeping the audio.
  void onAdmittedFrame(std::function<void(const AdmittedFrame&)> sink);

  class Impl;

 private:
  friend std::shared_ptr<CaptureStreamStore> installCaptureStreamRoutes(
      ServiceDouble&, std::shared_ptr<SessionAccounts>, std::shared_ptr<CaptureStore>);
  std::shared_ptr<Impl> impl_;
};

// Installs the capture stream socket, WebSocket GET
// /v1/capture-sessions/{sid}/stream, over the sessions of `captures`. A
// connection without a live bearer of `accounts`, without
// "X-Zunka-Audio-Relay: 1" or for a session that is not ACTIVE is closed at
// once with 1008. Otherwise it opens with ASR_LANGUAGE (the session's
// language, "request_id" null) and FLOW_CONTROL (credit, "relay_input_end"
// true), then takes AUDIO_FRAME headers, each followed by exactly one binary
// message, and answers each admitted frame with FRAME_ACCEPTED ("durable"
// false) and a fresh FLOW_CONTROL; an input-gap frame of 240 to 2400 samples
// is reported first with GAP "INPUT_GAP_REPAIRED". Each source's audio
// yields a TRANSCRIPT_DELTA interim per frame and a final per whole second
// of its timeline ("マイク 3 秒目", "アプリ 3 秒目"). SET_ASR_LANGUAGE is
// answered by ASR_LANGUAGE with its "request_id"; the first RELAY_INPUT_END
// of a connection by RELAY_INPUT_ACCEPTED. Admitted audio goes to the ledger,
// and the session record's "stream_checkpoints" follow it: per source, the
// end of its last admitted frame and that frame's connection generation.
// A frame that breaks the protocol is answered with ERROR "INVALID_FRAME"
// (not retryable), is not admitted, and is noted among the violations.
std::shared_ptr<CaptureStreamStore> installCaptureStreamRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts,
    std::shared_ptr<CaptureStore> captures);

}  // namespace norvale::servicedouble
