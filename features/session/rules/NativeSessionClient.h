#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/SharedTask.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/session/images/NativeNoteImageDeadline.h"
#include "features/session/images/NativeNoteImageLocator.h"
#include "features/session/images/NativeNoteImageResponse.h"
#include "features/session/playback/NativeBinaryResponse.h"
#include "features/session/rules/ContainerProjection.h"
#include "features/session/rules/LogoutResult.h"
#include "features/session/rules/NativeSessionLifetime.h"
#include "features/session/rules/ReplyMemo.h"
#include "features/session/rules/SessionState.h"
#include "platform/net/HTTPRequest.h"

namespace norvale {

class Executor;
class HTTPTransport;
class RefreshVault;
struct OAuthTokens;

// The one authenticated client of the remote service for one signed-in
// session. It owns the normalised service origin, the signed-in user, the
// access and refresh tokens with the access token's expiry, the vault that
// keeps the refresh token between runs, and the session state the
// application shows. Every feature reaches the service through call() (or
// containerCall()); the client refreshes the tokens (one shared refresh at a
// time), builds every request, sends it through the HTTP transport and reads
// replies strictly under their size bounds.
//
// Threads: the main thread only. Staleness is decided by `epoch` (the
// lifetime generation, moved by every start, end and reset of the session)
// and `tokenVersion` (moved by every token installation), compared after
// each suspension; nothing is locked.
//
// Lifetime: the transport, executor and clock must outlive the client. Every
// operation runs in the client's own task scope for the task that awaits it:
// destroying the client destroys whatever is in flight (a refresh included,
// so a reply that comes later is dropped) and the awaiting tasks then fail
// with SessionFailure::ended, in a later job.
//
// Besides the JSON calls it carries the service's raw-byte exchanges: note
// image and folder document downloads (through the note-image transport, under
// the caller's deadline, never refreshed after a 401), audio reads and chunk
// uploads, transcript audio ranges, attachment uploads, and the authorised
// request of a capture session's audio stream.
//
// Trust: replies are untrusted bytes, read only through StrictJSON and exact
// key checks, or handed back as bytes under a size bound. Tokens are secrets: they appear only in
// request headers and bodies and in the vault, never in an error text or a log.
//
// Callbacks: `onState` runs synchronously inside the operation that changed
// the state; it may read the client but must not start or end a session
// from inside the callback.
class NativeSessionClient {
 public:
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // absent: the item is sent as a bare name
    bool operator==(const QueryItem&) const = default;
  };
  using Query = std::vector<QueryItem>;
  // A caller's last check before a request leaves; throwing aborts the call
  // with that error. Runs on the main thread; may run more than once per call.
  using BeforeDispatch = std::function<void()>;
  using StateCallback = std::function<void(SessionState)>;
  // Downloads one note image or folder document: (request, the most body
  // bytes accepted, deadline) -> status, headers and body. Runs on the main
  // thread; see NativeNoteImageTransport::load.
  using NoteImageTransport = std::function<Task<NativeNoteImageResponse>(HTTPRequest, std::size_t,
                                                                         NativeNoteImageDeadline)>;
  // Header fields a caller adds to an audio exchange, names in the caller's
  // spelling.
  using AudioHeaders = std::map<std::string, std::string>;
  // The reply of an audio exchange: its bytes, HTTP status and the
  // reply's "Content-Range" value exactly as sent (absent when it had none).
  struct AudioDataReply {
    std::string body;
    int status = 0;
    std::optional<std::string> contentRange;
  };

  // The most UTF-8 bytes of an access or refresh token.
  static constexpr std::size_t maximumTokenBytes = 20000;
  // The fixed lifetime of every access token the service grants.
  static constexpr Nanoseconds accessLifetime = std::chrono::seconds(900);
  // A token expiring within this margin is refreshed before a request.
  static constexpr Nanoseconds refreshMargin = std::chrono::seconds(30);
  // The most a JSON call, the refresh or the logout may take in all, reading
  // the reply included: a reply that trickles in cannot hold a caller, or the
  // shared refresh and with it the session, for ever.
  static constexpr Nanoseconds exchangeTimeout = std::chrono::seconds(30);
  // Audio and attachment transfers get exchangeTimeout plus the time their
  // bytes (sent, or the most accepted) take at this rate: 256 kbit/s, the
  // slowest link still counted as working.
  static constexpr std::int64_t floorBytesPerSecond = 32768;
  static Nanoseconds transferTimeout(std::size_t bytes);

  // Throws SessionFailure::invalidConfiguration for an origin that
  // normalizedOrigin() refuses or a user id that is not a UUID.
  // `clock`: where the token expiry is read (the continuous clock); null
  // uses the executor's clock. Without `noteImageTransport` the image and
  // folder document downloads are unavailable.
  NativeSessionClient(std::string_view url, std::string_view userID,
                      std::unique_ptr<RefreshVault> vault, HTTPTransport& transport,
                      Executor& executor, const Clock* clock = nullptr,
                      NoteImageTransport noteImageTransport = {});
  ~NativeSessionClient();
  NativeSessionClient(const NativeSessionClient&) = delete;
  NativeSessionClient& operator=(const NativeSessionClient&) = delete;

  // The origin as scheme, "://", lower-case host and a non-default port:
  // https with any host, http only with "127.0.0.1"; no user, password,
  // query, fragment or path beyond "/". Anything else throws
  // SessionFailure::invalidConfiguration.
  static std::string normalizedOrigin(std::string_view url);
  // A query of name-value pairs, each item with its value.
  static Query queryOf(std::vector<std::pair<std::string, std::string>> pairs);

  SessionState state() const { return state_; }
  bool pilotActive() const { return pilotActive_; }
  const std::string& origin() const { return origin_; }
  // Lower-case canonical UUID.
  const std::string& userID() const { return userID_; }
  NativeSessionLifetime lifetimeIdentity() const { return {lifetimeOwner_, epoch_}; }
  void setOnState(StateCallback callback) { onState_ = std::move(callback); }

  // A development session from given tokens. `expiresIn` must be 1 ... 900
  // seconds and `access` at most 20000 bytes (else invalidConfiguration,
  // nothing changed). A given refresh token is stored; with only an access
  // token the stored one is deleted; with neither, the stored one is used.
  // Vault failures end the session (storageFailure) and throw
  // KeychainFailure or SessionFailure::storage.
  void startFixture(const std::string& access, const std::optional<std::string>& refresh,
                    std::int64_t expiresIn);
  // Installs a completed login's tokens. Another user's tokens throw
  // SessionFailure::invalidTokens with no effect; a vault failure ends the
  // session (storageFailure) and throws.
  void adoptLogin(const OAuthTokens& tokens);
  // Ends this lifetime: cancels a refresh in flight, forgets the tokens,
  // state signedOut. The stored refresh token is kept.
  void close();

  // Starts a production session from the stored refresh token. False when
  // none is stored (state signedOut); true once the refresh installed fresh
  // tokens; a refresh failure passes through (the session has ended then:
  // signedOut with the token still stored when the service was never
  // reached, else as the refresh ended it).
  Task<bool> restoreLogin();
  // Ends the session locally at once (stored token deleted), then tells the
  // service. Never fails.
  Task<LogoutResult> logout();

  // One authorised JSON request: `path` under "/v1/", the body written as
  // canonical JSON, `key` sent as "Idempotency-Key". Refreshes the tokens
  // first when they expire within 30 s. On a 401 it refreshes once and sends
  // again once when the request is a read (GET, HEAD), carries a key, or is
  // one of the read-only queries sent with POST; any other 401, or a second
  // one, ends the session (reloginRequired). Returns the reply's top-level
  // JSON object. Throws HTTPFailure for refusals and invalid replies,
  // SessionFailure (invalidConfiguration for a bad path, ended when the
  // session ended or changed meanwhile), the transport's errors unchanged,
  // the parser's errors, and whatever `beforeDispatch` throws.
  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body = std::nullopt,
                            std::optional<std::string> key = std::nullopt, Query query = {},
                            BeforeDispatch beforeDispatch = {});
  // call() for a GET of `path`, except that a 2xx reply whose bytes equal
  // those `memo` holds returns the kept object without parsing it again; a
  // new reply replaces what `memo` holds. Throws as call() does (a failure
  // leaves `memo` as it was).
  Task<std::shared_ptr<const nlohmann::json>> memoizedGet(std::string path,
                                                          std::shared_ptr<ReplyMemo> memo,
                                                          BeforeDispatch beforeDispatch = {});
  // call() for the container endpoints only, asking for `projection`.
  // Anything outside those endpoints throws invalidConfiguration unsent.
  Task<nlohmann::json> containerCall(std::string path, std::string method,
                                     std::optional<nlohmann::json> body,
                                     std::optional<std::string> key, Query query,
                                     ContainerProjection projection,
                                     BeforeDispatch beforeDispatch = {});

  // --- Raw bytes ------------------------------------------------------------
  // The downloads below run under the caller's deadline: every request's
  // timeout is the time left (at least 1 ms), and the deadline, the task's
  // cancellation, `beforeDispatch` and the session's lifetime are checked
  // again after each suspension. None refreshes after a 401: every refusal
  // reaches the caller as HTTPFailure. After the transport has returned,
  // every failure retires the body first.

  // GET /v1/attachments/{asset}/content with the locator's query, "Accept"
  // "image/png, image/jpeg"; a probe asks for "bytes=0-0" and accepts one
  // byte, else 20 MiB. Any 2xx reply is returned for the caller to take.
  // Throws NativeNoteImageFailure "IMAGE_STORAGE_UNAVAILABLE" (no
  // note-image transport, session not usable: checked first) or
  // "IMAGE_TIMEOUT", SessionFailure::ended, HTTPFailure for other statuses.
  Task<NativeNoteImageResponse> noteImageContent(NativeNoteImageLocator locator, bool probe,
                                                 NativeNoteImageDeadline deadline,
                                                 BeforeDispatch beforeDispatch);
  // GET /v1/meetings/{meeting}/notes/{kind}: the note as a JSON object of at
  // most 24 MiB (larger or not an object: HTTPFailure with status 0).
  Task<nlohmann::json> noteImageCurrentNote(NativeNoteImageLocator locator,
                                            NativeNoteImageDeadline deadline,
                                            BeforeDispatch beforeDispatch);
  // GET /v1/folder-documents/{id}/content, "Accept"
  // "application/octet-stream", at most 20 MiB. Only status 200 succeeds.
  // An id that is not a lower-case UUID, no note-image transport or a
  // session not usable throws FolderFilesFailure::contextChanged unsent.
  Task<NativeNoteImageResponse> folderFileContent(std::string id, NativeNoteImageDeadline deadline,
                                                  BeforeDispatch beforeDispatch);

  // The one channel for recorded audio as bytes, admitting three shapes only
  // (anything else throws invalidConfiguration unsent):
  // - GET /v1/audio/{uuid}: no body, no key, at most a "Range" header;
  //   "Accept" "audio/wav"; reply at most 1,440,044 bytes;
  // - PUT /v1/recoveries/{uuid}/chunks/{seq}: "X-Content-SHA256" only;
  // - PUT /v1/capture-sessions/{uuid}/chunks/{seq}: the eight chunk headers.
  // Uploads need 1 to 240,000 bytes, a key and `beforeDispatch`; they go as
  // "application/octet-stream" and accept replies up to 32 MiB. Header
  // values are 1-128 bytes and keys 8-128 bytes of UTF-8 without control
  // characters; header names are compared without case and may not repeat.
  // A 401 refreshes once and sends again; a second one ends the session
  // (reloginRequired) and throws HTTPFailure 401. Other refusals and
  // oversized replies throw HTTPFailure with the reply's status. A retained
  // chunk stopped by the edge load balancer fails with the transport's
  // RetainedChunkUploadFailure, passed through like every transport error.
  Task<AudioDataReply> audioData(std::string path, std::string method,
                                 std::optional<std::string> data, AudioHeaders headers,
                                 std::optional<std::string> key,
                                 BeforeDispatch beforeDispatch = {});
  // Exactly "/v1/capture-sessions/" + a UUID (either case) + "/chunks/" +
  // one or more digits whose value fits 64 bits; no query, no trailing "/".
  static bool isRetainedCaptureChunkPath(std::string_view path);

  // GET /v1/audio/{asset} with "Range" "bytes=first-last" and the playback
  // target token. A malformed asset id (lower-case UUID), token or range
  // (at most 240,000 bytes, last at most 4,294,967,293) throws
  // TranscriptPlaybackFailure::responseInvalid unsent, as does a 2xx reply
  // of more than 240,000 bytes or one announcing no length. A 401 refreshes
  // once and sends again; a second one ends the session (reloginRequired)
  // and the call throws SessionFailure::ended. Other refusals throw
  // HTTPFailure. Any 2xx reply is returned for the caller to check.
  Task<NativeBinaryResponse> transcriptAudioRange(std::string assetID, std::string targetToken,
                                                  std::int64_t firstByte, std::int64_t lastByte,
                                                  BeforeDispatch beforeDispatch);

  // PUT /v1/attachments/{id in lower case}/content of 1 byte to 20 MiB with
  // an idempotency key of 8-128 bytes (else invalidConfiguration unsent).
  // A 401 refreshes once and sends again; a second one ends the session
  // (reloginRequired) and throws HTTPFailure 401. A reply over 64 KiB throws
  // HTTPFailure with its status alone; a 2xx reply must be a JSON object.
  Task<nlohmann::json> uploadAttachment(std::string id, std::string data, std::string key,
                                        BeforeDispatch beforeDispatch = {});
  // The same with bytes the caller keeps: sent, and sent again, without a copy.
  Task<nlohmann::json> uploadAttachment(std::string id, std::shared_ptr<const std::string> data,
                                        std::string key, BeforeDispatch beforeDispatch = {});

  // The authorised request that opens the audio stream of capture session
  // `sessionID` (a UUID, else invalidConfiguration) as a WebSocket: "wss"
  // for an https origin, "ws" otherwise, with "X-Zunka-Audio-Relay" "1".
  // Refreshes a due token first; sends nothing.
  Task<HTTPRequest> audioStreamRequest(std::string sessionID);

 private:
  // The reply as the JSON transport hands it over: a 2xx body collected
  // under its bound, or the reduced error body of any other status.
  struct RawReply {
    std::string body;
    int status = 0;
    // The 2xx body went past the caller's cap: reading stopped, body empty.
    bool overCap = false;
    // The reply's "Content-Range" value, absent when it had none.
    std::optional<std::string> contentRange;
  };
  enum class NoteImageCheckOrder { epochBeforeDispatch, dispatchBeforeEpoch };

  // Builds every request of the client. Throws invalidConfiguration for a
  // path outside "/v1/" or one holding "..", "?" or "#".
  HTTPRequest request(std::string_view path, std::string_view method,
                      const std::optional<std::string>& data, const std::optional<std::string>& key,
                      std::string_view bearer, const Query& query) const;
  // The JSON transport: a 2xx body under its size bound (or `successCap`,
  // past which reading stops), the reduced error body of any other status.
  Task<RawReply> exchange(HTTPRequest request,
                          std::optional<std::size_t> successCap = std::nullopt);
  // The binary transport of audio ranges.
  Task<NativeBinaryResponse> binaryExchange(HTTPRequest request);

  bool tokenDue() const;
  void checkEpoch(std::int64_t epoch) const;
  Task<void> prepareNoteImageFetch(std::int64_t epoch, NativeNoteImageDeadline deadline,
                                   BeforeDispatch beforeDispatch, NoteImageCheckOrder order);
  Task<void> checkNoteImageReply(NativeNoteImageResponse response, std::int64_t epoch,
                                 NativeNoteImageDeadline deadline, BeforeDispatch beforeDispatch);
  Task<void> guardUpload(std::int64_t epoch, BeforeDispatch beforeDispatch);
  HTTPRequest audioRequest(const std::string& path, const std::string& method,
                           const std::optional<std::string>& data, const AudioHeaders& headers,
                           const std::optional<std::string>& key, bool upload) const;
  HTTPRequest rangeRequest(const std::string& assetID, const std::string& targetToken,
                           std::int64_t firstByte, std::int64_t lastByte) const;

  // Every public operation's body runs through here.
  template <class T>
  Task<T> owned(Task<T> body) {
    return scope_.run(std::move(body), sessionEnded());
  }
  static std::exception_ptr sessionEnded();

  Task<nlohmann::json> containerCallBody(std::string path, std::string method,
                                         std::optional<nlohmann::json> body,
                                         std::optional<std::string> key, Query query,
                                         ContainerProjection projection,
                                         BeforeDispatch beforeDispatch);
  Task<NativeNoteImageResponse> noteImageContentBody(NativeNoteImageLocator locator, bool probe,
                                                     NativeNoteImageDeadline deadline,
                                                     BeforeDispatch beforeDispatch);
  Task<nlohmann::json> noteImageCurrentNoteBody(NativeNoteImageLocator locator,
                                                NativeNoteImageDeadline deadline,
                                                BeforeDispatch beforeDispatch);
  Task<NativeNoteImageResponse> folderFileContentBody(std::string id,
                                                      NativeNoteImageDeadline deadline,
                                                      BeforeDispatch beforeDispatch);
  Task<AudioDataReply> audioDataBody(std::string path, std::string method,
                                     std::optional<std::string> data, AudioHeaders headers,
                                     std::optional<std::string> key, BeforeDispatch beforeDispatch);
  Task<NativeBinaryResponse> transcriptAudioRangeBody(std::string assetID, std::string targetToken,
                                                      std::int64_t firstByte, std::int64_t lastByte,
                                                      BeforeDispatch beforeDispatch);
  Task<nlohmann::json> uploadAttachmentBody(std::string id, std::shared_ptr<const std::string> data,
                                            std::string key, BeforeDispatch beforeDispatch);
  Task<HTTPRequest> audioStreamRequestBody(std::string sessionID);
  Task<bool> restoreLoginBody();
  // The service's half of a logout: whether it confirmed.
  Task<bool> tellServiceOfLogout(std::string access, std::string refresh);

  Task<nlohmann::json> jsonCall(std::string path, std::string method,
                                std::optional<nlohmann::json> body, std::optional<std::string> key,
                                Query query, BeforeDispatch beforeDispatch,
                                ContainerProjection projection);
  // The authorised exchange of jsonCall(), without decoding the reply.
  Task<RawReply> authorisedExchange(std::string path, std::string method,
                                    std::optional<nlohmann::json> body,
                                    std::optional<std::string> key, Query query,
                                    BeforeDispatch beforeDispatch, ContainerProjection projection);
  Task<std::shared_ptr<const nlohmann::json>> memoizedGetBody(std::string path,
                                                              std::shared_ptr<ReplyMemo> memo,
                                                              BeforeDispatch beforeDispatch);
  nlohmann::json decodeResponse(const std::string& path, const std::string& method,
                                const Query& query, const RawReply& reply) const;
  static bool retryableReadOnlyPost(std::string_view path, std::string_view method,
                                    const Query& query);

  Task<void> refreshSession();
  Task<void> refreshBody(std::int64_t epoch, std::string token);
  void install(const nlohmann::json& grant);

  bool usable() const;
  Nanoseconds now() const;
  void setState(SessionState state);
  void terminate(SessionState state);
  // Moves to a new lifetime: epoch, refresh cancelled, tokens forgotten.
  void resetLifetime();
  [[noreturn]] void endForVault(std::exception_ptr error);

  SessionState state_ = SessionState::signedOut;
  bool pilotActive_ = false;
  StateCallback onState_;
  std::string origin_;
  std::string userID_;
  std::unique_ptr<RefreshVault> vault_;
  HTTPTransport& transport_;
  const Clock& clock_;
  NoteImageTransport noteImageTransport_;
  std::string access_;
  std::string refresh_;
  // On the continuous clock; the distant past until a token is installed.
  Nanoseconds expiry_ = Nanoseconds::min();
  crypto::UUID lifetimeOwner_;
  std::int64_t epoch_ = 0;
  std::int64_t tokenVersion_ = 0;
  SharedTask<void> refreshTask_;
  // Last: destroyed first, so a refresh frame never outlives the fields.
  TaskScope scope_;
};

}  // namespace norvale
