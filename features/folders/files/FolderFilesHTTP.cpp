/*
 * Checks folder-document replies in layers and turns caught exceptions into Japanese sentences.
 * The record check is the base: the page check runs it on each item, and the content check runs it
 * on the embedded record before judging the text and path that go with it. A broken rule in these
 * checks leaves through one throwing helper, so code after a check may rely on it. Nothing is kept
 * between calls. The wording half picks a sentence by exception type, then by service code or
 * status.
 */
#include "features/folders/files/FolderFilesHTTP.h"

#include <set>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesHelpers.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using folderfiles::fail;
using folderfiles::isTrue;
using folderfiles::newToken;
using folderfiles::textIs;

constexpr std::string_view kFailed = "を完了できませんでした。";

// Being noreturn, it lets the checks below read as guards: once a line such as the key check has
// passed, later lines may dereference what it established.
[[noreturn]] void invalid() {
  throw FolderFilesFailure(FolderFilesFailure::Kind::invalidResponse);
}

std::string_view sentence(FolderFilesFailure::Kind kind) {
  switch (kind) {
    case FolderFilesFailure::Kind::invalidResponse:
      return "応答を安全に検証できません。現在の資料と接続状態を確認してください。";
    case FolderFilesFailure::Kind::contextChanged:
      return "表示対象が変わりました。現在のフォルダから操作し直してください。";
    case FolderFilesFailure::Kind::invalidDraft:
      return "タイトルと本文の文字数・内容を確認してください。入力内容は保持しています。";
    case FolderFilesFailure::Kind::downloadUnconfirmed:
      return "保存先を確認してください。同じ出力を自動再試行していません。";
  }
  // Reached only when kind holds none of the four values above; the switch has no default case.
  return "";
}

std::string_view code(FolderFilesFailure::Kind kind) {
  switch (kind) {
    case FolderFilesFailure::Kind::invalidResponse:
      return "FILES_RESPONSE_INVALID";
    case FolderFilesFailure::Kind::contextChanged:
      return "FILES_CONTEXT_CHANGED";
    case FolderFilesFailure::Kind::invalidDraft:
      return "FILES_INVALID_TEXT";
    case FolderFilesFailure::Kind::downloadUnconfirmed:
      return "FILES_OUTPUT_UNCONFIRMED";
  }
  return "";
}

// The service's code is tried before the status, as it says more. A 409 with VERSION_CONFLICT gets
// the version sentence, while a 409 without a code falls through to the general last one. A
// missing code becomes an empty string, which matches none of the names.
std::string refusalSentence(const HTTPFailure& refusal) {
  const std::string code = refusal.safeCode().value_or("");
  if (code == "DOCUMENT_PARSER_UNAVAILABLE") {
    // The failure's own parser message wins when it has one; the fixed sentence is the fallback.
    return refusal.documentParserMessage().value_or(
        "資料の検証処理を完了できませんでした。確認コードを添えて管理者へ連絡してください。");
  }
  if (code == "EXTRACTION_NOT_CONFIGURED")
    return "資料の内容を読み取る機能が未設定です。管理者に設定を依頼してください。";
  if (code == "FOLDER_STORAGE_NOT_CONFIGURED")
    return "資料の保存先が未設定です。管理者に設定を依頼してください。";
  if (code == "VERSION_CONFLICT" || code == "FOLDER_VERSION_CONFLICT")
    return "ほかの変更と版が一致しません。現在版を確認してください。入力内容は保持しています。";
  if (code == "DOCUMENT_NOT_READY")
    return "資料の読み取りが完了していません。状態を更新して確認してください。";
  const std::int64_t status = refusal.status();
  if (status == 401 || status == 403 || status == 404 || status == 410)
    return "現在の資料のアクセス権と状態を確認できません。フォルダを開き直してください。";
  return "接続と同じ操作の結果を確認してください。未確定の操作を新しいキーで再送していません。";
}

}  // namespace

const json& FolderFilesHTTP::document(const json& record, std::string_view folder) {
  // Has to come first. The pointers from member() are dereferenced below without a null test, and
  // reading an absent key with [] on a const json is undefined, so the exact key set must be
  // settled here.
  if (!keys(record,
            {"id", "folder_id", "kind", "title", "version", "revision", "generation", "state",
             "attachment_id", "media_type", "bytes", "can_manage", "extraction_job_id"})) {
    invalid();
  }
  if (!BridgeValues::uuid(member(record, "id")) || !textIs(record, "folder_id", folder)) invalid();
  const json* kind = member(record, "kind");
  if (!oneOf(kind, {"FILE", "TEXT"})) invalid();
  const json* title = member(record, "title");
  // The text check runs before get_ref, which throws a json type error on anything but a string.
  // Emptiness is tested separately from the length limit of 200.
  if (!FolderFilesWire::text(title, 200) || title->get_ref<const std::string&>().empty()) invalid();
  for (std::string_view key : {"version", "revision", "generation"}) {
    // The upper bound is 2^53 - 1, so 9007199254740991 passes and 9007199254740992 is refused;
    // zero, fractions and booleans are refused too.
    if (!integer(member(record, key), 1, kMaxSafeInteger)) invalid();
  }
  if (!oneOf(member(record, "state"), {"UPLOADING", "SCANNING", "PROCESSING", "AVAILABLE",
                                       "REJECTED", "FAILED", "DELETED"})) {
    invalid();
  }
  if (!BridgeValues::boolean(member(record, "can_manage"))) invalid();
  const json* job = member(record, "extraction_job_id");
  if (!job->is_null() && !BridgeValues::uuid(job)) invalid();
  const json* attachment = member(record, "attachment_id");
  const json* media = member(record, "media_type");
  const json* bytes = member(record, "bytes");
  // The kind decides the three nullable fields together: a TEXT record has null in all of them,
  // while a FILE needs an attachment id equal to its own id, one of four media types and a size
  // from 1 to maximumFileBytes.
  if (*kind == "TEXT") {
    if (!attachment->is_null() || !media->is_null() || !bytes->is_null()) invalid();
  } else {
    if (!attachment->is_string() || *attachment != record["id"]) invalid();
    if (!oneOf(media, {"application/pdf", "text/plain", "image/jpeg", "image/png"})) invalid();
    if (!integer(bytes, 1, maximumFileBytes)) invalid();
  }
  return record;
}

FolderFilesHTTP::Page FolderFilesHTTP::page(const json& reply, std::string_view folder) {
  if (!keys(reply, {"items", "next_cursor"})) invalid();
  const json& items = reply["items"];
  if (!items.is_array() || items.size() > 100) invalid();
  Page page;
  std::set<std::string> ids;
  for (const json& item : items) {
    if (!item.is_object()) invalid();
    document(item, folder);
    // Copies the record, so the returned page doesn't depend on the lifetime of the reply.
    page.items.push_back(item);
  }
  for (const json& item : page.items) {
    // insert() reports false in second for an id already present, so a repeated document refuses
    // the page. Every id is known to be a string here, because document() has passed each item.
    if (!ids.insert(item["id"].get<std::string>()).second) invalid();
  }
  page.next = FolderHTTP::cursor(member(reply, "next_cursor"));
  return page;
}

FolderFilesHTTP::Content FolderFilesHTTP::content(const json& reply, std::string_view folder,
                                                  std::string_view id) {
  if (!keys(reply, {"document", "text", "download_path"})) invalid();
  const json& record = reply["document"];
  if (!record.is_object()) invalid();
  document(record, folder);
  if (!textIs(record, "id", id)) invalid();
  const json& text = reply["text"];
  const json& path = reply["download_path"];
  Content content{record, std::nullopt};
  // Three cases follow. A TEXT document needs its text and a null path; an AVAILABLE file needs
  // its path and may have text; a file in any other state must have null for both.
  if (record["kind"] == "TEXT") {
    if (!FolderFilesWire::text(&text, 100000) || !path.is_null()) invalid();
    content.text = text.get<std::string>();
  } else if (record["state"] == "AVAILABLE") {
    if (!text.is_null() && !FolderFilesWire::text(&text, 100000)) invalid();
    // The path is compared with one built from the requested id, so a trailing slash or another
    // document's id refuses the reply.
    const std::string expected = "/v1/folder-documents/" + std::string(id) + "/content";
    if (!path.is_string() || path.get_ref<const std::string&>() != expected) invalid();
    if (text.is_string()) content.text = text.get<std::string>();
  } else if (!text.is_null() || !path.is_null()) {
    invalid();
  }
  return content;
}

// Expects a record that document() has accepted, since the keys are read without checks.
// folder_id, attachment_id and extraction_job_id are left out, which takes thirteen keys to ten.
json FolderFilesHTTP::projected(const json& record) {
  return {{"id", record["id"]},
          {"title", record["title"]},
          {"kind", record["kind"]},
          {"version", record["version"]},
          {"revision", record["revision"]},
          {"generation", record["generation"]},
          {"state", record["state"]},
          {"canManage", record["can_manage"]},
          {"mediaType", record["media_type"]},
          {"bytes", record["bytes"]}};
}

std::string FolderFilesHTTP::failure(const std::exception_ptr& error, std::string_view operation) {
  std::string text(operation);
  if (const auto* refusal = exceptionAs<HTTPFailure>(error)) {
    return text.append(kFailed)
        .append(refusalSentence(*refusal))
        .append(refusal->safePresentationSuffix());
  }
  // Default for exceptions that match no branch below, so a std::runtime_error is worded as an
  // invalid response.
  FolderFilesFailure::Kind kind = FolderFilesFailure::Kind::invalidResponse;
  if (const auto* own = exceptionAs<FolderFilesFailure>(error)) {
    kind = own->kind();
  } else if (exceptionAs<TransportError>(error) != nullptr &&
             ConnectionFailure::isTransport(error)) {
    // A lost connection is no malformed reply: say what the connection did.
    const ConnectionFailure described = ConnectionFailure::describe(
        error, operation, ConnectionFailure::IncludeHTTPMetadataInMessage::yes);
    // Returned without the prefix built in text, because describe() was given the operation
    // itself.
    return described.message + "（確認コード: " + described.code + "）";
  }
  return text.append(kFailed)
      .append(sentence(kind))
      .append("（確認コード: ")
      .append(code(kind))
      .append("）");
}

}  // namespace norvale
