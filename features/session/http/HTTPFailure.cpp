/*
 * Turns an error reply of the service into a failure that holds only vetted fields, and words it
 * for the user. fromBody() picks candidate fields out of the bytes and passes them to the
 * constructor, which alone decides what is kept. boundedErrorBody() collects a streamed body under
 * the size limit, sends it down the same path and serialises what survives. The message methods
 * read the kept fields and rely on that filtering. The only state shared between instances is the
 * set of known codes, built once and then only read.
 */
#include "features/session/http/HTTPFailure.h"

#include <array>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Task.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

// The codes the service publishes as safe to show, in the service's order.
constexpr std::array<std::string_view, 139> codes = {
    "VERIFICATION_UNAVAILABLE",
    "INVITATION_STATE_CHANGED",
    "PERSONAL_WORKSPACE_CONFLICT",
    "ADMISSION_UNAVAILABLE",
    "ADMISSION_NOT_READY",
    "DOCUMENT_PARSER_UNAVAILABLE",
    "MEETING_MANAGE_FORBIDDEN",
    "MANAGE_FORBIDDEN",
    "MEETING_VERSION_CONFLICT",
    "IDEMPOTENCY_RESULT_SUPERSEDED",
    "MEETING_LIFECYCLE_CONFLICT",
    "RESTORE_EXPIRED",
    "LIFECYCLE_ACTION_UNAVAILABLE",
    "LIFECYCLE_RESPONSE_INVALID",
    "REWRITE_TARGET_CHANGED",
    "REWRITE_TARGET_LEASE_EXPIRED",
    "REWRITE_INTENT_EXPIRED",
    "REWRITE_CANDIDATE_EXPIRED",
    "REWRITE_OUTPUT_INVALID",
    "REWRITE_DEPENDENCY_UNAVAILABLE",
    "REWRITE_ALREADY_APPLIED",
    "REWRITE_PROVIDER_TIMEOUT",
    "REWRITE_OUTCOME_UNKNOWN",
    "REWRITE_INPUT_TOO_LARGE",
    "REWRITE_BUSY",
    "REWRITE_PROVIDER_FAILED",
    "REWRITE_PROVIDER_REFUSED",
    "REWRITE_NOT_CONFIGURED",
    "REWRITE_TOKEN_COUNT_FAILED",
    "EXTRACTION_NOT_CONFIGURED",
    "FOLDER_STORAGE_NOT_CONFIGURED",
    "FOLDER_STORAGE_UNAVAILABLE",
    "FOLDER_STORAGE_INTEGRITY_FAILED",
    "FOLDER_OBJECT_VERSIONING_UNSUPPORTED",
    "DOCUMENT_EXTRACT_BUSY",
    "DOCUMENT_EXTRACT_EMPTY",
    "DOCUMENT_EXTRACT_FAILED",
    "DOCUMENT_EXTRACT_TOO_LARGE",
    "DOCUMENT_NOT_READY",
    "DOCUMENT_SOURCE_CHANGED",
    "DOCUMENT_TEXT_INVALID",
    "ATTACHMENT_HASH_MISMATCH",
    "ATTACHMENT_IMMUTABLE",
    "ATTACHMENT_NOT_UPLOADED",
    "INVALID_FILENAME",
    "INVALID_MEDIA",
    "ATTACHMENT_VALIDATOR_BUSY",
    "VERSION_CONFLICT",
    "CHAT_MODEL_MISMATCH",
    "READ_FORBIDDEN",
    "ATTACHMENT_STORAGE_NOT_CONFIGURED",
    "ATTACHMENT_NOT_READY",
    "ATTACHMENT_EXPIRED",
    "ATTACHMENT_REJECTED",
    "NOTE_IMAGE_INTEGRITY_FAILED",
    "NOTE_IMAGE_KEY_UNAVAILABLE",
    "NOTE_IMAGE_STORAGE_UNAVAILABLE",
    "CAPTURE_INVALIDATED",
    "IDEMPOTENCY_CONFLICT",
    "CONCURRENT_CHANGE",
    "CONCURRENT_SECURITY_CHANGE",
    "CAPTURE_ENDED",
    "CAPTURE_EXPIRED",
    "INVALID_CAPTURE_TRANSITION",
    "AUDIO_POLICY_LOCKED",
    "CAPTURE_ALREADY_ACTIVE",
    "CAPTURE_GENERATION_CONFLICT",
    "DIRECT_STT_DISABLED",
    "DIRECT_STT_GRANT_EXPIRED",
    "DIRECT_STT_RATE_LIMITED",
    "DIRECT_STT_UNAVAILABLE",
    "LEASE_CONFLICT",
    "CALENDAR_REAUTH_REQUIRED",
    "CHAT_SCOPE_TOO_LARGE",
    "CHAT_INPUT_TOO_LARGE",
    "CHAT_HISTORY_TOO_LARGE",
    "CHAT_INPUT_EMPTY",
    "CHAT_SCOPE_MISMATCH",
    "CHAT_SCOPE_CHANGED",
    "CHAT_SOURCE_STATE_CHANGED",
    "SCOPE_CHANGED",
    "MODEL_UNAVAILABLE",
    "SEARCH_SNAPSHOT_CHANGED",
    "SEARCH_BUSY",
    "CURSOR_INVALID",
    "INVALID_CURSOR",
    "CURSOR_STALE",
    "TEMPLATE_UNAVAILABLE",
    "TEMPLATE_REVISION_CONFLICT",
    "TEMPLATE_INVALID",
    "PROVIDER_NOT_CONFIGURED",
    "FOUNDATION_WEB_AUTH_NOT_IMPLEMENTED",
    "INVALID_PKCE",
    "AUTH_REQUEST_REPLAY",
    "INVALID_CALLBACK",
    "OIDC_REJECTED",
    "ACCOUNT_UNAVAILABLE",
    "FLOW_EXPIRED",
    "INVALID_EXCHANGE",
    "DATABASE_UNAVAILABLE",
    "INVALID_REQUEST",
    "OUTPUT_SIZE_LIMIT",
    "INTERNAL_ERROR",
    "SUMMARY_NOT_CONFIGURED",
    "SUMMARY_FORBIDDEN",
    "SUMMARY_VARIANT_NOT_FOUND",
    "TEMPLATE_CATALOG_CAPACITY",
    "SUMMARY_INPUT_EMPTY",
    "SUMMARY_INPUT_TOO_LARGE",
    "NOTE_REVISION_CONFLICT",
    "EDIT_CONFLICT",
    "NOTE_REVISION_UNAVAILABLE",
    "NOTE_STORAGE_INCONSISTENT",
    "UNAUTHENTICATED",
    "SESSION_REVOKED",
    "EDIT_FORBIDDEN",
    "TRANSCRIPT_REVISION_CONFLICT",
    "TRANSCRIPT_EDIT_FORBIDDEN",
    "TRANSCRIPT_NOT_FINAL",
    "TRANSCRIPT_EDIT_INVALID",
    "TRANSCRIPT_TARGET_REPEATED",
    "TRANSCRIPT_SPLIT_TIME_INVALID",
    "TRANSCRIPT_MERGE_NOT_ADJACENT",
    "TRANSCRIPT_EDIT_TOO_LARGE",
    "TRANSCRIPT_RECEIPT_UNAVAILABLE",
    "TRANSCRIPT_EDIT_TIMEOUT",
    "PROFILE_REVISION_CONFLICT",
    "SUMMARY_SOURCE_INVALID",
    "SUMMARY_FORMAT_INVALID",
    "SOURCE_INVALIDATED",
    "AUDIO_FORBIDDEN",
    "AUDIO_INVALIDATED",
    "TRANSCRIPT_FORBIDDEN",
    "TRANSCRIPT_PLAYBACK_STALE",
    "TRANSCRIPT_PLAYBACK_NOT_FINAL",
    "TRANSCRIPT_PLAYBACK_MAPPING_UNAVAILABLE",
    "TRANSCRIPT_PLAYBACK_GAP",
    "TRANSCRIPT_PLAYBACK_LIMIT",
    "TRANSCRIPT_PLAYBACK_SOURCE_UNSUPPORTED",
};

// Codes published after that list was fixed.
constexpr std::array<std::string_view, 30> laterCodes = {
    "FOLDER_OBJECT_PURGE_UNAVAILABLE",
    "FOLDER_OBJECT_IDENTITY_UNVERIFIED",
    "FOLDER_DEPENDENCY_UNAVAILABLE",
    "CAPTURE_CONTROL_PENDING",
    "CONTAINER_PREVIEW_INVALID",
    "CONTAINER_PREVIEW_REQUIRED",
    "CONTAINER_PREVIEW_EXPIRED",
    "CONTAINER_PREVIEW_STALE",
    "CONTAINER_VERSION_CONFLICT",
    "CONTAINER_PERMISSION_DENIED",
    "CONTAINER_ACTION_UNAVAILABLE",
    "INVALID_CONTAINER_CHANGE",
    "RETRYABLE_CONFLICT",
    "PALETTE_SCOPE_TOO_LARGE",
    "PALETTE_TIMEOUT",
    "PALETTE_BUSY",
    "PALETTE_SOURCE_INVALID",
    "NOT_FOUND",
    "PILOT_REQUIRED",
    "PILOT_SUSPENDED",
    "PILOT_REQUEST_CHANGED",
    "PILOT_ALREADY_ACTIVE",
    "GOOGLE_LOGIN_REQUIRED",
    "OPERATOR_REQUIRED",
    "OPERATOR_TARGET_FORBIDDEN",
    "RATE_LIMITED",
    "PUBLIC_LINK_FORBIDDEN",
    "PUBLIC_LINK_VERSION_CONFLICT",
    "PUBLIC_LINK_UNAVAILABLE",
    // The folder documents' stale folder version: its sentence is shown by
    // its code, not as an unexplained conflict.
    "FOLDER_VERSION_CONFLICT",
};

// Has to stay in the code lists above: the constructor drops unlisted codes, and isParserOutage()
// would then never be true.
constexpr std::string_view documentParserCode = "DOCUMENT_PARSER_UNAVAILABLE";

// One selector name as the service sends it, with the Japanese fragment it contributes to the
// outage sentence.
struct Selector {
  std::string_view name;
  std::string_view text;
};

// Noun phrases that open the sentence; a text from parserStages follows directly, with no
// separator.
constexpr std::array<Selector, 4> parserOperations = {{
    {"SETUP", "ファイル処理の準備"},
    {"EXTRACT", "資料の内容の読み取り"},
    {"VALIDATE_ATTACHMENT", "添付ファイルの検証"},
    {"VALIDATE_NOTE_IMAGE", "画像の検証"},
}};

// Each text begins with a particle, so it only reads correctly after an operation's noun phrase.
// EXTRACT with CONNECT gives "資料の内容の読み取りの接続を開始できませんでした。" and then the advice.
constexpr std::array<Selector, 5> parserStages = {{
    {"CONNECT", "の接続を開始できませんでした。時間をおいて同じ操作の結果を確認してください。"},
    {"IDENTITY",
     "の構成を確認できませんでした。設定を置き換えず、確認コードを添えて管理者へ連絡してください"
     "。"},
    {"AUTHORITY",
     "の現在の利用状態を確認できず、処理を止めました。資料の状態を更新して確認してください。"},
    {"PROCESS",
     "を完了できませんでした。時間をおいて同じ操作の結果を確認し、解消しなければ管理者へ連絡してく"
     "ださい。"},
    {"SETTLEMENT",
     "の終了を確認できませんでした。今回の内容は公開していません。時間をおいて状態を確認してくださ"
     "い。"},
}};

// Exact, case-sensitive lookup. The constructor uses it as a membership test and
// documentParserMessage() for the text, so both agree on which names exist. The returned view
// points at a literal and outlives the call.
template <std::size_t N>
std::optional<std::string_view> selectorText(const std::array<Selector, N>& table,
                                             std::string_view name) {
  for (const Selector& selector : table) {
    if (selector.name == name) return selector.text;
  }
  return std::nullopt;
}

// An empty optional compares unequal to the code, so a 503 without a kept code is not a parser
// outage.
bool isParserOutage(std::int64_t status, const std::optional<std::string>& safeCode) {
  return status == 503 && safeCode == documentParserCode;
}

// Gives nothing both for a missing and for a malformed id, so the two cases look the same to
// callers.
std::optional<std::string> canonicalRequestID(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  // The parser takes only the 36-character hyphenated form, in either case.
  std::optional<crypto::UUID> uuid = crypto::UUID::parse(*given);
  if (!uuid) return std::nullopt;
  return uuid->lowercaseString();
}

}  // namespace

bool HTTPFailure::isSafeCode(std::string_view code) {
  // Built once, on first use; static initialisation is thread-safe.
  static const std::unordered_set<std::string_view> set = [] {
    // Holding views is sound because they point at string literals, which live as long as the
    // program. A code present in both lists would simply be stored once.
    std::unordered_set<std::string_view> all(codes.begin(), codes.end());
    all.insert(laterCodes.begin(), laterCodes.end());
    return all;
  }();
  return set.contains(code);
}

std::optional<std::int64_t> HTTPFailure::statusOf(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) return failure->status();
  return std::nullopt;
}

bool HTTPFailure::isDenied(const std::exception_ptr& error) {
  const std::optional<std::int64_t> status = statusOf(error);
  // Comparing an empty optional with a number is false, so an error that is not an HTTPFailure is
  // not a denial. Neither are 409 or 0.
  return status == 401 || status == 403 || status == 404 || status == 410;
}

HTTPFailure::HTTPFailure(std::int64_t status, std::optional<std::string> safeCode,
                         std::optional<std::string> requestID,
                         std::optional<DocumentParserDetails> documentParserDetails)
    : status_(status) {
  // Must come before the parser check, which reads safeCode_ and so sees a code only if it passed
  // the list.
  if (safeCode && isSafeCode(*safeCode)) safeCode_ = std::move(safeCode);
  // Two entries plus both lookups below mean exactly the two expected keys; a map with a third key
  // is dropped whole.
  if (isParserOutage(status_, safeCode_) && documentParserDetails &&
      documentParserDetails->size() == 2) {
    auto operation = documentParserDetails->find("operation");
    auto stage = documentParserDetails->find("stage");
    // One unknown value rejects both selectors. documentParserMessage() depends on this when it
    // dereferences its lookups unchecked.
    if (operation != documentParserDetails->end() && stage != documentParserDetails->end() &&
        selectorText(parserOperations, operation->second) &&
        selectorText(parserStages, stage->second)) {
      documentParserDetails_ = std::move(documentParserDetails);
    }
  }
  requestID_ = canonicalRequestID(requestID);

  // Built here so that what() can be noexcept and hand out a stable pointer. A 409 with
  // VERSION_CONFLICT reads "HTTP failure 409 VERSION_CONFLICT"; the request id is left out.
  what_ = "HTTP failure " + std::to_string(status_);
  if (safeCode_) what_ += " " + *safeCode_;
}

HTTPFailure HTTPFailure::fromBody(std::int64_t status, std::string_view body) {
  std::optional<std::string> code;
  std::optional<std::string> requestID;
  std::optional<DocumentParserDetails> details;
  nlohmann::json parsed;
  bool readable = true;
  try {
    parsed = StrictJSON::parse(body, maximumErrorBytes);
  } catch (...) {
    // An unreadable body tells nothing beyond the status.
    readable = false;
  }
  // A valid array, string or number at the top level is treated like an unreadable body. Within an
  // object, a field of the wrong type counts as absent and does not affect the others.
  if (readable && parsed.is_object()) {
    if (auto it = parsed.find("code"); it != parsed.end() && it->is_string()) {
      code = it->get<std::string>();
    }
    if (auto it = parsed.find("request_id"); it != parsed.end() && it->is_string()) {
      requestID = it->get<std::string>();
    }
    if (auto it = parsed.find("details"); it != parsed.end() && it->is_object()) {
      DocumentParserDetails strings;
      bool allStrings = true;
      for (const auto& [key, value] : it->items()) {
        // One value that is not a string discards all the details:
        // {"operation":"EXTRACT","stage":7} yields none, while the code and request id are still
        // passed on.
        if (!value.is_string()) {
          allStrings = false;
          break;
        }
        strings.emplace(key, value.get<std::string>());
      }
      if (allStrings) details = std::move(strings);
    }
  }
  // Nothing has been vetted up to here; the constructor does all the filtering.
  return HTTPFailure(status, std::move(code), std::move(requestID), std::move(details));
}

Task<std::string> HTTPFailure::boundedErrorBody(NextChunk nextChunk, std::int64_t status,
                                                std::int64_t expectedLength) {
  // Gives up before the first read. An unknown length of -1 passes, as does exactly 1024, and the
  // loop then enforces the limit on the bytes that really arrive.
  if (expectedLength > static_cast<std::int64_t>(maximumErrorBytes)) co_return std::string();
  std::string buffer;
  bool cancelled = false;
  try {
    while (true) {
      std::optional<std::string> chunk = co_await nextChunk();
      if (!chunk) break;
      // Tested before appending, so the buffer never exceeds the limit. With 1000 bytes held, a
      // chunk of 24 fits and one of 25 abandons the body instead of parsing a truncated one.
      if (buffer.size() + chunk->size() > maximumErrorBytes) co_return std::string();
      buffer += *chunk;
    }
  } catch (const CancellationError&) {
    // Caught separately so that the catch-all below cannot turn a cancellation into an empty body;
    // it is raised again after the handlers.
    cancelled = true;
  } catch (const TransportError& error) {
    // A cancelled transfer is rethrown unchanged, while other transport errors only cost the body.
    if (error.kind() == TransportErrorKind::cancelled) throw;
    co_return std::string();
  } catch (...) {
    // An unreadable error body gives the status alone, as documented.
    co_return std::string();
  }
  if (cancelled) throw CancellationError();

  // The status matters to the filtering too: parser details survive only with 503 and the parser
  // code.
  HTTPFailure failure = fromBody(status, buffer);
  nlohmann::json reduced = nlohmann::json::object();
  if (failure.safeCode_) reduced["code"] = *failure.safeCode_;
  if (failure.requestID_) reduced["request_id"] = *failure.requestID_;
  if (failure.documentParserDetails_) reduced["details"] = *failure.documentParserDetails_;
  // Empty bytes, not "{}", tell the caller that nothing survived.
  if (reduced.empty()) co_return std::string();
  co_return canonicalJSONData(reduced);
}

std::string HTTPFailure::safePresentationSuffix() const {
  std::string parts;
  auto add = [&parts](std::string_view part) {
    // Separates only from an earlier part, so a missing code or status leaves no stray slash.
    if (!parts.empty()) parts += " / ";
    parts += part;
  };
  if (safeCode_) add("確認コード: " + *safeCode_);
  // Leaves out values that are not HTTP statuses, such as the 0 of a reply that failed validation.
  if (status_ >= 100 && status_ <= 599) add("HTTP " + std::to_string(status_));
  if (requestID_) add("request_id: " + *requestID_);
  // Avoids an empty pair of brackets, for instance for status 0 with neither code nor request id.
  if (parts.empty()) return {};
  return "（" + parts + "）";
}

std::optional<std::string> HTTPFailure::documentParserMessage() const {
  if (!isParserOutage(status_, safeCode_)) return std::nullopt;
  // Used when the constructor kept no details. The sentence then begins "ファイル処理の準備を完了できませんでした。".
  std::string_view operation = "SETUP";
  std::string_view stage = "PROCESS";
  if (documentParserDetails_) {
    // at() cannot throw here, since details are kept only with both keys present. The views refer
    // to strings in the map, which outlives this call.
    operation = documentParserDetails_->at("operation");
    stage = documentParserDetails_->at("stage");
  }
  // Both names were checked against the tables when the details were kept.
  return std::string(*selectorText(parserOperations, operation)) +
         std::string(*selectorText(parserStages, stage));
}

const char* HTTPFailure::what() const noexcept {
  // The pointer is valid only as long as this object, unlike a literal.
  return what_.c_str();
}

}  // namespace norvale
