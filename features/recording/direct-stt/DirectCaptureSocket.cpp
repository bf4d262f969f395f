/*
 * Carries recorded audio to live transcription streams, one per audio source, and brings the
 * transcripts back as numbered events. A client sends a JSON frame header and then its PCM bytes;
 * the pair joins a queue for its source, and a worker hands it to that source's stream or drops it
 * as a gap. Stream results come back through callbacks, become events for receive, and when final
 * also wait in a buffer that a timed loop uploads in batches. Credits bound the frames in flight,
 * and access is checked again after suspensions. A stop halts the workers first, then finishes the
 * streams, then uploads the remaining finals.
 */
#include "features/recording/direct-stt/DirectCaptureSocket.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "base/async/CancellationError.h"
#include "base/async/Deadline.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/crypto/Hex.h"
#include "base/crypto/Sha256.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "base/text/UnicodeText.h"
#include "features/recording/direct-stt/DirectDeepgramResult.h"
#include "features/recording/direct-stt/DirectDeepgramStream.h"
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "features/recording/rules/CapturePath.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using CaptureFailureKind = AudioCaptureFailure::Kind;
using json = nlohmann::json;

// At 24 samples per millisecond this is 100 ms of audio, or 4800 bytes in the PCM message that
// follows the header.
constexpr std::int64_t kMaximumFrameSamples = 2400;
constexpr std::size_t kMaximumClientMessageBytes = 262144;
constexpr std::size_t kBatchRows = 16;
constexpr std::size_t kMaximumResultCharacters = 4000;
// The same two seconds as kFreshness below, but held against the frame's own capture timestamp;
// kFreshness bounds the time since the frame reached this socket.
constexpr std::uint64_t kFreshnessNS = 2'000'000'000;
constexpr Nanoseconds kFreshness = std::chrono::seconds(2);
// Frames drained during this pause are dropped as gaps instead of waiting for it to end.
constexpr Nanoseconds kProviderBackOff = std::chrono::milliseconds(500);
constexpr Nanoseconds kFlushInterval = std::chrono::seconds(1);
// The final uploads of a stop are bounded so that ending a recording never
// hangs on a slow service; what is left is reported as not closed.
constexpr Nanoseconds kFinalFlushDeadline = std::chrono::seconds(15);

// Being noreturn, it can guard an optional: the code after a refusal may dereference the value
// without another check.
[[noreturn]] void refuseCapture(CaptureFailureKind kind) {
  throw AudioCaptureFailure(kind);
}

std::string directSttPath(std::string_view session) {
  std::optional<std::string> base = CapturePath::session(session);
  if (!base) refuseCapture(CaptureFailureKind::invalidState);
  return *base + "/direct-stt";
}

std::string directTranscriptPath(std::string_view session) {
  std::optional<std::string> base = CapturePath::session(session);
  if (!base) refuseCapture(CaptureFailureKind::invalidState);
  return *base + "/direct-transcript";
}

// Decimal digits with an optional sign ("-" only before a zero value) as a
// signed 64-bit value.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, so "12a" yields nothing instead of 12. A value
  // beyond 64 bits fails through the error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

// Accepts the full unsigned 64-bit range with an optional "+". A "-" is refused even before zero,
// unlike in signedDecimal, and so are empty text, trailing characters and overflow.
std::optional<std::uint64_t> unsignedDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// These three statuses count as loss of access, which ends work with an INVALIDATED event. Other
// statuses, such as 500, are handled as passing failures.
bool isAuthorizationStatus(std::int64_t status) {
  return status == 401 || status == 403 || status == 410;
}

void reportIfTransport(AudioFlowAPI& api, const std::exception_ptr& error) {
  if (ConnectionFailure::isTransport(error)) api.reportConnectionFailure(error);
}

// Makes one POST and, on failure, tells the API about transport errors before rethrowing the
// original exception. Callers therefore still see the HTTP status or capture kind that
// isAuthorizationFailure needs. The parameters are taken by value because the coroutine outlives
// the caller's full expression.
Task<json> serviceCall(std::shared_ptr<AudioFlowAPI> api, std::string path, json body,
                       std::string key, std::function<void()> beforeDispatch) {
  std::exception_ptr failure;
  try {
    auto call = api->call(std::move(path), "POST", std::move(body), std::move(key), {},
                          std::move(beforeDispatch));
    co_return co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  reportIfTransport(*api, failure);
  std::rethrow_exception(failure);
}

json grantBody(std::int64_t generation, bool retainedAudio) {
  json body = {{"capture_generation", generation}};
  // The field is left out when false, not sent as false.
  if (retainedAudio) body["retained_audio"] = true;
  return body;
}

// The shared pointer taken by value keeps the stream alive until its start ends, even if its
// connection has left the map by then.
Task<void> startStream(std::shared_ptr<DirectDeepgramStream> stream) {
  auto start = stream->start();
  co_await std::move(start);
}

}  // namespace

// --- Construction --------------------------------------------------------------

json DirectCaptureSocket::StopReceipt::wire() const {
  // The incomplete flag stays local; only closed travels with the grant's id and proof.
  return {{"grant_id", grantID}, {"grant_proof", grantProof}, {"closed", closed}};
}

std::shared_ptr<DirectCaptureSocket> DirectCaptureSocket::make(Parameters parameters) {
  return std::shared_ptr<DirectCaptureSocket>(new DirectCaptureSocket(std::move(parameters)));
}

// The executor pointer must not be null, as it is dereferenced here. A result buffer passed in is
// shared with its supplier, so finals that are not yet uploaded can outlive this socket; without
// one the socket starts its own.
DirectCaptureSocket::DirectCaptureSocket(Parameters parameters)
    : session_(std::move(parameters.session)),
      generation_(parameters.generation),
      sources_(std::move(parameters.sources)),
      retainedAudio_(parameters.retainedAudio),
      originNS_(parameters.originNS),
      api_(std::move(parameters.api)),
      authorize_(std::move(parameters.authorize)),
      nowNS_(std::move(parameters.nowNS)),
      resultBuffer_(parameters.resultBuffer ? std::move(parameters.resultBuffer)
                                            : std::make_shared<DirectSttFinalBuffer>()),
      makeProviderSocket_(std::move(parameters.makeProviderSocket)),
      providerOrigin_(std::move(parameters.providerOrigin)),
      executor_(*parameters.executor),
      grant_(std::move(parameters.grant)),
      scope_(*parameters.executor) {}

DirectCaptureSocket::~DirectCaptureSocket() = default;

Nanoseconds DirectCaptureSocket::now() const {
  return executor_.clock().now(ClockKind::continuous);
}

// A socket that was not resumed yet fails in the same way as a closed one, with a cancellation.
void DirectCaptureSocket::checkOpen() const {
  if (!opened_ || closed_) throw CancellationError();
}

// Call this again after each suspension that precedes a change of state: the socket may have
// closed, or access may have ended, while the coroutine waited.
void DirectCaptureSocket::gate() const {
  checkOpen();
  authorize_();
}

// An HTTP status decides alone when the error has one: 403 is true and 500 is false. Only an error
// without a status is judged by its capture kind.
bool DirectCaptureSocket::isAuthorizationFailure(std::exception_ptr error) {
  if (const std::optional<std::int64_t> status = HTTPFailure::statusOf(error))
    return isAuthorizationStatus(*status);
  const std::optional<CaptureFailureKind> kind = AudioCaptureFailure::kindOf(error);
  return kind == CaptureFailureKind::leaseExpired || kind == CaptureFailureKind::staleEpoch;
}

// --- AudioFlowSocket ---------------------------------------------------------------

void DirectCaptureSocket::resume() {
  // A second resume would start a second flush loop and repeat the opening events, so it does
  // nothing; a closed socket cannot be reopened.
  if (opened_ || closed_) return;
  opened_ = true;
  emit("ASR_LANGUAGE", {{"language", grant_.language}, {"request_id", nullptr}});
  emit("FLOW_CONTROL", {{"credit_frames", credit_}, {"continuous_lease_renewal", true}});
  // Connections are started before any audio arrives, so that the first frame need not wait for
  // the whole start.
  for (AudioSource source : sources_) {
    try {
      createConnection(source, grant_);
    } catch (...) {
      // The source gets a connection when its first frame is drained.
    }
  }
  flushTask_.emplace(scope_, flushLoop());
}

Task<void> DirectCaptureSocket::ping() {
  co_await checkCancellation();
  gate();
}

// Hands out queued events first and suspends only when there are none. There is room for one
// waiter, so a new receive must not begin while another is still waiting.
Task<AudioSocketMessage> DirectCaptureSocket::receive() {
  if (!events_.empty()) {
    AudioSocketMessage event = std::move(events_.front());
    events_.pop_front();
    co_return event;
  }
  if (closed_) throw CancellationError();
  CompletionAwaiter<AudioSocketMessage> next(
      [this](Completion<AudioSocketMessage> completion, const TaskContext&) {
        waiter_ = completion;
        // Cancellation may come after the socket is gone, hence the weak pointer. The completion
        // is rejected either way, so that the suspended receive ends.
        return std::function<void()>([weak = weakFactory_.weakPtr(), completion] {
          if (DirectCaptureSocket* self = weak.get()) self->waiter_.reset();
          completion.reject(std::make_exception_ptr(CancellationError()));
        });
      });
  co_return co_await next;
}

// Audio comes as two messages, an AUDIO_FRAME header in text and then its bytes. header_ holds the
// state between them: while it is set, only bytes are accepted, and while it is empty, only text.
Task<void> DirectCaptureSocket::send(AudioSocketMessage message) {
  co_await checkCancellation();
  checkOpen();
  authorize_();
  // Once a stop has begun, new frames and language changes are refused, since the stop has already
  // judged what was queued.
  if (finishing_) refuseCapture(CaptureFailureKind::invalidState);

  if (auto* text = std::get_if<std::string>(&message)) {
    if (header_) refuseCapture(CaptureFailureKind::invalidPCM);
    const json object = StrictJSON::parse(*text, kMaximumClientMessageBytes);
    if (!object.is_object()) refuseCapture(CaptureFailureKind::invalidPCM);
    const json* type = member(object, "type");
    const json* language = member(object, "language");
    const json* requestID = member(object, "request_id");
    // Both fields must be strings. A language change without them falls through to the refusal at
    // the end of this branch.
    if (type && *type == "SET_ASR_LANGUAGE" && language && language->is_string() && requestID &&
        requestID->is_string()) {
      // The change runs in the socket's own scope: it touches the socket after
      // every service call, and the socket may be dropped meanwhile.
      auto change =
          scope_.run(changeLanguage(language->get<std::string>(), requestID->get<std::string>()));
      co_await std::move(change);
      co_return;
    }
    if (type && *type == "AUDIO_FRAME") {
      header_ = parseFrame(object);
      co_return;
    }
    refuseCapture(CaptureFailureKind::invalidPCM);
  }

  auto& bytes = std::get<std::vector<std::uint8_t>>(message);
  if (!header_) refuseCapture(CaptureFailureKind::invalidPCM);
  // Samples are two bytes each, so a header with a count of 2400 needs exactly 4800 bytes. A
  // client that sends without credit is refused, which bounds the queues.
  if (!sources_.contains(header_->source) ||
      bytes.size() != static_cast<std::size_t>(header_->count) * 2 || credit_ <= 0)
    refuseCapture(CaptureFailureKind::invalidPCM);
  Frame frame = *std::exchange(header_, std::nullopt);
  // The credit comes back in acknowledge, whether the frame was handed to a stream or dropped.
  credit_ -= 1;
  const AudioSource source = frame.source;
  // The arrival time is kept so that fresh can tell how long the frame waited here.
  queues_[source].push_back(PCM{std::move(frame), std::move(bytes), now()});
  // One worker per source keeps that source's frames in order, while other sources proceed
  // independently. The number lets a worker recognise its own entry when it ends.
  if (!workers_.contains(source)) {
    const std::uint64_t worker = nextWorker_++;
    workers_[source] = {worker, TaskHandle()};
    workers_[source].second = scope_.spawn(drain(source, worker));
  }
}

// Checks the whole header before anything is stored: a refusal throws, and send then leaves
// header_ empty.
DirectCaptureSocket::Frame DirectCaptureSocket::parseFrame(const json& header) const {
  Frame frame;
  const json* source = member(header, "source");
  std::optional<AudioSource> parsedSource;
  if (source && source->is_string())
    parsedSource = audioSourceFromRawValue(source->get_ref<const std::string&>());
  if (!parsedSource) refuseCapture(CaptureFailureKind::invalidPCM);
  frame.source = *parsedSource;

  const json* segment = member(header, "segment_id");
  if (!segment || !segment->is_string() ||
      !crypto::UUID::isCanonical(segment->get_ref<const std::string&>()))
    refuseCapture(CaptureFailureKind::invalidPCM);
  frame.segment = segment->get<std::string>();

  const std::optional<std::int64_t> sequence =
      integer(member(header, "frame_sequence"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> generation =
      integer(member(header, "connection_generation"), 1, kMaxSafeInteger);
  const std::optional<std::int64_t> count =
      integer(member(header, "sample_count"), 1, kMaximumFrameSamples);
  if (!sequence || !generation || !count) refuseCapture(CaptureFailureKind::invalidPCM);
  frame.sequence = *sequence;
  frame.generation = *generation;
  frame.count = *count;

  // Positions up to 2^53 - 1, like every other sample position: about 11,900
  // years at 24 kHz, so no recording outgrows it.
  const json* first = member(header, "source_first_sample");
  if (!first || !first->is_string()) refuseCapture(CaptureFailureKind::invalidPCM);
  const std::optional<std::int64_t> sample = signedDecimal(first->get_ref<const std::string&>());
  // The count is subtracted from the limit instead of added to the sample, so the check cannot
  // overflow, and sample plus count stays within the safe range later on.
  if (!sample || *sample < 0 || *sample > kMaxSafeInteger - frame.count)
    refuseCapture(CaptureFailureKind::invalidPCM);
  frame.sample = *sample;

  const json* mono = member(header, "source_mono_start_ns");
  // The timestamp travels as text because a 64-bit nanosecond value can exceed what a JSON number
  // holds exactly in many readers.
  if (!mono || !mono->is_string()) refuseCapture(CaptureFailureKind::invalidPCM);
  const std::optional<std::uint64_t> monoNS = unsignedDecimal(mono->get_ref<const std::string&>());
  if (!monoNS) refuseCapture(CaptureFailureKind::invalidPCM);
  frame.monoNS = *monoNS;

  const json* gap = member(header, "input_gap");
  // A missing or non-boolean mark counts as no gap and does not refuse the frame.
  frame.markedGap = gap && gap->is_boolean() && gap->get<bool>();
  return frame;
}

// Ends everything without waiting for last results. The flag is set first, so that emit, gate and
// the stream callbacks already see a closed socket during the teardown. Finals in the result
// buffer are left there, not erased.
void DirectCaptureSocket::close() {
  closed_ = true;
  if (flushTask_) flushTask_->cancel();
  flushTask_.reset();
  if (grantTask_) grantTask_->cancel();
  grantTask_.reset();
  for (auto& [source, worker] : workers_) worker.second.cancel();
  workers_.clear();
  queues_.clear();
  header_.reset();
  discardConnections();
  events_.clear();
  if (auto waiter = std::exchange(waiter_, std::nullopt))
    waiter->reject(std::make_exception_ptr(CancellationError()));
}

// --- Events --------------------------------------------------------------------------

void DirectCaptureSocket::emit(const std::string& type, json payload) {
  if (closed_) return;
  std::string text;
  try {
    // Dumping throws on text that is not valid UTF-8. Such an event is dropped before the sequence
    // number advances, so the numbers the client sees stay consecutive.
    text = json{{"type", type},
                {"session_id", session_},
                {"event_sequence", sequence_},
                {"payload", std::move(payload)}}
               .dump();
  } catch (const json::exception&) {
    return;
  }
  sequence_ += 1;
  AudioSocketMessage event = std::vector<std::uint8_t>(text.begin(), text.end());
  // A waiter exists only if the queue was empty, so direct delivery does not overtake older
  // events. A waiter that was already cancelled is discarded and the event is queued.
  if (auto waiter = std::exchange(waiter_, std::nullopt); waiter && !waiter->isCompleted()) {
    waiter->resolve(std::move(event));
    return;
  }
  events_.push_back(std::move(event));
}

// Returns the frame's credit and announces the new total, not the increase. It says only that the
// frame was dealt with: dropped frames are acknowledged too, and durable is false.
void DirectCaptureSocket::acknowledge(const Frame& frame) {
  credit_ += 1;
  emit("FRAME_ACCEPTED", {{"source", rawValue(frame.source)},
                          {"frame_sequence", frame.sequence},
                          {"connection_generation", frame.generation},
                          {"durable", false}});
  emit("FLOW_CONTROL", {{"credit_frames", credit_}, {"continuous_lease_renewal", true}});
}

// Rounds outwards to whole milliseconds so that the gap covers each lost sample. Sample 100 with
// count 50 gives start 100 / 24 = 4 and end (150 + 23) / 24 = 7. It also marks the whole capture
// incomplete.
void DirectCaptureSocket::reportGap(const Frame& frame) {
  incomplete_ = true;
  emit("GAP", {{"source", rawValue(frame.source)},
               {"start_ms", frame.sample / 24},
               {"end_ms", (frame.sample + frame.count + 23) / 24},
               {"reason", "DIRECT_STT_BACKLOG"}});
}

// Only tells the client; the caller must end its own work, and the socket stays open until close.
void DirectCaptureSocket::invalidateAccess() {
  emit("INVALIDATED", {{"reason", "ACCESS_REVOKED"}, {"generation", 0}});
}

// --- Grant ------------------------------------------------------------------------------

Task<DirectSttGrant> DirectCaptureSocket::requestGrant(std::shared_ptr<AudioFlowAPI> api,
                                                       std::string session, std::int64_t generation,
                                                       bool retainedAudio,
                                                       std::function<void()> authorize,
                                                       Executor& executor) {
  const std::string path = directSttPath(session);
  authorize();
  // Read before the request leaves, so the grant is built with the time of sending and not the
  // time of arrival.
  const Nanoseconds sentAt = executor.clock().now(ClockKind::continuous);
  auto call = serviceCall(api, path, grantBody(generation, retainedAudio),
                          crypto::UUID::random().lowercaseString(), authorize);
  const json reply = co_await std::move(call);
  authorize();
  co_return DirectSttGrant::fromReply(reply, session, generation, sentAt);
}

// Returns the stored grant while it may still open streams and otherwise renews it. Workers for
// two sources that find it expired together share one request.
Task<DirectSttGrant> DirectCaptureSocket::currentGrant() {
  if (now() < grant_.openUntil) co_return grant_;
  if (grantTask_) {
    // Another demand is renewing: share its outcome, store nothing.
    SharedTask<DirectSttGrant> running = *grantTask_;
    co_return co_await running;
  }
  // The number shows whether grantTask_ is still this renewal when it ends, so that an older one
  // does not clear a newer one.
  const std::uint64_t request = ++grantRequest_;
  grantTask_.emplace(
      scope_, requestGrant(api_, session_, generation_, retainedAudio_, authorize_, executor_));
  SharedTask<DirectSttGrant> renewal = *grantTask_;
  std::exception_ptr failure;
  try {
    DirectSttGrant grant = co_await renewal;
    // The renewal runs as a shared task, so it can succeed although the worker waiting here was
    // cancelled. The grant is stored only if this caller is still wanted.
    co_await checkCancellation();
    gate();
    grant_ = grant;
    if (grantRequest_ == request) grantTask_.reset();
    co_return grant;
  } catch (...) {
    failure = std::current_exception();
  }
  if (grantRequest_ == request) grantTask_.reset();
  std::rethrow_exception(failure);
}

// --- Provider connections ---------------------------------------------------------------

std::shared_ptr<DirectCaptureSocket::SourceConnection> DirectCaptureSocket::connection(
    AudioSource source) const {
  const auto it = connections_.find(source);
  return it == connections_.end() ? nullptr : it->second;
}

// Replaces the source's entry in the map. The connection keeps the grant it was opened with,
// because its finals are uploaded under that grant even after grant_ has changed.
void DirectCaptureSocket::createConnection(AudioSource source, const DirectSttGrant& grant) {
  auto connection = std::make_shared<SourceConnection>();
  connection->grant = grant;
  const crypto::UUID id = connection->id;
  const WeakPtr<DirectCaptureSocket> weak = weakFactory_.weakPtr();

  DirectDeepgramStream::Configuration configuration;
  configuration.accessToken = grant.token;
  configuration.language = grant.language;
  configuration.terms = grant.terms;
  configuration.origin = providerOrigin_;
  configuration.makeSocket = makeProviderSocket_;
  // Callbacks can come late, from a stream that was replaced or after the socket is gone. The weak
  // pointer covers the second case, and the id lets adopt ignore the first.
  configuration.onResult = [weak, source, id](const DirectDeepgramResult& result) {
    if (DirectCaptureSocket* self = weak.get()) self->adopt(result, source, id);
  };
  configuration.onFailure = [weak, source, id](const DirectDeepgramFailure&) {
    if (DirectCaptureSocket* self = weak.get()) self->providerFailed(source, id);
  };
  connection->stream = DirectDeepgramStream::make(std::move(configuration), executor_);
  // Registered before the start is launched, so that an early failure callback finds the
  // connection it belongs to.
  connections_[source] = connection;
  connection->startTask.emplace(scope_, startStream(connection->stream));
}

Task<std::shared_ptr<DirectCaptureSocket::SourceConnection>> DirectCaptureSocket::connectionFor(
    Frame frame) {
  // A stream's result times count from its first frame, so its audio must be contiguous. After a
  // frame at sample 0 with count 2400, the next must start at 2400 in the same segment; a frame at
  // 4800 finishes the old stream and opens another. A connection that has carried no audio fits
  // any frame.
  const AudioSource source = frame.source;
  if (std::shared_ptr<SourceConnection> carrying = connection(source);
      carrying && carrying->first &&
      (frame.segment != carrying->first->segment || !carrying->nextSample ||
       *carrying->nextSample != frame.sample)) {
    bool finished = true;
    try {
      auto finish = carrying->stream->finish();
      co_await std::move(finish);
    } catch (...) {
      // An unfinished stream marks the capture incomplete below.
      finished = false;
    }
    if (!finished) incomplete_ = true;
    // The map may have changed while the finish was awaited, so only the same connection is
    // removed.
    if (auto current = connection(source); current && current->id == carrying->id)
      connections_.erase(source);
  }
  if (!connection(source)) {
    auto grantStep = currentGrant();
    DirectSttGrant grant = co_await std::move(grantStep);
    co_await checkCancellation();
    gate();
    createConnection(source, grant);
  }
  std::shared_ptr<SourceConnection> chosen = connection(source);
  if (!chosen) refuseCapture(CaptureFailureKind::interrupted);
  if (chosen->startTask) {
    SharedTask<void> started = *chosen->startTask;
    co_await started;
  }
  co_await checkCancellation();
  gate();
  // A failure callback may have removed or replaced the connection during the start. Sending into
  // the old stream would yield results that adopt ignores.
  if (auto current = connection(source); !current || current->id != chosen->id)
    refuseCapture(CaptureFailureKind::interrupted);
  co_return chosen;
}

// A frame must pass both limits, age since capture and age since arrival.
bool DirectCaptureSocket::fresh(const PCM& pcm) const {
  const std::uint64_t nowNS = nowNS_();
  // The minimum keeps the unsigned subtraction from wrapping: a timestamp ahead of the clock
  // counts as age 0. With the clock at 5 s, a frame from 2.5 s is 2.5 s old and fails.
  if (nowNS - std::min(pcm.frame.monoNS, nowNS) > kFreshnessNS) return false;
  return now() - pcm.received <= kFreshness;
}

// A dropped frame still returns its credit; without that, the client would run out and stop
// sending.
void DirectCaptureSocket::drop(const Frame& frame) {
  reportGap(frame);
  acknowledge(frame);
}

// Takes one source's frames from the front until the queue is empty, then removes itself; the next
// frame starts a new worker. Each round ends in a hand-over, a drop or the end of the worker.
Task<void> DirectCaptureSocket::drain(AudioSource source, std::uint64_t worker) {
  CancellationToken cancellation = co_await currentCancellation();
  while (!cancellation.isCancelled()) {
    // Looked up anew each round, because a close or a stop may clear the queues while this worker
    // is suspended.
    auto queue = queues_.find(source);
    if (queue == queues_.end() || queue->second.empty()) break;
    PCM pcm = std::move(queue->second.front());
    queue->second.pop_front();
    const Frame frame = pcm.frame;

    std::exception_ptr failure;
    try {
      co_await checkCancellation();
      gate();
      if (auto back = retryAfter_.find(source); back != retryAfter_.end() && now() < back->second) {
        drop(frame);
        continue;
      }
      if (!fresh(pcm)) {
        drop(frame);
        continue;
      }
      auto connect = connectionFor(frame);
      std::shared_ptr<SourceConnection> chosen = co_await std::move(connect);
      // Opening a connection may take longer than the freshness limit, so the age is checked
      // again. A frame dropped here leaves nextSample behind, so on a stream that already carries
      // audio the next frame no longer fits and connectionFor starts afresh.
      if (!fresh(pcm)) {
        drop(frame);
        continue;
      }
      // The first frame fixes the stream's place in time for adopt and identifies the stream in
      // each uploaded row.
      if (!chosen->first) {
        chosen->first = frame;
        if (retainedAudio_) chosen->firstSampleSHA256 = crypto::sha256Hex(pcm.bytes);
      }
      // Advanced before the send, because results can arrive while the send is suspended and adopt
      // refuses those that end past this position.
      chosen->nextSample = frame.sample + frame.count;
      auto handOver = chosen->stream->send(std::move(pcm.bytes), [this] { gate(); });
      co_await std::move(handOver);
      // The frame itself was sent, but the client marked missing input at it, so the capture still
      // counts as incomplete.
      if (frame.markedGap) reportGap(frame);
      acknowledge(frame);
      continue;
    } catch (...) {
      failure = std::current_exception();
    }
    if (closed_) break;
    // A stop receipt cut the worker short: the provider stream is finished
    // by the receipt (asked to close, its last results awaited), not cut off.
    if (finishing_) break;
    // Lost access ends the worker instead of backing off, since a new connection would need the
    // same permission.
    if (isAuthorizationFailure(failure)) {
      invalidateAccess();
      break;
    }
    // Taken out of the map before the cancel, so a failure callback from the cancelled stream
    // finds nothing to act on.
    if (auto failed = connection(source)) {
      connections_.erase(source);
      failed->stream->cancel();
    }
    retryAfter_[source] = now() + kProviderBackOff;
    drop(frame);
  }
  // After a stop or close the entry may be gone or belong to a later worker; the number keeps this
  // one from erasing it.
  if (auto it = workers_.find(source); it != workers_.end() && it->second.first == worker)
    workers_.erase(it);
}

// Returns true only if each stream that carried audio finished properly. Streams without audio
// have no results to wait for and are simply cancelled. Finished connections stay in the map, so
// that results arriving during the finish can still be adopted.
Task<bool> DirectCaptureSocket::finishSources() {
  std::vector<std::shared_ptr<SourceConnection>> carrying;
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->second->first) {
      std::shared_ptr<SourceConnection> idle = it->second;
      it = connections_.erase(it);
      if (idle->startTask) idle->startTask->cancel();
      idle->stream->cancel();
    } else {
      carrying.push_back(it->second);
      ++it;
    }
  }
  // The finishes run side by side, each bounded by its stream's own
  // finish time-out.
  struct Outcome {
    std::size_t remaining = 0;
    bool clean = true;
    std::optional<Completion<void>> done;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->remaining = carrying.size();
  if (carrying.empty()) co_return true;
  TaskScope group(executor_);
  for (const std::shared_ptr<SourceConnection>& connection : carrying) {
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine. Captures would die with the temporary lambda while the task was still running.
    group.spawn([](std::shared_ptr<SourceConnection> connection,
                   std::shared_ptr<Outcome> outcome) -> Task<void> {
      bool finished = true;
      try {
        auto finish = connection->stream->finish();
        co_await std::move(finish);
      } catch (...) {
        // An unfinished stream makes the outcome unclean.
        finished = false;
      }
      outcome->clean = outcome->clean && finished;
      // The last stream to finish wakes the waiting caller; a failed one counts down as well, so
      // it cannot hold up the rest.
      if (--outcome->remaining == 0 && outcome->done) outcome->done->resolve();
    }(connection, outcome));
  }
  CompletionAwaiter<void> all([outcome](Completion<void> completion, const TaskContext&) {
    outcome->done = completion;
    return std::function<void()>(
        [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
  });
  co_await all;
  co_return outcome->clean;
}

void DirectCaptureSocket::discardConnections() {
  // The map is emptied before any stream is cancelled, so callbacks raised by a cancel find no
  // connection to change.
  std::map<AudioSource, std::shared_ptr<SourceConnection>> taken = std::move(connections_);
  connections_.clear();
  for (auto& [source, connection] : taken) {
    if (connection->startTask) connection->startTask->cancel();
    connection->stream->cancel();
  }
}

// --- Results ----------------------------------------------------------------------------

std::string DirectCaptureSocket::utteranceID(const std::string& key) {
  std::array<std::uint8_t, 32> digest =
      crypto::sha256({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x80);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  const std::string hex = crypto::lowercaseHex(std::span<const std::uint8_t>(digest.data(), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// Moves a result from stream time to session time, shows it to the client and, if final, queues it
// for upload. Results from a replaced stream or with impossible times are ignored without an
// event.
void DirectCaptureSocket::adopt(const DirectDeepgramResult& result, AudioSource source,
                                crypto::UUID connectionID) {
  if (!opened_ || closed_) return;
  try {
    authorize_();
  } catch (...) {
    // A result that arrives after the grant ended is not adopted.
    return;
  }
  const std::shared_ptr<SourceConnection> c = connection(source);
  if (!c || !(c->id == connectionID) || !c->first || !c->nextSample) return;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge offset.
  if (c->first->monoNS < originNS_) return;
  // With a first frame 1,500,000,000 ns after the origin the base is 1500 ms, and a result at 200
  // to 900 ms becomes 1700 to 2400 ms.
  const auto base = static_cast<std::int64_t>((c->first->monoNS - originNS_) / 1'000'000);
  if (result.startMS < 0 || result.endMS < result.startMS) return;
  if (result.endMS > kMaxSafeInteger - base) return;
  const std::int64_t start = base + result.startMS;
  const std::int64_t end = base + result.endMS;
  // Never past the audio handed to this connection, with a millisecond of
  // rounding.
  if (end > (*c->nextSample + 23) / 24 + 1) return;

  // Cut before the id is computed, so the id matches the text that is actually shown and stored.
  const std::string text = graphemePrefix(result.text, kMaximumResultCharacters);
  const std::string key = session_ + "/" + std::to_string(generation_) + "/" +
                          std::string(rawValue(source)) + "/" + std::to_string(c->first->sample) +
                          "/" + std::to_string(start) + "/" + std::to_string(end) + "/" + text;
  const std::string id = utteranceID(key);
  emit("TRANSCRIPT_DELTA", {{"source", rawValue(source)},
                            {"utterance_id", id},
                            {"text", text},
                            {"start_ms", start},
                            {"end_ms", end},
                            {"final", result.isFinal}});
  // Interim results go to the client only; they are not uploaded.
  if (!result.isFinal) return;
  // A repeated final has the same key and so the same id, and is not queued twice.
  if (resultBuffer_->holds(id)) return;
  // A final that finds the buffer full is lost to the upload. It is reported as a gap at the
  // connection's first frame, which also marks the capture incomplete.
  if (resultBuffer_->pending.size() >= DirectSttFinalBuffer::capacity) {
    reportGap(*c->first);
    return;
  }
  // A key that is not wholly a number, such as "3a", leaves speaker 0. Numbers are clamped, so
  // "40000" becomes 32767 and "-3" becomes 0.
  std::int64_t speaker = 0;
  if (result.speakerKey) {
    const std::string& speakerText = *result.speakerKey;
    std::int64_t number = 0;
    const auto [end, error] =
        std::from_chars(speakerText.data(), speakerText.data() + speakerText.size(), number);
    if (error == std::errc() && end == speakerText.data() + speakerText.size())
      speaker = std::clamp<std::int64_t>(number, 0, 32767);
  }
  json stream = {{"first_sample", c->first->sample},
                 {"first_mono_ns", std::to_string(c->first->monoNS)},
                 {"first_sample_count", c->first->count},
                 {"next_sample", *c->nextSample}};
  if (c->firstSampleSHA256) stream["first_sample_sha256"] = *c->firstSampleSHA256;
  json row = {{"source", rawValue(source)}, {"id", id},      {"text", text},
              {"start_ms", start},          {"end_ms", end}, {"speaker", speaker},
              {"stream", std::move(stream)}};
  DirectSttFinalBuffer::Final final;
  // Taken from the connection and not from grant_, which may have been renewed since this stream
  // was opened.
  final.grantID = c->grant.id;
  final.grantProof = c->grant.proof;
  final.utteranceID = id;
  final.row = row.dump();
  resultBuffer_->pending.push_back(std::move(final));
}

void DirectCaptureSocket::providerFailed(AudioSource source, crypto::UUID id) {
  const std::shared_ptr<SourceConnection> c = connection(source);
  // A failure from a stream that is no longer the current one must not remove its successor or
  // start a pause.
  if (!c || !(c->id == id)) return;
  connections_.erase(source);
  incomplete_ = true;
  retryAfter_[source] = now() + kProviderBackOff;
}

// --- Finals -------------------------------------------------------------------------------

Task<void> DirectCaptureSocket::flushLoop() {
  CancellationToken cancellation = co_await currentCancellation();
  while (!cancellation.isCancelled()) {
    auto tick = sleepFor(ClockKind::continuous, kFlushInterval);
    co_await tick;
    // Once a stop has begun, the remaining uploads belong to makeStopReceipt.
    if (closed_ || finishing_) co_return;
    std::exception_ptr failure;
    try {
      auto flush = flushBatch();
      co_await std::move(flush);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && isAuthorizationFailure(failure)) {
      invalidateAccess();
      co_return;
    }
  }
}

// Uploads one batch from the front of the buffer and removes it only after a matching receipt. Any
// exception leaves the rows in place for another attempt.
Task<void> DirectCaptureSocket::flushBatch() {
  // Keeps the buffer alive across the request: the coordinator may drop it.
  const std::shared_ptr<DirectSttFinalBuffer> buffer = resultBuffer_;
  std::vector<DirectSttFinalBuffer::Final>& pending = buffer->pending;
  if (pending.empty()) co_return;
  // The front row's id becomes the key of the request, so it must not be empty.
  if (pending.front().utteranceID.empty()) refuseCapture(CaptureFailureKind::invalidReceipt);

  // A batch that went out before is resent exactly as it went.
  std::size_t count = buffer->sentCount.value_or(0);
  // The body names one grant, so a batch stops where the grant changes: rows under A, A, B go out
  // as two and then one. Twenty rows under one grant go out as 16 and then 4.
  if (count == 0 || count > pending.size()) {
    count = 0;
    while (count < pending.size() && count < kBatchRows &&
           pending[count].grantID == pending.front().grantID)
      ++count;
  }
  json results = json::array();
  std::set<std::string> sentIDs;
  for (std::size_t i = 0; i < count; ++i) {
    results.push_back(json::parse(pending[i].row));
    sentIDs.insert(pending[i].utteranceID);
  }
  json body = {{"capture_generation", generation_},
               {"grant_id", pending.front().grantID},
               {"grant_proof", pending.front().grantProof},
               {"results", std::move(results)}};
  // A resent batch begins with the same row and so goes out under the same key.
  const std::string key = pending.front().utteranceID;

  co_await checkCancellation();
  gate();
  // Stored before the upload. If the reply is lost, the retry sends the same rows even though more
  // finals have joined the buffer meanwhile.
  buffer->sentCount = count;
  auto upload =
      serviceCall(api_, directTranscriptPath(session_), std::move(body), key, [this] { gate(); });
  const json reply = co_await std::move(upload);
  co_await checkCancellation();
  gate();

  const json* replySession = member(reply, "session_id");
  const json* replyResults = member(reply, "results");
  if (!replySession || *replySession != session_ || !replyResults || !replyResults->is_array())
    refuseCapture(CaptureFailureKind::invalidReceipt);
  std::set<std::string> acceptedIDs;
  for (const json& result : *replyResults) {
    if (!result.is_object()) refuseCapture(CaptureFailureKind::invalidReceipt);
    const json* id = member(result, "utterance_id");
    if (id && id->is_string()) acceptedIDs.insert(id->get<std::string>());
  }
  // The receipt must name exactly the rows that were sent; a missing or foreign id refuses it and
  // nothing is removed. An entry without a text id adds nothing to the set.
  if (acceptedIDs != sentIDs) refuseCapture(CaptureFailureKind::invalidReceipt);
  // Finals that arrived during the upload were appended at the back, so the first count rows are
  // still the ones just confirmed.
  buffer->removeFront(count);
}

// Runs until the buffer is empty or a batch throws. It does not retry; the caller limits the time.
Task<void> DirectCaptureSocket::flushAll() {
  while (!resultBuffer_->pending.empty()) {
    auto flush = flushBatch();
    co_await std::move(flush);
  }
}

Task<DirectCaptureSocket::StopReceipt> DirectCaptureSocket::stopReceipt() {
  // In the socket's own scope, like a language change.
  auto receipt = scope_.run(makeStopReceipt());
  co_return co_await std::move(receipt);
}

Task<DirectCaptureSocket::StopReceipt> DirectCaptureSocket::makeStopReceipt() {
  // Set first, so that send refuses new input and the workers stopped below leave their streams
  // for finishSources instead of cancelling them.
  finishing_ = true;
  // A running worker, a queued frame or a header without its bytes means that audio is being cut
  // off, so the receipt cannot be closed even if all uploads succeed.
  bool quiet = workers_.empty() && !header_;
  for (const auto& [source, queue] : queues_) quiet = quiet && queue.empty();
  std::vector<TaskHandle> stopped;
  if (!quiet) {
    for (auto& [source, worker] : workers_) {
      worker.second.cancel();
      stopped.push_back(worker.second);
    }
    workers_.clear();
    queues_.clear();
    header_.reset();
  }
  // The loop is cancelled and then awaited, so that its upload does not overlap with flushAll on
  // the same rows.
  if (flushTask_) {
    flushTask_->cancel();
    SharedTask<void> loop = *flushTask_;
    try {
      co_await loop;
    } catch (...) {
      // The loop was cancelled just above; its ending carries no failure.
    }
    flushTask_.reset();
  }
  // A stopped worker leaves its provider stream between sends before the
  // stream is asked to finish (a stream refuses to finish mid-send).
  for (int wait = 0; wait < 100; ++wait) {
    if (std::all_of(stopped.begin(), stopped.end(),
                    [](const TaskHandle& worker) { return worker.isFinished(); }))
      break;
    auto tick = sleepFor(ClockKind::continuous, std::chrono::milliseconds(1));
    co_await std::move(tick);
  }
  // The streams finish before the final upload because finishing can deliver last finals, which
  // must be in the buffer by then.
  auto finishing = finishSources();
  const bool clean = co_await std::move(finishing);

  bool flushed = true;
  try {
    auto uploads = withDeadline(ClockKind::continuous, kFinalFlushDeadline, flushAll());
    co_await std::move(uploads);
  } catch (...) {
    // An unfinished flush marks the capture incomplete below.
    flushed = false;
  }
  if (!flushed) incomplete_ = true;

  StopReceipt receipt;
  receipt.grantID = grant_.id;
  receipt.grantProof = grant_.proof;
  // Closed speaks of the ending only, incomplete of the whole capture. A frame dropped early in an
  // otherwise orderly recording gives closed true and incomplete true.
  receipt.closed = quiet && clean && resultBuffer_->pending.empty();
  receipt.incomplete = !receipt.closed || incomplete_;
  co_return receipt;
}

// --- Language ------------------------------------------------------------------------------

Task<std::optional<DirectSttGrant>> DirectCaptureSocket::languageGrant(json body, std::string key) {
  // Like requestGrant, but with the body and key of the caller. It returns the grant without
  // storing it, so a refusal leaves grant_ untouched.
  authorize_();
  const Nanoseconds sentAt = now();
  auto call =
      serviceCall(api_, directSttPath(session_), std::move(body), std::move(key), authorize_);
  const json reply = co_await std::move(call);
  authorize_();
  co_return DirectSttGrant::fromReply(reply, session_, generation_, sentAt);
}

// Finishes the old streams first, so that their last results are still adopted, and then discards
// them. No stream is opened here: connectionFor opens one under the new grant when the next frame
// is drained.
Task<void> DirectCaptureSocket::changeLanguage(std::string language, std::string requestID) {
  auto finishing = finishSources();
  if (!co_await std::move(finishing)) incomplete_ = true;
  discardConnections();

  json body = grantBody(generation_, retainedAudio_);
  body["language"] = language;
  body["request_id"] = requestID;
  // The refusal is carried out of the handler because a coroutine cannot await inside a catch
  // block, and the fallback below has to.
  std::exception_ptr refusal;
  try {
    auto requested = languageGrant(std::move(body), requestID);
    std::optional<DirectSttGrant> granted = co_await std::move(requested);
    grant_ = *granted;
  } catch (...) {
    refusal = std::current_exception();
  }
  if (refusal) {
    if (isAuthorizationFailure(refusal)) {
      invalidateAccess();
      co_return;
    }
    // The service's own choice of language stands in for the refused one;
    // its failures leave the grant as it was.
    try {
      auto fallback = languageGrant(grantBody(generation_, retainedAudio_),
                                    crypto::UUID::random().lowercaseString());
      std::optional<DirectSttGrant> granted = co_await std::move(fallback);
      grant_ = *granted;
    } catch (...) {
      // A failed fallback keeps the grant as it was, as said above.
    }
  }
  co_await checkCancellation();
  gate();
  // Announces the language in force, which may differ from the one asked for. If "de" is refused
  // and the grant stays at "en", the client gets "en" with its own request id.
  emit("ASR_LANGUAGE", {{"language", grant_.language}, {"request_id", requestID}});
}

}  // namespace norvale
