/*
 * Exercises the reply checks, the projection, the failure wording and the citation type with
 * literal JSON, without any service. Most tests start from a valid record or citation built by a
 * helper, change one thing and compare acceptance with a table entry. Limits are tested on both
 * sides, so a bound that moves by one shows up as a named case. The expected Japanese sentences
 * are written out in full, so changing a wording in the code means changing it here as well.
 */
#include <gtest/gtest.h>

#include <functional>

#include "features/folders/files/FolderDocumentCitation.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace files_http_test {

using nlohmann::json;

constexpr char kFolder[] = "00000000-0000-4000-8000-00000000f001";
constexpr char kID[] = "00000000-0000-4000-8000-00000000d001";
// A well-formed id that is neither the folder nor the document. It stands in wherever a value must
// have the right shape but differ: as a folder, an attachment, a job or a requested document.
constexpr char kOther[] = "00000000-0000-4000-8000-00000000d002";

// The valid baseline for a FILE. attachment_id repeats the id because the record check demands
// that they match, so a test that changes the id of this record has to change both.
json fileRecord() {
  return {{"id", kID},
          {"folder_id", kFolder},
          {"kind", "FILE"},
          {"title", "資料.pdf"},
          {"version", 1},
          {"revision", 1},
          {"generation", 1},
          {"state", "AVAILABLE"},
          {"attachment_id", kID},
          {"media_type", "application/pdf"},
          {"bytes", 10},
          {"can_manage", true},
          {"extraction_job_id", nullptr}};
}

// Kind and the three file-only fields change together; leaving any of them set would make the
// record invalid. With no attachment id to keep in step, this is the easier record to give new
// ids.
json textRecord() {
  json record = fileRecord();
  record["kind"] = "TEXT";
  record["attachment_id"] = nullptr;
  record["media_type"] = nullptr;
  record["bytes"] = nullptr;
  return record;
}

// Turns the throwing check into a yes or no and also asserts the kind of refusal. Only
// FolderFilesFailure is caught, so an exception of another type, such as a json type error,
// escapes and fails the test.
bool accepted(const json& record) {
  try {
    FolderFilesHTTP::document(record, kFolder);
    return true;
  } catch (const FolderFilesFailure& failure) {
    EXPECT_EQ(failure.kind(), FolderFilesFailure::Kind::invalidResponse);
    return false;
  }
}

TEST(FolderFilesHTTP, RecordsAreAcceptedWholeOrRefusedWhole) {
  using Edit = std::function<void(json&)>;
  // Each case edits a fresh valid record, and text chooses which baseline. Limits come in pairs:
  // 20971520 bytes pass and 20971521 fail, 200 characters of title pass and 201 fail. Tab and line
  // feed are allowed in a title, whereas BEL and DEL are not.
  struct Case {
    const char* name;
    bool text;
    Edit edit;
    bool ok;
  } cases[] = {
      {"file", false, [](json&) {}, true},
      {"text", true, [](json&) {}, true},
      {"fourteenth key", false, [](json& r) { r["extra"] = 1; }, false},
      {"no job key", false, [](json& r) { r.erase("extraction_job_id"); }, false},
      {"another folder", false, [](json& r) { r["folder_id"] = kOther; }, false},
      {"upper-case id", false, [](json& r) { r["id"] = "00000000-0000-4000-8000-00000000D001"; },
       false},
      {"text with a media type", true, [](json& r) { r["media_type"] = "text/plain"; }, false},
      {"file without a media type", false, [](json& r) { r["media_type"] = nullptr; }, false},
      {"attachment of another id", false, [](json& r) { r["attachment_id"] = kOther; }, false},
      {"20 MiB + 1", false, [](json& r) { r["bytes"] = 20971521; }, false},
      {"20 MiB", false, [](json& r) { r["bytes"] = 20971520; }, true},
      {"version 1.5", false, [](json& r) { r["version"] = 1.5; }, false},
      {"version true", false, [](json& r) { r["version"] = true; }, false},
      {"version 0", false, [](json& r) { r["version"] = 0; }, false},
      {"version 2^53", false, [](json& r) { r["version"] = 9007199254740992; }, false},
      {"version 2^53 - 1", false, [](json& r) { r["version"] = 9007199254740991; }, true},
      {"200-scalar title", false,
       [](json& r) { r["title"] = std::string(600, 'a').substr(0, 200); }, true},
      {"201-scalar title", false, [](json& r) { r["title"] = std::string(201, 'a'); }, false},
      {"empty title", false, [](json& r) { r["title"] = ""; }, false},
      {"title with BEL", false, [](json& r) { r["title"] = "a\x07"; }, false},
      {"title with DEL", false, [](json& r) { r["title"] = "a\x7f"; }, false},
      {"title with tab and line feed", false, [](json& r) { r["title"] = "a\tb\nc"; }, true},
      {"can_manage 1", false, [](json& r) { r["can_manage"] = 1; }, false},
      {"unknown state", false, [](json& r) { r["state"] = "READY"; }, false},
      {"job id", false, [](json& r) { r["extraction_job_id"] = kOther; }, true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one edit can't leak into the next.
    json record = c.text ? textRecord() : fileRecord();
    c.edit(record);
    EXPECT_EQ(accepted(record), c.ok) << c.name;
  }
}

TEST(FolderFilesHTTP, PagesHoldAtMostAHundredDistinctRecords) {
  json items = json::array();
  // Makes 101 records, one above the limit, with ids that all differ, so the size is what refuses
  // the first page.
  for (int i = 0; i < 101; ++i) {
    json record = textRecord();
    // Holds the 36 characters of a UUID and the closing NUL. The counter is padded with zeros to
    // twelve digits, so 7 gives an id ending in 000000000007.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    record["id"] = id;
    items.push_back(record);
  }
  EXPECT_THROW(FolderFilesHTTP::page({{"items", items}, {"next_cursor", nullptr}}, kFolder),
               FolderFilesFailure);
  // Dropping the first record leaves exactly 100, the largest page allowed, and the same records
  // are now accepted.
  items.erase(items.begin());
  const FolderFilesHTTP::Page page =
      FolderFilesHTTP::page({{"items", items}, {"next_cursor", "c1.1.x"}}, kFolder);
  EXPECT_EQ(page.items.size(), 100u);
  EXPECT_EQ(page.next, "c1.1.x");
  // Still 100 valid records, but two share an id, so only the check for duplicates can refuse this
  // page.
  items[1]["id"] = items[0]["id"];
  EXPECT_THROW(FolderFilesHTTP::page({{"items", items}, {"next_cursor", nullptr}}, kFolder),
               FolderFilesFailure);
  EXPECT_TRUE(FolderFilesHTTP::page({{"items", json::array()}, {"next_cursor", nullptr}}, kFolder)
                  .items.empty());
  // The empty cursor is refused by the folder cursor check, hence the different exception type.
  // The last expectation leaves the cursor key out altogether, which the key check refuses with
  // FolderFilesFailure.
  EXPECT_THROW(FolderFilesHTTP::page({{"items", json::array()}, {"next_cursor", ""}}, kFolder),
               FolderConfirmationFailure);
  EXPECT_THROW(FolderFilesHTTP::page({{"items", json::array()}}, kFolder), FolderFilesFailure);
}

TEST(FolderFilesHTTP, ContentRepliesFitTheirDocument) {
  const std::string path = std::string("/v1/folder-documents/") + kID + "/content";
  // Valid as a record, but not yet AVAILABLE, so the content reply may offer neither text nor
  // path.
  json scanning = fileRecord();
  scanning["state"] = "SCANNING";
  // The expected text is compared only when the reply is accepted; refused cases leave it empty.
  // For the available file an empty optional is the real expectation: null text must stay absent
  // and not become an empty string.
  struct Case {
    const char* name;
    json reply;
    bool ok;
    std::optional<std::string> text;
  } cases[] = {
      {"text",
       {{"document", textRecord()}, {"text", "本文"}, {"download_path", nullptr}},
       true,
       "本文"},
      {"text of 100000",
       {{"document", textRecord()}, {"text", std::string(100000, 'a')}, {"download_path", nullptr}},
       true,
       std::string(100000, 'a')},
      {"text of 100001",
       {{"document", textRecord()}, {"text", std::string(100001, 'a')}, {"download_path", nullptr}},
       false,
       {}},
      {"text with a path",
       {{"document", textRecord()}, {"text", ""}, {"download_path", path}},
       false,
       {}},
      {"available file",
       {{"document", fileRecord()}, {"text", nullptr}, {"download_path", path}},
       true,
       {}},
      {"path ending in /",
       {{"document", fileRecord()}, {"text", nullptr}, {"download_path", path + "/"}},
       false,
       {}},
      {"path of another id",
       {{"document", fileRecord()},
        {"text", nullptr},
        {"download_path", std::string("/v1/folder-documents/") + kOther + "/content"}},
       false,
       {}},
      {"scanning with text",
       {{"document", scanning}, {"text", "x"}, {"download_path", nullptr}},
       false,
       {}},
      {"scanning",
       {{"document", scanning}, {"text", nullptr}, {"download_path", nullptr}},
       true,
       {}},
  };
  for (const Case& c : cases) {
    try {
      const FolderFilesHTTP::Content content = FolderFilesHTTP::content(c.reply, kFolder, kID);
      // Reached only if content() returned, so this fails a case that should have been refused;
      // the catch below covers the opposite mistake.
      EXPECT_TRUE(c.ok) << c.name;
      EXPECT_EQ(content.text, c.text) << c.name;
    } catch (const FolderFilesFailure&) {
      EXPECT_FALSE(c.ok) << c.name;
    }
  }
  // Record and folder are valid here, and only the requested id differs from the one in the reply.
  // This guards against showing one document's content under another.
  EXPECT_THROW(
      FolderFilesHTTP::content(
          {{"document", textRecord()}, {"text", ""}, {"download_path", nullptr}}, kFolder, kOther),
      FolderFilesFailure);
}

TEST(FolderFilesHTTP, ProjectedItemsPassTheSlotItemCheck) {
  for (const json& record : {fileRecord(), textRecord()}) {
    const json item = FolderFilesHTTP::projected(record);
    // Ties the two sides together: what projected() builds must satisfy the item check in
    // FolderFilesWire, so a key added or renamed on one side alone is caught here.
    EXPECT_TRUE(FolderFilesWire::item(item)) << item.dump();
    EXPECT_EQ(item["canManage"], true);
  }
}

TEST(FolderFilesHTTP, FailuresNameTheOperationAndTheirCode) {
  // The generic parameter keeps the concrete error type, which the template overload needs to wrap
  // it in an exception_ptr that failure() can tell apart.
  const auto text = [](auto error) { return FolderFilesHTTP::failure(error, "資料の読み込み"); };
  // No service code is given, so the sentence comes from the status 404. The two codes tested
  // below take precedence over their statuses.
  EXPECT_EQ(text(HTTPFailure(404)),
            "資料の読み込みを完了できませんでした。現在の資料のアクセス権と状態を確認できません。フ"
            "ォルダを開き直してください。" +
                HTTPFailure(404).safePresentationSuffix());
  EXPECT_EQ(text(HTTPFailure(500, "DOCUMENT_PARSER_UNAVAILABLE")),
            "資料の読み込みを完了できませんでした。資料の検証処理を完了できませんでした。確認コード"
            "を添えて管理者へ連絡してください。" +
                HTTPFailure(500, "DOCUMENT_PARSER_UNAVAILABLE").safePresentationSuffix());
  // With details present the failure supplies its own parser message, and that must replace the
  // fixed sentence expected just above.
  const HTTPFailure parser(
      503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt,
      HTTPFailure::DocumentParserDetails{{"operation", "EXTRACT"}, {"stage", "PARSE"}});
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(parser.documentParserMessage());
  EXPECT_NE(text(parser).find(*parser.documentParserMessage()), std::string::npos);
  EXPECT_EQ(text(HTTPFailure(409, "VERSION_CONFLICT")),
            "資料の読み込みを完了できませんでした。ほかの変更と版が一致しません。現在版を確認してく"
            "ださい。入力内容は保持しています。" +
                HTTPFailure(409, "VERSION_CONFLICT").safePresentationSuffix());
  EXPECT_EQ(text(FolderFilesFailure(FolderFilesFailure::Kind::downloadUnconfirmed)),
            "資料の読み込みを完了できませんでした。保存先を確認してください。同じ出力を自動再試行し"
            "ていません。（確認コード: FILES_OUTPUT_UNCONFIRMED）");
  // An exception type the wording doesn't know falls back to the invalid-response sentence and
  // code.
  EXPECT_EQ(text(std::runtime_error("other")),
            "資料の読み込みを完了できませんでした。応答を安全に検証できません。現在の資料と接続状態"
            "を確認してください。（確認コード: FILES_RESPONSE_INVALID）");
  // A lost connection says so instead of blaming the reply.
  const std::string lost = text(TransportError(TransportErrorKind::timedOut, "timed out"));
  EXPECT_TRUE(lost.starts_with("資料の読み込み")) << lost;
  EXPECT_EQ(lost.find("FILES_RESPONSE_INVALID"), std::string::npos) << lost;
}

// The valid baseline for a citation: eight keys, a character range of 5 to 9 on page 12, and the
// STALE state, which requires an excerpt.
json citation() {
  return {{"id", kID},
          {"kind", "FOLDER_DOCUMENT"},
          {"document_id", kOther},
          {"revision", 2},
          {"generation", 1},
          {"locator", {{"page", 12}, {"char_start", 5}, {"char_end", 9}}},
          {"state", "STALE"},
          {"excerpt", "引用"}};
}

TEST(FolderDocumentCitation, RefusesBrokenCitationsAndLabelsTheOthers) {
  using Edit = std::function<void(json&)>;
  // The range cases move only char_end against the start of 5: an end of 5 is an empty range and
  // passes, 4 is reversed and fails. Pages run from 1 to 300 and excerpts up to 4000 characters.
  // The NUL case passes the length 3 explicitly, as the literal would otherwise end at the NUL.
  struct Case {
    const char* name;
    Edit edit;
    bool ok;
  } cases[] = {
      {"valid", [](json&) {}, true},
      {"ninth key", [](json& c) { c["x"] = 1; }, false},
      {"other kind", [](json& c) { c["kind"] = "NOTE"; }, false},
      {"page 0", [](json& c) { c["locator"]["page"] = 0; }, false},
      {"page 301", [](json& c) { c["locator"]["page"] = 301; }, false},
      {"page 300", [](json& c) { c["locator"]["page"] = 300; }, true},
      {"empty range", [](json& c) { c["locator"]["char_end"] = 5; }, true},
      {"reversed range", [](json& c) { c["locator"]["char_end"] = 4; }, false},
      {"deleted with excerpt", [](json& c) { c["state"] = "SOURCE_DELETED"; }, false},
      {"unknown state", [](json& c) { c["state"] = "ARCHIVED"; }, false},
      {"state in lower case", [](json& c) { c["state"] = "stale"; }, false},
      {"state not a text", [](json& c) { c["state"] = 1; }, false},
      {"stale without excerpt", [](json& c) { c["excerpt"] = nullptr; }, false},
      {"empty excerpt", [](json& c) { c["excerpt"] = ""; }, true},
      {"excerpt of 4000", [](json& c) { c["excerpt"] = std::string(4000, 'a'); }, true},
      {"excerpt of 4001", [](json& c) { c["excerpt"] = std::string(4001, 'a'); }, false},
      {"excerpt with NUL", [](json& c) { c["excerpt"] = std::string("a\0b", 3); }, false},
  };
  for (const Case& c : cases) {
    json object = citation();
    c.edit(object);
    bool ok = true;
    try {
      // Only the constructor matters here, since it does the checking and throws on a broken
      // citation.
      FolderDocumentCitation parsed(object);
    } catch (const FolderFilesFailure&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.name;
  }
  const FolderDocumentCitation stale(citation());
  EXPECT_EQ(stale.label(), "資料の参照元 · 12ページ · 更新前の版");
  EXPECT_EQ(stale.displayText(), "資料は更新されています。以下は回答時の版です。\n\n引用");
  json available = citation();
  available["state"] = "AVAILABLE";
  // A null page is valid and drops the page part of the label; the AVAILABLE state adds no note
  // either, so only the base words remain.
  available["locator"]["page"] = nullptr;
  EXPECT_EQ(FolderDocumentCitation(available).label(), "資料の参照元");
  EXPECT_EQ(FolderDocumentCitation(available).displayText(), "引用");
  json deleted = citation();
  deleted["state"] = "SOURCE_DELETED";
  // Needed for the citation to be accepted, since a deleted source may not come with an excerpt.
  // The label still names the page, while the display text becomes a fixed notice.
  deleted["excerpt"] = nullptr;
  EXPECT_EQ(FolderDocumentCitation(deleted).label(), "資料の参照元 · 12ページ · 削除済み");
  EXPECT_EQ(FolderDocumentCitation(deleted).displayText(),
            "この資料は削除されたため、内容を表示できません。");
  // The service's own word for the state, which the chat reads.
  EXPECT_EQ(stale.state(), "STALE");
  EXPECT_EQ(FolderDocumentCitation(available).state(), "AVAILABLE");
  EXPECT_EQ(FolderDocumentCitation(deleted).state(), "SOURCE_DELETED");
}

}  // namespace files_http_test
}  // namespace norvale
