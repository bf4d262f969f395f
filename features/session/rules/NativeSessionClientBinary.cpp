// NativeSessionClient's raw-byte requests: note images, folder files, capture
// audio, transcript playback ranges, attachments and the audio stream.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/json/JSONText.h"
#include "base/json/StrictJSON.h"
#include "base/text/ASCII.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptPlaybackTarget.h"
#include "features/session/rules/NativeJSONResponseBounds.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/NativeSessionClientInternal.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = SessionFailure::Kind;

using sessionclient::fail;
using sessionclient::isLowerCanonicalUUID;
using sessionclient::isSuccess;
using sessionclient::kAudioRangeBytes;
using sessionclient::lowered;

// 20 MiB (20 × 1,048,576), the body bound handed to the note-image transport for a full image; a
// probe passes 1 instead.
constexpr std::size_t kImageBytes = 20971520;
// 24 MiB, applied three times to one reply: as the transport's bound, to the bytes taken, and as
// the parser's limit.
constexpr std::size_t kCurrentNoteBytes = 25165824;
constexpr std::size_t kFolderFileBytes = 20971520;
// A 44-byte WAV header and 30 s of 24 kHz 16-bit mono audio.
constexpr std::size_t kAudioReadReplyBytes = 1440044;
// 5 s of the same audio.
constexpr std::size_t kAudioChunkBytes = 240000;
// Does not fit a signed 32-bit integer, so the offsets compared with it have to stay 64-bit.
constexpr std::int64_t kLastRangeByte = 4294967293;
constexpr std::size_t kAttachmentBytes = 20971520;
// 64 KiB. It caps a 2xx body while it is read and is checked again on whatever body comes back,
// error bodies included.
constexpr std::size_t kAttachmentReplyBytes = 65536;

using ascii::isDigit;

// The pieces of a path split at "/", empty pieces kept.
std::vector<std::string_view> splitPath(std::string_view path) {
  // The pieces are views into `path`, so they are valid only while the caller's string lives. A
  // leading "/" gives an empty first piece and a trailing "/" an empty last one: "/v1/audio/x" has
  // four pieces, "/v1/audio/x/" five, which is how the exact counts in the path checks refuse a
  // trailing slash.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool isAnyCaseUUID(std::string_view text) {
  return crypto::UUID::parse(text).has_value();
}

// One or more ASCII digits whose value fits an unsigned 64-bit integer.
bool isSequence(std::string_view text) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. For
    // 18446744073709551615 the last step has value 1844674407370955161 and digit 5, and (max - 5)
    // / 10 is that same value, so it passes; with a last digit of 6 the limit drops by one and the
    // text is refused. Leading zeros are accepted.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Header values and idempotency keys: well-formed UTF-8 of `minimum` to 128
// bytes without a control character (below U+0020, or U+007F).
bool isHeaderText(std::string_view text, std::size_t minimum) {
  if (text.size() < minimum || text.size() > 128) return false;
  for (char c : text) {
    // Where plain char is signed, bytes from 0x80 up would be negative and fall under the 0x20
    // test, refusing all non-ASCII text.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return jsontext::isValidUtf8(text);
}

// The timeout of a deadline-bound request: the time left, at least 1 ms.
Nanoseconds deadlineTimeout(const NativeNoteImageDeadline& deadline) {
  // remaining() is in seconds as a double. With 0.0004 s left, or with the deadline already past,
  // the result is 1 ms, so a request never carries a zero or negative timeout.
  const auto left =
      std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(deadline.remaining()));
  return std::max<Nanoseconds>(left, std::chrono::milliseconds(1));
}

[[noreturn]] void imageTimeout() {
  throw NativeNoteImageFailure("IMAGE_TIMEOUT");
}

// The callback is optional, and calling an empty std::function would throw std::bad_function_call.
// Whatever the callback itself throws passes through and ends the operation.
void dispatch(const NativeSessionClient::BeforeDispatch& beforeDispatch) {
  if (beforeDispatch) beforeDispatch();
}

}  // namespace

// --- Raw bytes ----------------------------------------------------------------

bool NativeSessionClient::tokenDue() const {
  // The margin is inclusive: with an expiry at 900 s the token counts as due from 870 s on. An
  // empty access token is due whatever the expiry says.
  return access_.empty() || now() + refreshMargin >= expiry_;
}

// `epoch` is the value the operation copied from epoch_ when it started. Any start, end or reset
// of the session since then makes them differ, so a call begun in one lifetime cannot finish in
// the next one, even for the same user.
void NativeSessionClient::checkEpoch(std::int64_t epoch) const {
  if (epoch != epoch_) fail(Kind::ended);
}

// Common first half of the deadline-bound downloads. The caller passes the epoch it read before
// this first suspension, and must build its request only after this returns, because the refresh
// may replace access_.
Task<void> NativeSessionClient::prepareNoteImageFetch(std::int64_t epoch,
                                                      NativeNoteImageDeadline deadline,
                                                      BeforeDispatch beforeDispatch,
                                                      NoteImageCheckOrder order) {
  // Comes before the cancellation check, so a task that is both late and cancelled reports
  // IMAGE_TIMEOUT.
  if (!deadline.isBefore()) imageTimeout();
  co_await checkCancellation();
  dispatch(beforeDispatch);
  // The refresh is not given the deadline and may outlast it, which is why the deadline,
  // cancellation and `beforeDispatch` are all checked a second time below.
  if (tokenDue()) co_await refreshSession();
  if (!deadline.isBefore()) imageTimeout();
  co_await checkCancellation();
  // The order decides which error wins when the session changed and the callback also refuses:
  // SessionFailure::ended in this branch, the callback's own error in the other.
  if (order == NoteImageCheckOrder::epochBeforeDispatch) {
    checkEpoch(epoch);
    dispatch(beforeDispatch);
  } else {
    dispatch(beforeDispatch);
    checkEpoch(epoch);
  }
}

// Runs before the caller looks at the status, so a refusal that arrives too late is reported as a
// timeout, a cancellation or an ended session and not as HTTPFailure.
Task<void> NativeSessionClient::checkNoteImageReply(NativeNoteImageResponse response,
                                                    std::int64_t epoch,
                                                    NativeNoteImageDeadline deadline,
                                                    BeforeDispatch beforeDispatch) {
  // Holds whichever check failed first, so that the body can be retired before the same error is
  // thrown on unchanged.
  std::exception_ptr error;
  try {
    if (!deadline.isBefore()) imageTimeout();
    co_await checkCancellation();
    dispatch(beforeDispatch);
    checkEpoch(epoch);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // The bytes of a fetch that no longer counts are released at once.
    if (response.body) response.body->retire();
    std::rethrow_exception(error);
  }
}

Task<NativeNoteImageResponse> NativeSessionClient::noteImageContent(
    NativeNoteImageLocator locator, bool probe, NativeNoteImageDeadline deadline,
    BeforeDispatch beforeDispatch) {
  // The arguments are moved into by-value parameters of the body coroutine, so its frame owns them
  // across every suspension. The other public operations here follow the same pattern.
  return owned(noteImageContentBody(std::move(locator), probe, std::move(deadline),
                                    std::move(beforeDispatch)));
}

Task<NativeNoteImageResponse> NativeSessionClient::noteImageContentBody(
    NativeNoteImageLocator locator, bool probe, NativeNoteImageDeadline deadline,
    BeforeDispatch beforeDispatch) {
  if (!noteImageTransport_ || !usable()) throw NativeNoteImageFailure("IMAGE_STORAGE_UNAVAILABLE");
  const std::int64_t epoch = epoch_;
  co_await prepareNoteImageFetch(epoch, deadline, beforeDispatch,
                                 NoteImageCheckOrder::epochBeforeDispatch);
  Query query;
  for (auto& [name, value] : locator.query()) query.push_back({name, value});
  // Built only now, so that access_ is the token left by a possible refresh in
  // prepareNoteImageFetch().
  HTTPRequest outgoing = request("/v1/attachments/" + locator.assetID + "/content", "GET",
                                 std::nullopt, std::nullopt, access_, query);
  outgoing.headers.set("Accept", "image/png, image/jpeg");
  // Asks for the first byte only. The one-byte limit given to the transport below also bounds a
  // reply that ignores the range.
  if (probe) outgoing.headers.set("Range", "bytes=0-0");
  outgoing.idleTimeout = deadlineTimeout(deadline);

  if (!deadline.isBefore()) imageTimeout();
  co_await checkCancellation();
  // Third run of the callback in this call, after two in prepareNoteImageFetch();
  // checkNoteImageReply() makes the fourth. The callback therefore has to tolerate being repeated.
  dispatch(beforeDispatch);
  checkEpoch(epoch);
  NativeNoteImageResponse response =
      co_await noteImageTransport_(std::move(outgoing), probe ? 1 : kImageBytes, deadline);
  co_await checkNoteImageReply(response, epoch, deadline, beforeDispatch);
  if (isSuccess(response.status)) co_return response;
  // A 401 ends here as well: there is no refresh and no second send. On success the body is left
  // untaken for the caller.
  throw HTTPFailure::fromBody(response.status, response.body->take());
}

Task<json> NativeSessionClient::noteImageCurrentNote(NativeNoteImageLocator locator,
                                                     NativeNoteImageDeadline deadline,
                                                     BeforeDispatch beforeDispatch) {
  return owned(
      noteImageCurrentNoteBody(std::move(locator), std::move(deadline), std::move(beforeDispatch)));
}

Task<json> NativeSessionClient::noteImageCurrentNoteBody(NativeNoteImageLocator locator,
                                                         NativeNoteImageDeadline deadline,
                                                         BeforeDispatch beforeDispatch) {
  if (!noteImageTransport_ || !usable()) throw NativeNoteImageFailure("IMAGE_STORAGE_UNAVAILABLE");
  const std::int64_t epoch = epoch_;
  co_await prepareNoteImageFetch(epoch, deadline, beforeDispatch,
                                 NoteImageCheckOrder::epochBeforeDispatch);
  // request() throws invalidConfiguration if the joined path holds "..", "?" or "#", so locator
  // fields with such text fail before anything is sent.
  HTTPRequest outgoing = request("/v1/meetings/" + locator.meetingID + "/notes/" + locator.kind,
                                 "GET", std::nullopt, std::nullopt, access_, {});
  outgoing.idleTimeout = deadlineTimeout(deadline);
  NativeNoteImageResponse response =
      co_await noteImageTransport_(std::move(outgoing), kCurrentNoteBytes, deadline);
  co_await checkNoteImageReply(response, epoch, deadline, beforeDispatch);
  // Taken before the status is examined because both outcomes need the bytes: a refusal for its
  // error body, a success for the note.
  const std::string bytes = response.body->take();
  if (!isSuccess(response.status)) throw HTTPFailure::fromBody(response.status, bytes);
  // Status 0 marks a reply that was delivered as a success but whose content is unacceptable, as
  // opposed to a refusal by the service.
  if (bytes.size() > kCurrentNoteBytes) throw HTTPFailure(0);
  json object = StrictJSON::parse(bytes, kCurrentNoteBytes);
  if (!object.is_object()) throw HTTPFailure(0);
  co_return object;
}

Task<NativeNoteImageResponse> NativeSessionClient::folderFileContent(
    std::string id, NativeNoteImageDeadline deadline, BeforeDispatch beforeDispatch) {
  return owned(
      folderFileContentBody(std::move(id), std::move(deadline), std::move(beforeDispatch)));
}

Task<NativeNoteImageResponse> NativeSessionClient::folderFileContentBody(
    std::string id, NativeNoteImageDeadline deadline, BeforeDispatch beforeDispatch) {
  // The id goes into the path as given, so it must already be in lower case;
  // uploadAttachmentBody() accepts either case and rewrites it.
  if (!isLowerCanonicalUUID(id) || !noteImageTransport_ || !usable())
    throw FolderFilesFailure(FolderFilesFailure::Kind::contextChanged);
  const std::int64_t epoch = epoch_;
  // Unlike the image downloads, a refusal by the caller's check takes precedence over
  // SessionFailure::ended here.
  co_await prepareNoteImageFetch(epoch, deadline, beforeDispatch,
                                 NoteImageCheckOrder::dispatchBeforeEpoch);
  HTTPRequest outgoing = request("/v1/folder-documents/" + id + "/content", "GET", std::nullopt,
                                 std::nullopt, access_, {});
  outgoing.headers.set("Accept", "application/octet-stream");
  outgoing.idleTimeout = deadlineTimeout(deadline);
  NativeNoteImageResponse response =
      co_await noteImageTransport_(std::move(outgoing), kFolderFileBytes, deadline);
  co_await checkNoteImageReply(response, epoch, deadline, beforeDispatch);
  // A partial or other 2xx reply is not the whole document.
  if (response.status == 200) co_return response;
  // Also reached by 2xx statuses other than 200, such as 206, so this failure does not always
  // carry an error status.
  throw HTTPFailure::fromBody(response.status, response.body->take());
}

bool NativeSessionClient::isRetainedCaptureChunkPath(std::string_view path) {
  const auto pieces = splitPath(path);
  // "/v1/capture-sessions/{uuid}/chunks/7" splits into "", "v1", "capture-sessions", the UUID,
  // "chunks" and "7". A query would stick to the last piece and fail the digit check.
  return pieces.size() == 6 && pieces[0].empty() && pieces[1] == "v1" &&
         pieces[2] == "capture-sessions" && isAnyCaseUUID(pieces[3]) && pieces[4] == "chunks" &&
         isSequence(pieces[5]);
}

HTTPRequest NativeSessionClient::audioRequest(const std::string& path, const std::string& method,
                                              const std::optional<std::string>& data,
                                              const AudioHeaders& headers,
                                              const std::optional<std::string>& key,
                                              bool upload) const {
  HTTPRequest outgoing = request(path, method, data, key, access_, {});
  outgoing.headers.set("Accept", upload ? "application/json" : "audio/wav");
  // Audio bytes are read exactly as stored: a decoded body would no longer
  // match the range and length the reply announces.
  if (!upload) outgoing.headers.set("Accept-Encoding", "identity");
  if (upload) outgoing.headers.set("Content-Type", "application/octet-stream");
  // audioDataBody() has already matched these names against its lists, none of which holds Accept,
  // Accept-Encoding or Content-Type, so a caller cannot replace the fields set above.
  for (const auto& [name, value] : headers) outgoing.headers.set(name, value);
  // `data` is dereferenced unchecked: `upload` is true only for the chunk paths, where
  // audioDataBody() has insisted on a body. A full 240,000-byte chunk gets about 37 s (30 plus
  // 240,000 / 32,768), a read about 74 s.
  outgoing.totalTimeout = transferTimeout(upload ? data->size() : kAudioReadReplyBytes);
  return outgoing;
}

Task<void> NativeSessionClient::guardUpload(std::int64_t epoch, BeforeDispatch beforeDispatch) {
  // Without a callback nothing is checked here, cancellation included; the callers have compared
  // the epoch themselves after their last refresh or exchange.
  if (!beforeDispatch) co_return;
  checkEpoch(epoch);
  co_await checkCancellation();
  beforeDispatch();
  // Repeated because the session may have changed while the cancellation check was suspended, or
  // through the callback itself.
  checkEpoch(epoch);
  co_await checkCancellation();
}

Task<NativeSessionClient::AudioDataReply> NativeSessionClient::audioData(
    std::string path, std::string method, std::optional<std::string> data, AudioHeaders headers,
    std::optional<std::string> key, BeforeDispatch beforeDispatch) {
  return owned(audioDataBody(std::move(path), std::move(method), std::move(data),
                             std::move(headers), std::move(key), std::move(beforeDispatch)));
}

Task<NativeSessionClient::AudioDataReply> NativeSessionClient::audioDataBody(
    std::string path, std::string method, std::optional<std::string> data, AudioHeaders headers,
    std::optional<std::string> key, BeforeDispatch beforeDispatch) {
  // Names are in lower case because they are compared with lowered(name).
  static constexpr std::string_view retainedHeaders[] = {
      "x-content-sha256", "x-source",        "x-segment-id",         "x-first-sample",
      "x-sample-count",   "x-mono-start-ns", "x-capture-generation", "x-lease-version"};
  static constexpr std::string_view recoveryHeaders[] = {"x-content-sha256"};
  static constexpr std::string_view readHeaders[] = {"range"};

  const auto pieces = splitPath(path);
  const bool read = pieces.size() == 4 && pieces[0].empty() && pieces[1] == "v1" &&
                    pieces[2] == "audio" && isAnyCaseUUID(pieces[3]);
  const bool recovery = pieces.size() == 6 && pieces[0].empty() && pieces[1] == "v1" &&
                        pieces[2] == "recoveries" && isAnyCaseUUID(pieces[3]) &&
                        pieces[4] == "chunks" && isSequence(pieces[5]);
  const bool retained = isRetainedCaptureChunkPath(path);
  std::span<const std::string_view> allowed;
  if (read) {
    // Tests for presence, not content: a read with an empty body string is refused too.
    if (method != "GET" || data || key) fail(Kind::invalidConfiguration);
    allowed = readHeaders;
  } else if (recovery || retained) {
    if (method != "PUT") fail(Kind::invalidConfiguration);
    if (!data || data->empty() || data->size() > kAudioChunkBytes || !key || !beforeDispatch)
      fail(Kind::invalidConfiguration);
    // The two arrays differ in length and so in type; converting each to a span gives both
    // branches one common type.
    allowed = recovery ? std::span<const std::string_view>(recoveryHeaders)
                       : std::span<const std::string_view>(retainedHeaders);
  } else {
    fail(Kind::invalidConfiguration);
  }
  if (headers.size() > allowed.size()) fail(Kind::invalidConfiguration);
  std::vector<std::string> seen;
  // The map's keys are case-sensitive, so "X-Source" and "x-source" can both be in it. Comparing
  // lowered names catches such a pair, which would otherwise name the same HTTP field twice.
  for (const auto& [name, value] : headers) {
    const std::string lower = lowered(name);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) fail(Kind::invalidConfiguration);
    if (std::find(allowed.begin(), allowed.end(), lower) == allowed.end())
      fail(Kind::invalidConfiguration);
    if (!isHeaderText(value, 1)) fail(Kind::invalidConfiguration);
    seen.push_back(lower);
  }
  if (key && !isHeaderText(*key, 8)) fail(Kind::invalidConfiguration);

  // Comes after all argument checks, so a malformed call reports invalidConfiguration even when
  // the session is over.
  if (!usable()) fail(Kind::ended);
  const std::int64_t epoch = epoch_;
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  // Read with no suspension before the request below is built, so it names the very token that
  // request carries. If a refresh installs another token while guardUpload() or the exchange is
  // suspended, the versions differ and a 401 is known to concern the old one.
  const std::int64_t version = tokenVersion_;
  // Uploads pass no cap, which leaves their reply under the general size bound of exchange().
  const std::optional<std::size_t> cap =
      read ? std::optional<std::size_t>(kAudioReadReplyBytes) : std::nullopt;

  HTTPRequest outgoing = audioRequest(path, method, data, headers, key, !read);
  co_await guardUpload(epoch, beforeDispatch);
  RawReply reply = co_await exchange(std::move(outgoing), cap);
  checkEpoch(epoch);
  if (reply.status == 401) {
    // Another request may have renewed the tokens meanwhile.
    if (tokenVersion_ == version) {
      co_await refreshSession();
      checkEpoch(epoch);
    }
    // Built anew because the first request carries the rejected token. The idempotency key of an
    // upload stays the same, so both sends are identified as one operation.
    HTTPRequest repeat = audioRequest(path, method, data, headers, key, !read);
    co_await guardUpload(epoch, beforeDispatch);
    reply = co_await exchange(std::move(repeat), cap);
    checkEpoch(epoch);
    if (reply.status == 401) {
      // Ending the session moves the epoch, so the failure is thrown directly from the reply;
      // another checkEpoch() first would turn the 401 into SessionFailure::ended.
      terminate(SessionState::reloginRequired);
      throw HTTPFailure::fromBody(reply.status, reply.body);
    }
  }
  // An oversized reply has a 2xx status and an empty body, so this failure can carry a success
  // status.
  if (!isSuccess(reply.status) || reply.overCap)
    throw HTTPFailure::fromBody(reply.status, reply.body);
  co_return AudioDataReply{std::move(reply.body), reply.status, std::move(reply.contentRange)};
}

HTTPRequest NativeSessionClient::rangeRequest(const std::string& assetID,
                                              const std::string& targetToken,
                                              std::int64_t firstByte, std::int64_t lastByte) const {
  HTTPRequest outgoing =
      request("/v1/audio/" + assetID, "GET", std::nullopt, std::nullopt, access_, {});
  outgoing.headers.set("Accept", "audio/wav");
  outgoing.headers.set("Accept-Encoding", "identity");
  // Both ends are inclusive: 0 and 239999 ask for 240,000 bytes.
  outgoing.headers.set("Range",
                       "bytes=" + std::to_string(firstByte) + "-" + std::to_string(lastByte));
  outgoing.headers.set("X-Transcript-Playback-Target", targetToken);
  // Based on the largest range allowed, not on the one requested, so short ranges get the same
  // time.
  outgoing.totalTimeout = transferTimeout(kAudioRangeBytes);
  return outgoing;
}

Task<NativeBinaryResponse> NativeSessionClient::transcriptAudioRange(
    std::string assetID, std::string targetToken, std::int64_t firstByte, std::int64_t lastByte,
    BeforeDispatch beforeDispatch) {
  return owned(transcriptAudioRangeBody(std::move(assetID), std::move(targetToken), firstByte,
                                        lastByte, std::move(beforeDispatch)));
}

Task<NativeBinaryResponse> NativeSessionClient::transcriptAudioRangeBody(
    std::string assetID, std::string targetToken, std::int64_t firstByte, std::int64_t lastByte,
    BeforeDispatch beforeDispatch) {
  // The sign and order checks come before the subtraction, which therefore cannot overflow.
  // Because the range is inclusive the comparison is >=: first 0 with last 239999 passes, last
  // 240000 is refused.
  if (!isLowerCanonicalUUID(assetID) || !TranscriptPlaybackTarget::canonicalToken(targetToken) ||
      firstByte < 0 || lastByte < firstByte ||
      lastByte - firstByte >= static_cast<std::int64_t>(kAudioRangeBytes) ||
      lastByte > kLastRangeByte)
    throw TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::responseInvalid);
  if (!usable()) fail(Kind::ended);

  const std::int64_t epoch = epoch_;
  // Asked before the token is looked at, so a caller that no longer wants the range does not cause
  // a refresh. The callback runs again before each send and once after the last reply.
  dispatch(beforeDispatch);
  co_await checkCancellation();
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  const std::int64_t version = tokenVersion_;

  HTTPRequest outgoing = rangeRequest(assetID, targetToken, firstByte, lastByte);
  co_await checkCancellation();
  dispatch(beforeDispatch);
  checkEpoch(epoch);
  co_await checkCancellation();
  NativeBinaryResponse reply = co_await binaryExchange(std::move(outgoing));
  checkEpoch(epoch);
  if (reply.status == 401) {
    if (tokenVersion_ == version) {
      co_await refreshSession();
      checkEpoch(epoch);
    }
    HTTPRequest repeat = rangeRequest(assetID, targetToken, firstByte, lastByte);
    co_await checkCancellation();
    dispatch(beforeDispatch);
    checkEpoch(epoch);
    co_await checkCancellation();
    reply = co_await binaryExchange(std::move(repeat));
    checkEpoch(epoch);
    // Ending the session moves the epoch, so the checks below end the call.
    if (reply.status == 401) terminate(SessionState::reloginRequired);
  }
  // After a second 401 these checks run in order: a cancelled task reports its cancellation, a
  // refusing callback its own error, and otherwise checkEpoch() throws SessionFailure::ended. The
  // 401 itself does not reach the status check below.
  co_await checkCancellation();
  dispatch(beforeDispatch);
  checkEpoch(epoch);
  if (!isSuccess(reply.status)) throw HTTPFailure::fromBody(reply.status, reply.data);
  if (reply.data.size() > kAudioRangeBytes)
    throw TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::responseInvalid);
  co_return reply;
}

Task<json> NativeSessionClient::uploadAttachment(std::string id, std::string data, std::string key,
                                                 BeforeDispatch beforeDispatch) {
  // Moves the bytes once into shared storage, after which both overloads take the same route.
  return uploadAttachment(std::move(id), std::make_shared<const std::string>(std::move(data)),
                          std::move(key), std::move(beforeDispatch));
}

Task<json> NativeSessionClient::uploadAttachment(std::string id,
                                                 std::shared_ptr<const std::string> data,
                                                 std::string key, BeforeDispatch beforeDispatch) {
  return owned(uploadAttachmentBody(std::move(id), std::move(data), std::move(key),
                                    std::move(beforeDispatch)));
}

Task<json> NativeSessionClient::uploadAttachmentBody(std::string id,
                                                     std::shared_ptr<const std::string> data,
                                                     std::string key,
                                                     BeforeDispatch beforeDispatch) {
  const auto uuid = crypto::UUID::parse(id);
  if (!uuid || !data || data->empty() || data->size() > kAttachmentBytes || !isHeaderText(key, 8))
    fail(Kind::invalidConfiguration);
  if (!usable()) fail(Kind::ended);

  const std::int64_t epoch = epoch_;
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  const std::int64_t version = tokenVersion_;
  const std::string path = "/v1/attachments/" + uuid->lowercaseString() + "/content";
  const std::optional<std::string> idempotencyKey(key);
  // Each send shares the caller's bytes with the transport.
  const auto upload = [&] {
    // No body is passed to request(); the bytes travel through sharedBody instead, so up to 20 MiB
    // need not be copied per send. The lambda reads access_ at each call, so the repeat picks up a
    // renewed token.
    HTTPRequest outgoing = request(path, "PUT", std::nullopt, idempotencyKey, access_, {});
    outgoing.sharedBody = data;
    outgoing.headers.set("Content-Type", "application/octet-stream");
    outgoing.totalTimeout = transferTimeout(data->size());
    return outgoing;
  };

  HTTPRequest outgoing = upload();
  co_await guardUpload(epoch, beforeDispatch);
  RawReply reply = co_await exchange(std::move(outgoing), kAttachmentReplyBytes);
  checkEpoch(epoch);
  if (reply.status == 401) {
    if (tokenVersion_ == version) {
      co_await refreshSession();
      checkEpoch(epoch);
    }
    HTTPRequest repeat = upload();
    co_await guardUpload(epoch, beforeDispatch);
    reply = co_await exchange(std::move(repeat), kAttachmentReplyBytes);
    checkEpoch(epoch);
    // Does not throw, and no epoch check follows: the reply falls through to the status checks
    // below, which is how the caller gets HTTPFailure 401 and not SessionFailure::ended.
    if (reply.status == 401) terminate(SessionState::reloginRequired);
  }
  // Error bodies longer than this were dropped unread by the transport.
  if (reply.overCap || reply.body.size() > kAttachmentReplyBytes) throw HTTPFailure(reply.status);
  if (!isSuccess(reply.status)) throw HTTPFailure::fromBody(reply.status, reply.body);
  json object = StrictJSON::parse(reply.body, NativeJSONResponseBounds::defaultBytes);
  // A 2xx reply that parses but is an array or a plain value is reported with status 0.
  if (!object.is_object()) throw HTTPFailure(0);
  co_return object;
}

Task<HTTPRequest> NativeSessionClient::audioStreamRequest(std::string sessionID) {
  return owned(audioStreamRequestBody(std::move(sessionID)));
}

Task<HTTPRequest> NativeSessionClient::audioStreamRequestBody(std::string sessionID) {
  const auto uuid = crypto::UUID::parse(sessionID);
  if (!uuid) fail(Kind::invalidConfiguration);
  if (!usable()) fail(Kind::ended);
  const std::int64_t epoch = epoch_;
  if (tokenDue()) co_await refreshSession();
  checkEpoch(epoch);
  HTTPRequest stream = request("/v1/capture-sessions/" + uuid->lowercaseString() + "/stream", "GET",
                               std::nullopt, std::nullopt, access_, {});
  // Always found, because normalizedOrigin() yields a scheme followed by "://".
  const std::size_t separator = stream.url.find("://");
  const bool secure = stream.url.compare(0, separator, "https") == 0;
  stream.url = (secure ? "wss" : "ws") + stream.url.substr(separator);
  stream.headers.set("X-Zunka-Audio-Relay", "1");
  // The stream outlives any one exchange.
  stream.totalTimeout.reset();
  // Carries the access token of this moment; a later refresh does not reach a request already
  // handed out.
  co_return stream;
}

}  // namespace norvale
