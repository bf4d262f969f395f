/*
 * Serves the capture audio WebSocket of a service double and records what clients send over it, so
 * that tests can inspect it afterwards. The route handler checks a new connection, files a record
 * for it, hands it the next scripted fault and ties a StreamConnection to the socket's handlers.
 * That object holds the state of one connection: a text header is validated and parked, the binary
 * after it is admitted, and the answers go out. State that must outlast a connection (ledger,
 * progress, languages, violations) sits in Impl behind one mutex. The store's accessors read it
 * from other threads, and its callbacks are copied out under the lock and called after it is
 * released.
 */
#include "service-double/CaptureStreamRoutes.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/WebSocketConnection.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// Matches the one sample_rate that readHeader accepts. It also gives 24 samples per millisecond,
// which the start_ms and end_ms sums below rely on.
constexpr std::uint64_t kSamplesPerSecond = 24000;
constexpr std::uint16_t kPolicyViolation = 1008;

std::string labelOf(const std::string& source) {
  return source == "MIC" ? "マイク" : "アプリ";
}

// Reads a sample position or time sent as a decimal string, which can exceed what a JSON number
// carries exactly. A sign, a space or an empty string gives nullopt; leading zeros pass, so "007"
// reads as 7.
std::optional<std::uint64_t> decimalValue(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. For
    // "18446744073709551615" the last step has result 1844674407370955161 and digit 5, the limit
    // is that same number, and it passes. With a last digit of 6 the limit drops by one and the
    // value is refused.
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

using route_helpers::exactKeys;

// One admitted frame header, read.
struct FrameHeader {
  std::string source;
  std::int64_t generation = 0;
  std::int64_t sequence = 0;
  std::string segment;
  std::uint64_t firstSample = 0;
  std::uint64_t monoStartNS = 0;
  std::int64_t sampleCount = 0;
  std::int64_t binaryBytes = 0;
  bool inputGap = false;
};

}  // namespace

// State shared by the store object, the route handler and the open connections, which hold it by
// shared_ptr, so it stays alive for a connection even when the CaptureStreamStore is gone. The
// mutex guards the members below it and is not recursive.
class CaptureStreamStore::Impl {
 public:
  // How far one source of one session has come. It is kept here and not in the connection, so a
  // client that reconnects carries on and gets no second final for a second already transcribed.
  struct SourceProgress {
    std::uint64_t next = 0;
    std::int64_t generation = 0;
    // Whole seconds already given a final transcript.
    std::uint64_t finalSeconds = 0;
  };

  mutable std::mutex mutex;
  std::deque<CaptureStreamFault> faults;
  int credit = 100;
  // Grows at the end and loses no entries, so the index a connection took when it opened keeps
  // naming its own record. A reference would not do, because push_back may move the elements.
  std::vector<Connection> connections;
  std::map<std::string, std::map<LedgerKey, std::vector<Range>>> ledgers;
  std::map<std::string, std::map<std::string, SourceProgress>> progress;
  std::vector<std::string> violations;
  std::map<std::string, std::string> languages;
  std::function<void(const std::string&, const nlohmann::json&)> finalSink;
  std::function<void(const CaptureStreamStore::AdmittedFrame&)> frameSink;
};

namespace {

using Store = CaptureStreamStore::Impl;
using Range = CaptureStreamStore::Range;

// One connection of the stream socket, on the serving thread.
class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
 public:
  // The object must be owned by a shared_ptr before open() runs, because the credit timer calls
  // weak_from_this().
  StreamConnection(std::shared_ptr<Store> store, std::shared_ptr<CaptureStore> captures,
                   std::weak_ptr<WebSocketConnection> socket, std::string sessionID,
                   std::size_t index, CaptureStreamFault fault, std::int64_t captureGeneration)
      : store_(std::move(store)),
        captures_(std::move(captures)),
        socket_(std::move(socket)),
        sessionID_(std::move(sessionID)),
        index_(index),
        fault_(std::move(fault)),
        captureGeneration_(captureGeneration) {}

  // g_source_destroy takes the timer off its main context, and the unref gives back the reference
  // that g_timeout_source_new returned. Both are needed: without the first the context would go on
  // firing the timer, without the second the source would leak.
  ~StreamConnection() {
    if (creditTimer_ == nullptr) return;
    g_source_destroy(creditTimer_);
    g_source_unref(creditTimer_);
  }

  void open() {
    std::string language;
    int credit = 0;
    {
      // Language and credit are copied out in this short scope so that nothing is sent while the
      // store is locked.
      std::lock_guard lock(store_->mutex);
      auto found = store_->languages.find(sessionID_);
      language = found == store_->languages.end() ? "ja" : found->second;
      credit = store_->credit;
    }
    emit("ASR_LANGUAGE", {{"language", language}, {"request_id", nullptr}});
    if (fault_.kind == CaptureStreamFault::Kind::slowCredit) {
      flowControl(0);
      startCreditTimer();
    } else {
      flowControl(credit);
    }
    // Covers faults with afterFrames 0, which are due once the opening events are out and before a
    // frame has come.
    maybeFault();
  }

  void onMessage(WebSocketConnection::DataType type, const std::string& data) {
    if (type == WebSocketConnection::DataType::Binary) {
      count("binary");
      onBinary(data);
      return;
    }
    // With exceptions turned off, bad JSON yields a discarded value that is not an object. It is
    // counted as "?" and ends up as an unknown message below.
    const json message = json::parse(data, nullptr, false);
    const std::string kind =
        message.is_object() && message.contains("type") && message["type"].is_string()
            ? message["type"].get<std::string>()
            : std::string("?");
    count(kind);
    // A header and its binary must be neighbours. The pending header is forgotten, yet the text
    // message itself is still handled. If the binary turns up later it is refused as having no
    // header, and since the sequence has not moved on, the client can send the frame again under
    // the same number.
    if (header_ || skipBinary_) {
      violation("a text message came between a frame header and its binary");
      header_.reset();
      skipBinary_ = false;
    }
    if (kind == "AUDIO_FRAME") {
      onHeader(message);
    } else if (kind == "SET_ASR_LANGUAGE") {
      onLanguage(message);
    } else if (kind == "RELAY_INPUT_END") {
      onRelayInputEnd(message);
    } else {
      violation("an unknown client message: " + data.substr(0, 200));
    }
  }

  void onClosed(std::uint16_t code) {
    std::lock_guard lock(store_->mutex);
    store_->connections[index_].closed = true;
    store_->connections[index_].closeCode = code;
  }

 private:
  std::shared_ptr<WebSocketConnection> socket() const { return socket_.lock(); }

  // Takes the store's mutex, as violation() and onClosed() do, so none of them may be called from
  // a block that already holds it.
  void count(const std::string& kind) {
    std::lock_guard lock(store_->mutex);
    store_->connections[index_].received[kind] += 1;
  }

  void violation(std::string what) {
    std::lock_guard lock(store_->mutex);
    store_->violations.push_back(sessionID_ + ": " + std::move(what));
  }

  // Numbers the event and sends it. With the socket gone it returns before nextEvent_ is touched,
  // so a number is used up only by an event that was built for a live socket. nextEvent_ starts at
  // 0, which makes the opening ASR_LANGUAGE event 0.
  void emit(const std::string& type, json payload) {
    auto socket = this->socket();
    if (!socket) return;
    json event = {{"type", type},
                  {"session_id", sessionID_},
                  {"event_sequence", nextEvent_++},
                  {"payload", std::move(payload)}};
    socket->sendText(event.dump());
  }

  void flowControl(int credit) {
    emit("FLOW_CONTROL", {{"credit_frames", credit}, {"relay_input_end", true}});
  }

  // For faults the client is told about. Plain violation() is used where the breach is noted
  // without an ERROR answer, such as an unknown message type.
  void refuse(const std::string& what) {
    violation(what);
    emit("ERROR", {{"code", "INVALID_FRAME"}, {"retryable", false}});
  }

  // Checks a header in full before a caller can act on it, and puts the reason in `why` when it
  // returns nullopt. It does not advance the expected sequence; onBinary does that once the bytes
  // are in.
  std::optional<FrameHeader> readHeader(const json& message, std::string& why) {
    static const std::set<std::string> kRequired = {"type",
                                                    "session_id",
                                                    "source",
                                                    "connection_generation",
                                                    "frame_sequence",
                                                    "segment_id",
                                                    "source_first_sample",
                                                    "source_mono_start_ns",
                                                    "sample_rate",
                                                    "sample_count",
                                                    "capture_generation",
                                                    "lease_version",
                                                    "binary_bytes"};
    // Has to come first: operator[] on a const json is undefined for an absent key, and the
    // lookups below count on the required keys being there. The two optional keys are guarded by
    // contains() instead.
    if (!exactKeys(message, kRequired, {"input_gap", "microphone_handoff"})) {
      why = "an AUDIO_FRAME header with other keys";
      return std::nullopt;
    }
    FrameHeader header;
    const auto generation = integer(message["connection_generation"], 1, kMaxSafeInteger);
    const auto sequence = integer(message["frame_sequence"], 0, kMaxSafeInteger);
    const auto sampleCount = integer(message["sample_count"], 1, kMaxSafeInteger);
    // One 16-bit sample takes two bytes, hence the lower bound of 2.
    const auto binaryBytes = integer(message["binary_bytes"], 2, kMaxSafeInteger);
    const auto first = decimalValue(message["source_first_sample"]);
    // The order inside matters. is_string() stands before get_ref, which throws on another type. A
    // capture_generation that is no valid integer gives nullopt, which is unequal to the filled
    // optional beside it, so it fails the same way as a wrong number.
    const bool fields =
        message["session_id"] == sessionID_ &&
        (message["source"] == "MIC" || message["source"] == "SYSTEM") && generation && sequence &&
        sampleCount && binaryBytes && first && decimalValue(message["source_mono_start_ns"]) &&
        message["sample_rate"] == 24000 && message["segment_id"].is_string() &&
        crypto::UUID::isCanonical(message["segment_id"].get_ref<const std::string&>()) &&
        integer(message["capture_generation"], 0, kMaxSafeInteger) ==
            std::optional<std::int64_t>(captureGeneration_) &&
        integer(message["lease_version"], 0, kMaxSafeInteger) &&
        (!message.contains("input_gap") || message["input_gap"] == true) &&
        (!message.contains("microphone_handoff") || message["microphone_handoff"] == true);
    if (!fields) {
      why = "an AUDIO_FRAME header with a bad value: " + message.dump();
      return std::nullopt;
    }
    if (*binaryBytes != 2 * *sampleCount) {
      why = "binary_bytes is not twice sample_count";
      return std::nullopt;
    }
    header.source = message["source"];
    header.generation = *generation;
    header.sequence = *sequence;
    header.segment = message["segment_id"];
    header.firstSample = *first;
    header.monoStartNS = *decimalValue(message["source_mono_start_ns"]);
    header.sampleCount = *sampleCount;
    header.binaryBytes = *binaryBytes;
    // Presence is enough here, because a key with a value other than true was refused above.
    header.inputGap = message.contains("input_gap");
    // Sequences are counted per source and connection generation. operator[] creates a missing
    // entry as 0, so the first frame of a new pair must carry frame_sequence 0.
    std::int64_t& expected = nextSequence_[{header.source, header.generation}];
    if (header.sequence != expected) {
      why = "frame_sequence " + std::to_string(header.sequence) + " where " +
            std::to_string(expected) + " was due";
      return std::nullopt;
    }
    return header;
  }

  void onHeader(const json& message) {
    std::string why;
    std::optional<FrameHeader> header = readHeader(message, why);
    if (!header) {
      refuse(why);
      // The refused header's binary is probably already on its way. Passing over it keeps one bad
      // frame from being reported twice, first for the header and then for a binary without one.
      skipBinary_ = true;
      return;
    }
    header_ = *header;
    // frames_ counts frames already admitted, so with afterFrames 2 the third header triggers the
    // drop. That frame leaves no trace in the ledger, as filing happens in onBinary.
    if (fault_.kind == CaptureStreamFault::Kind::dropBetweenHeaderAndBinary &&
        frames_ >= fault_.afterFrames) {
      if (auto socket = this->socket()) socket->drop();
    }
  }

  // Admits one frame. The order is: check the size, file the range and progress under the lock,
  // hand the frame to the sink, then send GAP, acknowledgement, credit and transcripts. By the
  // time the client sees FRAME_ACCEPTED, the ledger, checkpoints and frame sink already have the
  // frame.
  void onBinary(const std::string& data) {
    if (std::exchange(skipBinary_, false)) return;
    if (!header_) {
      refuse("a binary message without a frame header");
      return;
    }
    // Takes the header out as it is read, so it serves one binary whether or not the size check
    // passes.
    FrameHeader header = *std::exchange(header_, std::nullopt);
    if (static_cast<std::int64_t>(data.size()) != header.binaryBytes) {
      refuse("a binary message of " + std::to_string(data.size()) + " bytes where " +
             std::to_string(header.binaryBytes) + " were announced");
      return;
    }
    // Advances only now that header and bytes have both been accepted; a frame lost halfway can be
    // repeated with its old number.
    nextSequence_[{header.source, header.generation}] += 1;
    const Range range{header.firstSample,
                      header.firstSample + static_cast<std::uint64_t>(header.sampleCount)};
    std::vector<json> finals;
    {
      std::lock_guard lock(store_->mutex);
      auto& ledger = store_->ledgers[sessionID_];
      for (const auto& [key, ranges] : ledger) {
        if (key.first != header.source) continue;
        for (const Range& admitted : ranges) {
          // Half-open ranges overlap when each starts before the other ends. [0, 480) and [480,
          // 960) merely touch: 480 < 480 is false. The search covers the source's segments
          // together, and an overlapping frame is noted but still filed and acknowledged.
          if (range.first < admitted.next && admitted.first < range.next) {
            // Written straight to the list because the mutex is held here; violation() would try
            // to lock it again.
            store_->violations.push_back(
                sessionID_ + ": " + header.source + " samples " + std::to_string(range.first) +
                "-" + std::to_string(range.next) + " overlap admitted " +
                std::to_string(admitted.first) + "-" + std::to_string(admitted.next));
          }
        }
      }
      ledger[{header.source, header.segment}].push_back(range);
      store_->connections[index_].frames += 1;
      auto& source = store_->progress[sessionID_][header.source];
      source.next = range.next;
      source.generation = header.generation;
      // A gap frame moves `next` on but yields no finals. The seconds it completed are made up by
      // the next ordinary frame: a gap ending at 24000 followed by a frame ending at 24480 gives
      // the final for second 1 with the latter.
      if (!header.inputGap) {
        // A loop, since one frame may complete several seconds. From finalSeconds 0, a frame
        // ending at 60000 passes 24000 and 48000 but not 72000, giving finals for 0-1000 ms and
        // 1000-2000 ms and leaving finalSeconds at 2.
        while ((source.finalSeconds + 1) * kSamplesPerSecond <= range.next) {
          source.finalSeconds += 1;
          finals.push_back({{"final", true},
                            {"id", crypto::UUID::random().lowercaseString()},
                            {"source", header.source},
                            {"text", labelOf(header.source) + " " +
                                         std::to_string(source.finalSeconds) + " 秒目"},
                            {"start_ms", (source.finalSeconds - 1) * 1000},
                            {"end_ms", source.finalSeconds * 1000}});
        }
      }
      // Rebuilt from the session's whole progress, because the call hands over the full list and
      // not just the source that moved.
      json checkpoints = json::array();
      for (const auto& [name, progress] : store_->progress[sessionID_]) {
        checkpoints.push_back({{"source", name},
                               {"next_sample", std::to_string(progress.next)},
                               {"connection_generation", progress.generation},
                               {"delivery_status", "ADMITTED_OUTCOME_UNCERTAIN"}});
      }
      // Runs with the store's mutex held, so this call must not lead back into the store.
      captures_->setStreamCheckpoints(sessionID_, std::move(checkpoints));
    }
    frames_ += 1;
    std::function<void(const CaptureStreamStore::AdmittedFrame&)> frameSink;
    {
      // Copies the callback and calls it unlocked, so that a sink may use the store's accessors
      // without deadlock.
      std::lock_guard lock(store_->mutex);
      frameSink = store_->frameSink;
    }
    if (frameSink)
      frameSink({sessionID_, header.source, header.segment, header.firstSample, header.inputGap,
                 data, header.monoStartNS});

    const std::uint64_t count = static_cast<std::uint64_t>(header.sampleCount);
    // At 24 samples per millisecond this is 10 to 100 ms, both ends included. Gap frames outside
    // that span are admitted without a GAP event.
    if (header.inputGap && count >= 240 && count <= 2400) {
      // The start is rounded down and the end up, so the reported span covers the samples: 1000 to
      // 1250 becomes 41 to 53 ms.
      emit("GAP", {{"reason", "INPUT_GAP_REPAIRED"},
                   {"source", header.source},
                   {"connection_generation", header.generation},
                   {"first_sample", std::to_string(range.first)},
                   {"next_sample", std::to_string(range.next)},
                   {"start_ms", range.first / 24},
                   {"end_ms", (range.next + 23) / 24}});
    }
    const json ack = {{"source", header.source},
                      {"frame_sequence", header.sequence},
                      {"connection_generation", header.generation},
                      {"durable", false}};
    const bool duplicates = fault_.kind == CaptureStreamFault::Kind::duplicateAcks;
    // For two frames the acknowledgements run 0, 0, then 0, 1, 1: the old one is repeated before
    // the new one is sent twice.
    if (duplicates && previousAck_) emit("FRAME_ACCEPTED", *previousAck_);
    emit("FRAME_ACCEPTED", ack);
    if (duplicates) emit("FRAME_ACCEPTED", ack);
    previousAck_ = ack;
    // Read afresh for each frame, so setCredit() also affects connections already open from their
    // next answer on.
    int credit = 0;
    {
      std::lock_guard lock(store_->mutex);
      credit = store_->credit;
    }
    flowControl(fault_.kind == CaptureStreamFault::Kind::slowCredit ? 0 : credit);

    if (!header.inputGap) {
      const std::uint64_t second = range.next / kSamplesPerSecond;
      // An end exactly on a second leaves nothing unfinished, so just the final is sent. An end at
      // 36000 gives second 1: the text names second 2 and the span is 1000 to 1500 ms.
      if (range.next % kSamplesPerSecond != 0) {
        emit("TRANSCRIPT_DELTA",
             {{"source", header.source},
              {"text", labelOf(header.source) + " " + std::to_string(second + 1) + " 秒目"},
              {"start_ms", second * 1000},
              {"end_ms", (range.next + 23) / 24}});
      }
      std::function<void(const std::string&, const json&)> sink;
      {
        std::lock_guard lock(store_->mutex);
        sink = store_->finalSink;
      }
      for (json& final : finals) {
        // The sink must come before emit, which moves the json away.
        if (sink) sink(sessionID_, final);
        emit("TRANSCRIPT_DELTA", std::move(final));
      }
    }
    maybeFault();
  }

  void onLanguage(const json& message) {
    if (!exactKeys(message, {"type", "request_id", "language"}, {}) ||
        !message["request_id"].is_string() ||
        (message["language"] != "ja" && message["language"] != "en" &&
         message["language"] != "multi")) {
      refuse("a malformed SET_ASR_LANGUAGE: " + message.dump());
      return;
    }
    {
      std::lock_guard lock(store_->mutex);
      // Stored by session, so the next connection of the same session opens with this language.
      store_->languages[sessionID_] = message["language"];
    }
    emit("ASR_LANGUAGE",
         {{"language", message["language"]}, {"request_id", message["request_id"]}});
  }

  void onRelayInputEnd(const json& message) {
    if (!exactKeys(message, {"type", "request_id"}, {}) || !message["request_id"].is_string() ||
        !crypto::UUID::isCanonical(message["request_id"].get_ref<const std::string&>())) {
      refuse("a malformed RELAY_INPUT_END: " + message.dump());
      return;
    }
    // A malformed request returns above without setting the flag, so a correct one may still
    // follow and be answered.
    if (relayInputEndAnswered_) {
      violation("a second RELAY_INPUT_END on one connection");
      return;
    }
    relayInputEndAnswered_ = true;
    emit("RELAY_INPUT_ACCEPTED", {{"request_id", message["request_id"]}});
  }

  // Fires the scripted fault at most once, when enough frames are in. It is called after the
  // opening events and again after the answers to an admitted frame. The kinds that land in
  // `default` act elsewhere, or not at all in the case of `none`.
  void maybeFault() {
    if (faultDone_ || frames_ < fault_.afterFrames) return;
    auto socket = this->socket();
    if (!socket) return;
    switch (fault_.kind) {
      case CaptureStreamFault::Kind::drop:
        faultDone_ = true;
        socket->drop();
        break;
      case CaptureStreamFault::Kind::oversizeEvent: {
        faultDone_ = true;
        json event = {{"type", "PADDING"},
                      {"session_id", sessionID_},
                      {"event_sequence", nextEvent_++},
                      {"payload", {{"pad", ""}}}};
        // Measures the event with an empty pad, sequence digits included, then fills the rest.
        // Each 'x' is dumped as one byte, so the text comes to exactly 262145 bytes.
        const std::size_t base = event.dump().size();
        event["payload"]["pad"] = std::string(262145 - base, 'x');
        socket->sendText(event.dump());
        break;
      }
      case CaptureStreamFault::Kind::error:
        faultDone_ = true;
        emit("ERROR", {{"code", fault_.code}, {"retryable", fault_.retryable}});
        break;
      case CaptureStreamFault::Kind::skippedSequence:
        faultDone_ = true;
        // Skips a number without sending anything. With afterFrames 0 the opening events are 0 and
        // 1, and the next event is 3.
        nextEvent_ += 1;
        break;
      case CaptureStreamFault::Kind::invalidated:
        faultDone_ = true;
        emit("INVALIDATED", {{"reason", fault_.code}});
        break;
      default:
        break;
    }
  }

  // Holds the connection weakly. A strong reference would keep it alive through its own timer,
  // which is destroyed only in the connection's destructor.
  struct CreditTick {
    std::weak_ptr<StreamConnection> connection;
  };

  void startCreditTimer() {
    creditTimer_ = g_timeout_source_new(static_cast<guint>(fault_.interval.count()));
    g_source_set_callback(
        creditTimer_,
        [](gpointer data) -> gboolean {
          auto connection = static_cast<CreditTick*>(data)->connection.lock();
          if (!connection) return G_SOURCE_REMOVE;
          auto socket = connection->socket();
          // Keeps ticking without sending while the socket is not open; the timer ends with the
          // connection.
          if (!socket || !socket->isOpen()) return G_SOURCE_CONTINUE;
          connection->flowControl(1);
          return G_SOURCE_CONTINUE;
        },
        new CreditTick{weak_from_this()},
        [](gpointer data) { delete static_cast<CreditTick*>(data); });
    // Attaches to the context of the thread running open(), so ticks and messages take turns there
    // and nextEvent_ needs no lock. A null result means the global default context, which
    // g_source_attach accepts.
    g_source_attach(creditTimer_, g_main_context_get_thread_default());
  }

  std::shared_ptr<Store> store_;
  std::shared_ptr<CaptureStore> captures_;
  // Weak because the socket's handlers own this object; a shared_ptr back to the socket would form
  // a cycle.
  std::weak_ptr<WebSocketConnection> socket_;
  std::string sessionID_;
  std::size_t index_;
  CaptureStreamFault fault_;
  std::int64_t captureGeneration_;

  std::int64_t nextEvent_ = 0;
  // Frames admitted on this connection alone, so afterFrames starts from zero again after a
  // reconnect.
  int frames_ = 0;
  std::optional<FrameHeader> header_;
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> nextSequence_;
  std::optional<json> previousAck_;
  bool relayInputEndAnswered_ = false;
  // The header before was refused: its binary is passed over.
  bool skipBinary_ = false;
  bool faultDone_ = false;
  GSource* creditTimer_ = nullptr;
};

}  // namespace

// The factories below fill the struct by position, so their values must follow the order of its
// fields: kind, afterFrames, interval, code, retryable.
CaptureStreamFault CaptureStreamFault::drop(int afterFrames) {
  return {Kind::drop, afterFrames, {}, {}, false};
}
CaptureStreamFault CaptureStreamFault::dropBetweenHeaderAndBinary(int afterFrames) {
  return {Kind::dropBetweenHeaderAndBinary, afterFrames, {}, {}, false};
}
CaptureStreamFault CaptureStreamFault::slowCredit(std::chrono::milliseconds interval) {
  return {Kind::slowCredit, 0, interval, {}, false};
}
CaptureStreamFault CaptureStreamFault::duplicateAcks() {
  return {Kind::duplicateAcks, 0, {}, {}, false};
}
CaptureStreamFault CaptureStreamFault::skippedSequence(int afterFrames) {
  return {Kind::skippedSequence, afterFrames, {}, {}, false};
}
CaptureStreamFault CaptureStreamFault::oversizeEvent(int afterFrames) {
  return {Kind::oversizeEvent, afterFrames, {}, {}, false};
}
CaptureStreamFault CaptureStreamFault::error(int afterFrames, std::string code, bool retryable) {
  return {Kind::error, afterFrames, {}, std::move(code), retryable};
}
CaptureStreamFault CaptureStreamFault::invalidated(int afterFrames, std::string reason) {
  return {Kind::invalidated, afterFrames, {}, std::move(reason), false};
}

CaptureStreamStore::CaptureStreamStore() : impl_(std::make_shared<Impl>()) {}
CaptureStreamStore::~CaptureStreamStore() = default;

// Adds to the queue without replacing what is left in it. A default-constructed fault fills a
// place with normal behaviour: {}, then drop(3), leaves the first authorised connection alone and
// drops the second.
void CaptureStreamStore::scriptFaults(std::vector<CaptureStreamFault> faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.insert(impl_->faults.end(), faults.begin(), faults.end());
}

void CaptureStreamStore::setCredit(int credit) {
  std::lock_guard lock(impl_->mutex);
  impl_->credit = credit;
}

std::vector<CaptureStreamStore::Connection> CaptureStreamStore::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::map<CaptureStreamStore::LedgerKey, std::vector<CaptureStreamStore::Range>>
CaptureStreamStore::ledger(const std::string& sessionID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->ledgers.find(sessionID);
  if (found == impl_->ledgers.end()) return {};
  return found->second;
}

// Copies the source's ranges under the lock, then sorts and merges the copy outside it. The sort
// is needed because the ledger groups by segment, not by time. [0, 480), [480, 960) and [1440,
// 1920) come back as [0, 960) and [1440, 1920). Overlaps are merged too, so audio sent twice shows
// in violations() and not here.
std::vector<CaptureStreamStore::Range> CaptureStreamStore::admitted(
    const std::string& sessionID, const std::string& source) const {
  std::vector<Range> ranges;
  {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->ledgers.find(sessionID);
    if (found == impl_->ledgers.end()) return {};
    for (const auto& [key, admitted] : found->second) {
      if (key.first == source) ranges.insert(ranges.end(), admitted.begin(), admitted.end());
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> merged;
  for (const Range& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().next)
      merged.back().next = std::max(merged.back().next, range.next);
    else
      merged.push_back(range);
  }
  return merged;
}

std::vector<std::string> CaptureStreamStore::violations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->violations;
}

std::string CaptureStreamStore::language(const std::string& sessionID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->languages.find(sessionID);
  return found == impl_->languages.end() ? "ja" : found->second;
}

// Replaces the earlier sink; an empty function turns the hand-over off.
void CaptureStreamStore::onFinal(
    std::function<void(const std::string&, const nlohmann::json&)> sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->finalSink = std::move(sink);
}

void CaptureStreamStore::onAdmittedFrame(std::function<void(const AdmittedFrame&)> sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->frameSink = std::move(sink);
}

std::shared_ptr<CaptureStreamStore> installCaptureStreamRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts,
    std::shared_ptr<CaptureStore> captures) {
  auto store = std::make_shared<CaptureStreamStore>();
  std::shared_ptr<Store> impl = store->impl_;
  service.webSocket(
      "/v1/capture-sessions/{sid}/stream",
      [impl, accounts, captures](std::shared_ptr<WebSocketConnection> socket) {
        const Request& request = socket->request();
        const std::string sid = request.pathParams.at("sid");
        const std::optional<json> session = captures->session(sid);
        // The session test stands before the lookup of its state, so an unknown session id ends
        // the chain before the optional is dereferenced.
        const bool authorised = accounts->userOf(request) &&
                                request.header("X-Zunka-Audio-Relay") == "1" && session &&
                                (*session)["state"] == "ACTIVE";
        std::size_t index = 0;
        CaptureStreamFault fault;
        {
          std::lock_guard lock(impl->mutex);
          // Index and push_back share one lock, so two connections cannot end up with the same
          // record.
          index = impl->connections.size();
          CaptureStreamStore::Connection record;
          record.sessionID = sid;
          record.authorised = authorised;
          impl->connections.push_back(record);
          // A refused connection is recorded but takes no fault, which leaves the script for the
          // connections that get in.
          if (authorised && !impl->faults.empty()) {
            fault = impl->faults.front();
            impl->faults.pop_front();
          }
        }
        if (!authorised) {
          socket->close(kPolicyViolation);
          return;
        }
        // Read once, at opening: headers on this connection are held to the capture generation the
        // session had then.
        const std::int64_t generation = (*session)["capture_generation"].get<std::int64_t>();
        auto connection = std::make_shared<StreamConnection>(impl, captures, socket, sid, index,
                                                             fault, generation);
        // The socket's handlers keep the connection's state; they are let go
        // when the socket closes.
        socket->setOnMessage(
            [connection](WebSocketConnection::DataType type, const std::string& data) {
              connection->onMessage(type, data);
            });
        socket->setOnClosed([connection](std::uint16_t code) { connection->onClosed(code); });
        // Comes after the handlers are set, since a fault with afterFrames 0 can drop the socket
        // inside open().
        connection->open();
      });
  return store;
}

}  // namespace norvale::servicedouble
