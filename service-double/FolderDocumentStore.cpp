/*
 * Keeps folder documents, their uploads and their extraction jobs in memory and answers requests
 * about them with a status, JSON or bytes. A request enters through handle, which takes the mutex,
 * splits the path and calls one Impl method; that method validates, changes the maps and returns
 * an Answer. An upload passes begin, put and complete in that order, and complete turns it into a
 * document that later list reads carry forward. Seeding and inspecting methods work on the same
 * maps under the same mutex. The routes at the end wrap handlers already installed, so those have
 * to be installed first.
 */
#include "service-double/FolderDocumentStore.h"

#include <algorithm>
#include <set>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;
using route_helpers::canonicalUUID;
using route_helpers::exactKeys;
using Answer = FolderDocumentStore::Answer;

// The list accepts exactly limit=100, so this size and the literal checked in list must change
// together.
constexpr std::size_t kPageSize = 100;

Answer refusal(int status, std::string code) {
  return Answer{status, json::object(), std::move(code), std::nullopt, {}};
}

Answer ok(json body) {
  return Answer{200, std::move(body), "", std::nullopt, {}};
}

// Splits a path at its slashes and drops empty pieces, so leading, trailing and doubled slashes do
// not count: "/v1/folders/f1/documents" gives the four pieces v1, folders, f1 and documents.
std::vector<std::string> pieces(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The type is tested before the value is read, because get would throw on a string. A number such
// as 1.0 is not an integer here and fails.
bool integerAtLeast(const json& value, std::int64_t minimum) {
  return value.is_number_integer() && value.get<std::int64_t>() >= minimum;
}

}  // namespace

// None of these methods locks. The public methods hold the store's mutex for the whole call, and
// it is not recursive, so code in here must never call a public method of the store.
class FolderDocumentStore::Impl {
 public:
  // A TEXT document uses `text` and a FILE uses `bytes`; the other one stays empty. `order` is the
  // sort key of the list, not part of the record a client sees.
  struct Document {
    json record;
    std::string text;
    std::string bytes;
    bool fails = false;
    int order = 0;
  };
  // An attachment between begin and complete. An empty `content` means that nothing was put yet,
  // which is unambiguous because begin refuses a size below one byte.
  struct Upload {
    std::string folder;
    std::string filename;
    std::string mediaType;
    std::int64_t bytes = 0;
    std::string sha256;
    std::string state = "UPLOADING";
    std::int64_t version = 1;
    std::string content;
  };

  // Called while the store's mutex is held, so the function must not call back into this store.
  FolderLookup lookup;
  std::map<std::string, Folder> folders;
  // Entries are never erased: a deletion only sets the state to DELETED, and each read has to
  // decide whether it still shows such a record.
  std::map<std::string, Document> documents;
  std::map<std::string, Upload> uploads;
  std::map<std::string, json> jobs;
  // Eight characters drawn once for each store. They end every cursor, so a cursor handed out by
  // another store instance is refused.
  std::string nonce = crypto::UUID::random().lowercaseString().substr(0, 8);
  int order = 0;
  int listReads = 0;

  // The lookup is asked first and the added folders are the fallback, so a folder from addFolder
  // is found even when a lookup is set but does not know it.
  std::optional<Folder> folder(const std::string& id) const {
    if (lookup) {
      if (std::optional<Folder> found = lookup(id)) return found;
    }
    const auto found = folders.find(id);
    if (found == folders.end()) return std::nullopt;
    return found->second;
  }

  // The document takes over the id of its upload, which is why `attachment_id` repeats it.
  // Version, revision and generation start at 1 whatever the upload's own version had reached.
  json fileRecord(const std::string& id, const std::string& folderID, const std::string& title,
                  const std::string& media, std::int64_t size, const std::string& state,
                  bool manage) const {
    return {{"id", id},
            {"folder_id", folderID},
            {"kind", "FILE"},
            {"title", title},
            {"version", 1},
            {"revision", 1},
            {"generation", 1},
            {"state", state},
            {"attachment_id", id},
            {"media_type", media},
            {"bytes", size},
            {"can_manage", manage},
            {"extraction_job_id", nullptr}};
  }

  // The version is what a client's "expected_version" is compared with, so each change of a record
  // has to pass here or a stale write would be accepted.
  void bump(json& record) { record["version"] = record["version"].get<std::int64_t>() + 1; }

  // One list read moves every document in progress one step.
  void advance(Document& document) {
    json& record = document.record;
    const std::string state = record["state"];
    if (state == "SCANNING") {
      record["state"] = "PROCESSING";
      bump(record);
    } else if (state == "PROCESSING") {
      // The job is stored before the record names it, so a client that reads `extraction_job_id`
      // can fetch that job at once. A retry clears `fails`, and the same document then reaches
      // AVAILABLE here.
      if (document.fails) {
        const std::string job = crypto::UUID::random().lowercaseString();
        jobs[job] = {
            {"id", job}, {"state", "FAILED"}, {"error_code", "DOCUMENT_PARSER_UNAVAILABLE"}};
        record["state"] = "FAILED";
        record["extraction_job_id"] = job;
      } else {
        record["state"] = "AVAILABLE";
      }
      bump(record);
    }
  }

  std::vector<Document*> ofFolder(const std::string& folderID) {
    // The pointers lead into the map's nodes. They stay valid while the caller works because
    // std::map does not move its entries and none is erased.
    std::vector<Document*> list;
    for (auto& [id, document] : documents) {
      if (document.record["folder_id"] == folderID && document.record["state"] != "DELETED")
        list.push_back(&document);
    }
    // Newest first. `order` values come from one increasing counter, so there are no ties and
    // pages stay in a stable sequence between reads.
    std::sort(list.begin(), list.end(),
              [](const Document* a, const Document* b) { return a->order > b->order; });
    return list;
  }

  json contentReply(const Document& document) const {
    const json& record = document.record;
    const std::string id = record["id"];
    if (record["kind"] == "TEXT") {
      return {{"document", record}, {"text", document.text}, {"download_path", nullptr}};
    }
    // A file offers its download path only once it is AVAILABLE, the same condition content
    // checks, so the path is not shown while it would answer 404.
    if (record["state"] == "AVAILABLE") {
      json text = nullptr;
      if (record["media_type"] == "text/plain") text = document.bytes.substr(0, 100000);
      return {{"document", record},
              {"text", text},
              {"download_path", "/v1/folder-documents/" + id + "/content"}};
    }
    return {{"document", record}, {"text", nullptr}, {"download_path", nullptr}};
  }

  Answer list(const std::string& folderID, const std::map<std::string, std::string>& query) {
    if (!folder(folderID)) return refusal(404, "NOT_FOUND");
    const auto limit = query.find("limit");
    if (limit == query.end() || limit->second != "100") return refusal(400, "INVALID_REQUEST");
    std::size_t offset = 0;
    if (const auto cursor = query.find("cursor"); cursor != query.end()) {
      // The cursor holds a page number, not an offset. In "c1.2.<nonce>" the second dot is at
      // index 4, the text between gives page 2, and the offset becomes 200.
      const std::string prefix = "c1.";
      const std::string& text = cursor->second;
      const std::size_t dot = text.find('.', prefix.size());
      if (!text.starts_with(prefix) || dot == std::string::npos || text.substr(dot + 1) != nonce)
        return refusal(400, "CURSOR_INVALID");
      offset = std::stoul(text.substr(prefix.size(), dot - prefix.size())) * kPageSize;
    }
    // Counted only after the folder, the limit and the cursor were accepted, so refused reads do
    // not show up in listReads.
    ++listReads;
    std::vector<Document*> all = ofFolder(folderID);
    json items = json::array();
    // Only documents on the returned page advance, and the item is copied after the step. A fresh
    // upload therefore appears as PROCESSING in its first list read and as AVAILABLE or FAILED in
    // the second.
    for (std::size_t i = offset; i < all.size() && i < offset + kPageSize; ++i) {
      advance(*all[i]);
      items.push_back(all[i]->record);
    }
    json next = nullptr;
    // With 250 documents, offset 0 yields page 1 and offset 100 yields page 2; at offset 200 the
    // sum 300 is past the end and the cursor stays null.
    if (offset + kPageSize < all.size()) {
      next = "c1." + std::to_string(offset / kPageSize + 1) + "." + nonce;
    }
    return ok({{"items", items}, {"next_cursor", next}});
  }

  Answer createText(const std::string& folderID, const json& body) {
    const std::optional<Folder> owner = folder(folderID);
    if (!owner) return refusal(404, "NOT_FOUND");
    if (!owner->canManage) return refusal(403, "FORBIDDEN");
    // The key check stands first because indexing a const json with a missing key is undefined
    // behaviour; the later conditions rely on all three keys being there.
    if (!exactKeys(body, {"expected_folder_version", "title", "text"}, {}) ||
        !body["title"].is_string() || !body["text"].is_string() ||
        !integerAtLeast(body["expected_folder_version"], 1)) {
      return refusal(400, "INVALID_REQUEST");
    }
    // Compared with the folder's version, which creating a document leaves as it is. Several texts
    // can thus be created one after another with the same expected version.
    if (body["expected_folder_version"] != owner->version)
      return refusal(409, "FOLDER_VERSION_CONFLICT");
    const std::string id = crypto::UUID::random().lowercaseString();
    Document document;
    document.record = {{"id", id},
                       {"folder_id", folderID},
                       {"kind", "TEXT"},
                       {"title", body["title"]},
                       {"version", 1},
                       {"revision", 1},
                       {"generation", 1},
                       {"state", "AVAILABLE"},
                       {"attachment_id", nullptr},
                       {"media_type", nullptr},
                       {"bytes", nullptr},
                       {"can_manage", true},
                       {"extraction_job_id", nullptr}};
    document.text = body["text"];
    document.order = ++order;
    documents[id] = document;
    return ok(document.record);
  }

  Answer write(const std::string& method, const std::string& id, const std::string& action,
               const json& body) {
    const auto found = documents.find(id);
    // A deleted document is answered like an unknown one, so deleting twice gives 200 and then
    // 404.
    if (found == documents.end() || found->second.record["state"] == "DELETED")
      return refusal(404, "NOT_FOUND");
    Document& document = found->second;
    json& record = document.record;
    if (!record["can_manage"].get<bool>()) return refusal(403, "FORBIDDEN");
    // Deletion and retry share the one-key body; a text write has to bring title and text as well.
    const bool textWrite = action == "text";
    if (!(textWrite ? exactKeys(body, {"expected_version", "title", "text"}, {})
                    : exactKeys(body, {"expected_version"}, {})) ||
        !integerAtLeast(body["expected_version"], 1)) {
      return refusal(400, "INVALID_REQUEST");
    }
    // Checked before anything is changed. If the record is at version 3 and a client still sends
    // 2, it gets 409 and the record stays untouched.
    if (body["expected_version"] != record["version"]) return refusal(409, "VERSION_CONFLICT");
    if (method == "DELETE") {
      record["state"] = "DELETED";
    } else if (textWrite) {
      if (record["kind"] != "TEXT" || !body["title"].is_string() || !body["text"].is_string())
        return refusal(400, "INVALID_REQUEST");
      record["title"] = body["title"];
      document.text = body["text"];
      record["revision"] = record["revision"].get<std::int64_t>() + 1;
      // A fresh order value moves the edited text to the top of the list.
      document.order = ++order;
    } else {
      // Only a FAILED document can be retried. A text never gets there, because it is created
      // AVAILABLE and list reads move SCANNING and PROCESSING alone.
      if (record["state"] != "FAILED") return refusal(409, "DOCUMENT_NOT_READY");
      record["state"] = "PROCESSING";
      record["generation"] = record["generation"].get<std::int64_t>() + 1;
      record["extraction_job_id"] = nullptr;
      // Without this the next list read would fail the document again and create a second job.
      document.fails = false;
    }
    bump(record);
    return ok(record);
  }

  Answer content(const std::string& id) {
    const auto found = documents.find(id);
    // Texts have no download, and a file still being processed is reported as not found rather
    // than as not ready.
    if (found == documents.end() || found->second.record["kind"] != "FILE" ||
        found->second.record["state"] != "AVAILABLE") {
      return refusal(404, "NOT_FOUND");
    }
    // The JSON body stays null; it is the filled `bytes` that makes replyOf send the content and
    // these headers.
    Answer answer = ok(nullptr);
    answer.bytes = found->second.bytes;
    answer.headers = {{"Content-Type", "application/octet-stream"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"},
                      {"Content-Disposition", "attachment; filename=\"document\""}};
    return answer;
  }

  Answer begin(const json& body) {
    // The upper limit 20971520 is 20 × 1024 × 1024, so a declared size from 1 byte up to and
    // including 20 MiB passes. Size and hash are only noted here; put compares them with the real
    // bytes.
    if (!exactKeys(body,
                   {"workspace_id", "owner_kind", "owner_id", "filename", "media_type", "bytes",
                    "sha256", "snapshot_context", "folder_context"},
                   {}) ||
        !canonicalUUID(body["workspace_id"]) || !canonicalUUID(body["owner_id"]) ||
        !body["snapshot_context"].is_null() || !integerAtLeast(body["bytes"], 1) ||
        body["bytes"].get<std::int64_t>() > 20971520 || !body["sha256"].is_string() ||
        !body["filename"].is_string() || !body["folder_context"].is_object() ||
        !exactKeys(body["folder_context"], {"expected_folder_version", "title"}, {}) ||
        (body["media_type"] != "application/pdf" && body["media_type"] != "text/plain" &&
         body["media_type"] != "image/jpeg" && body["media_type"] != "image/png")) {
      return refusal(400, "INVALID_REQUEST");
    }
    const std::optional<Folder> owner = folder(body["owner_id"]);
    if (!owner) return refusal(404, "NOT_FOUND");
    if (!owner->canManage) return refusal(403, "FORBIDDEN");
    if (body["folder_context"]["expected_folder_version"] != owner->version)
      return refusal(409, "FOLDER_VERSION_CONFLICT");
    const std::string id = crypto::UUID::random().lowercaseString();
    uploads[id] = Upload{body["owner_id"],
                         body["filename"],
                         body["media_type"],
                         body["bytes"],
                         body["sha256"],
                         "UPLOADING",
                         1,
                         {}};
    return ok({{"id", id}, {"state", "UPLOADING"}, {"version", 1}});
  }

  Answer put(const std::string& id, const std::string& bytes) {
    // Throws for an unknown id, so handle looks the upload up before it calls this or complete.
    Upload& upload = uploads.at(id);
    // Content can be put once. A second attempt is a version conflict even when the bytes are the
    // same.
    if (upload.state != "UPLOADING" || !upload.content.empty())
      return refusal(409, "VERSION_CONFLICT");
    // A mismatch leaves the upload unchanged, so the client can put again under the same id. Size
    // is compared first, which spares the hash for a body of the wrong length.
    if (static_cast<std::int64_t>(bytes.size()) != upload.bytes ||
        crypto::sha256Hex(bytes) != upload.sha256) {
      return refusal(422, "INVALID_MEDIA");
    }
    upload.content = bytes;
    upload.version += 1;
    return ok({{"id", id}, {"state", "UPLOADING"}, {"version", upload.version}});
  }

  Answer complete(const std::string& id, const json& body) {
    Upload& upload = uploads.at(id);
    // Begin leaves the version at 1 and put raises it to 2, so a completion has to expect 2.
    // Afterwards the state is no longer UPLOADING, and repeating the call is refused.
    if (!exactKeys(body, {"expected_version"}, {}) || body["expected_version"] != upload.version ||
        upload.content.empty() || upload.state != "UPLOADING") {
      return refusal(409, "VERSION_CONFLICT");
    }
    upload.state = "SCANNING";
    upload.version += 1;
    Document document;
    document.record = fileRecord(id, upload.folder, upload.filename, upload.mediaType, upload.bytes,
                                 "SCANNING", true);
    document.bytes = upload.content;
    // A title such as "report-fail.pdf" marks the document here; the failure itself shows on the
    // list read that ends PROCESSING.
    document.fails = upload.filename.find("-fail.") != std::string::npos;
    document.order = ++order;
    documents[id] = std::move(document);
    return ok({{"id", id}, {"state", "SCANNING"}, {"version", upload.version}});
  }
};

FolderDocumentStore::FolderDocumentStore(FolderLookup lookup) : impl_(std::make_unique<Impl>()) {
  impl_->lookup = std::move(lookup);
}

FolderDocumentStore::~FolderDocumentStore() = default;

void FolderDocumentStore::addFolder(const std::string& id, std::int64_t version, bool canManage) {
  std::lock_guard lock(mutex_);
  impl_->folders[id] = Folder{version, canManage};
}

std::string FolderDocumentStore::addFile(const std::string& folder, const std::string& title,
                                         const std::string& mediaType, std::string bytes,
                                         const std::string& state,
                                         const std::optional<std::string>& id) {
  std::lock_guard lock(mutex_);
  const std::string documentID = id.value_or(crypto::UUID::random().lowercaseString());
  // `fails` stays false for a seeded file, so one seeded as SCANNING or PROCESSING ends AVAILABLE
  // whatever its title says.
  Impl::Document document;
  document.record = impl_->fileRecord(documentID, folder, title, mediaType,
                                      static_cast<std::int64_t>(bytes.size()), state, true);
  document.bytes = std::move(bytes);
  document.order = ++impl_->order;
  impl_->documents[documentID] = std::move(document);
  return documentID;
}

std::string FolderDocumentStore::addText(const std::string& folder, const std::string& title,
                                         std::string text) {
  std::lock_guard lock(mutex_);
  // Goes through createText so that a seeded text has the same record as a posted one. The current
  // folder version is filled in to pass the conflict check, and an unknown folder is registered
  // with version 1, which matches the 1 sent. The folder must be one the caller can manage, since
  // a refusal carries no id.
  const std::optional<Folder> owner = impl_->folder(folder);
  const json body = {{"expected_folder_version", owner ? owner->version : 1},
                     {"title", title},
                     {"text", std::move(text)}};
  if (!owner) impl_->folders[folder] = Folder{};
  return impl_->createText(folder, body).body["id"];
}

void FolderDocumentStore::changeText(const std::string& id, const std::string& title,
                                     const std::string& text) {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for an unknown id. The place in the list stays the same, but the
  // version rises, so a client holding the old one gets a conflict on its next write.
  Impl::Document& document = impl_->documents.at(id);
  document.record["title"] = title;
  document.text = text;
  document.record["revision"] = document.record["revision"].get<std::int64_t>() + 1;
  impl_->bump(document.record);
}

std::optional<json> FolderDocumentStore::record(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = impl_->documents.find(id);
  if (found == impl_->documents.end()) return std::nullopt;
  return found->second.record;
}

std::optional<std::string> FolderDocumentStore::bytes(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = impl_->documents.find(id);
  // None means an unknown id; a text document gives an empty string, because its words are kept in
  // `text`.
  if (found == impl_->documents.end()) return std::nullopt;
  return found->second.bytes;
}

std::optional<json> FolderDocumentStore::citation(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = impl_->documents.find(id);
  if (found == impl_->documents.end() || found->second.record["state"] != "AVAILABLE")
    return std::nullopt;
  const Impl::Document& document = found->second;
  const json& record = document.record;
  // Quotes the text of a TEXT document, the content of a plain text file and, for other media, the
  // title, as their bytes are not readable text.
  std::string source = record["kind"] == "TEXT"               ? document.text
                       : record["media_type"] == "text/plain" ? document.bytes
                                                              : record["title"].get<std::string>();
  // The first 80 characters, cut between characters.
  std::size_t end = 0;
  // Each round takes one lead byte and then the continuation bytes (10xxxxxx) after it. Cutting
  // inside a character would leave invalid UTF-8, which nlohmann::json refuses to dump.
  for (int characters = 0; end < source.size() && characters < 80; ++characters) {
    ++end;
    while (end < source.size() && (static_cast<unsigned char>(source[end]) & 0xC0) == 0x80) ++end;
  }
  const std::string excerpt = source.substr(0, end);
  std::int64_t length = 0;
  // Counts the bytes that start a character, so "char_end" is in characters: three characters of
  // three bytes each give 3, not 9.
  for (unsigned char c : excerpt) length += (c & 0xC0) != 0x80;
  return json{{"document_id", id},
              {"revision", record["revision"]},
              {"generation", record["generation"]},
              {"locator", {{"page", nullptr}, {"char_start", 0}, {"char_end", length}}},
              {"state", "AVAILABLE"},
              {"excerpt", excerpt}};
}

std::size_t FolderDocumentStore::documentCount(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  return impl_->ofFolder(folder).size();
}

int FolderDocumentStore::listReads() const {
  std::lock_guard lock(mutex_);
  return impl_->listReads;
}

bool FolderDocumentStore::servesAttachment(const std::string& method, const std::string& path,
                                           const std::string& body) const {
  const std::vector<std::string> parts = pieces(path);
  if (parts.size() < 2 || parts[0] != "v1" || parts[1] != "attachments") return false;
  if (parts.size() == 2) {
    if (method != "POST") return false;
    // Parsing without exceptions yields a discarded value for broken JSON, which is not an object,
    // so the request is left to the other handler.
    const json parsed = json::parse(body, nullptr, false);
    return parsed.is_object() && parsed.value("owner_kind", "") == "FOLDER";
  }
  std::lock_guard lock(mutex_);
  // Uploads are kept after completion, so a late request for a finished one still comes here.
  return impl_->uploads.contains(parts[2]);
}

FolderDocumentStore::Answer FolderDocumentStore::handle(
    const std::string& method, const std::string& path,
    const std::map<std::string, std::string>& query, const std::string& body) {
  std::lock_guard lock(mutex_);
  Impl& impl = *impl_;
  const std::vector<std::string> p = pieces(path);
  // Parsed only by the branches that need JSON, since an attachment's content arrives in the same
  // `body` as raw bytes.
  const auto parsed = [&] { return json::parse(body, nullptr, false); };
  if (p.size() < 2 || p[0] != "v1") return refusal(404, "NOT_FOUND");
  // Lets two pieces through only for attachments, where a begin has no id. The branches before it
  // can then read p[2] freely.
  if (p.size() < 3 && p[1] != "attachments") return refusal(404, "NOT_FOUND");
  if (p[1] == "folders" && p.size() == 4) {
    if (p[3] == "documents" && method == "GET") return impl.list(p[2], query);
    if (p[3] == "texts" && method == "POST") return impl.createText(p[2], parsed());
  }
  if (p[1] == "folder-documents") {
    const std::string& id = p[2];
    if (p.size() == 3 && method == "GET") {
      const auto found = impl.documents.find(id);
      if (found == impl.documents.end() || !impl.folder(found->second.record["folder_id"]))
        return refusal(404, "NOT_FOUND");
      return ok(impl.contentReply(found->second));
    }
    if (p.size() == 3 && method == "DELETE") return impl.write(method, id, "delete", parsed());
    if (p.size() == 4 && p[3] == "text" && method == "PUT")
      return impl.write(method, id, "text", parsed());
    if (p.size() == 4 && p[3] == "retry" && method == "POST")
      return impl.write(method, id, "retry", parsed());
    if (p.size() == 4 && p[3] == "content" && method == "GET") return impl.content(id);
  }
  if (p[1] == "jobs" && p.size() == 3 && method == "GET") {
    // Jobs exist only for documents that failed in advance. The 404 for any other id is what lets
    // the installed route ask the earlier handler.
    const auto found = impl.jobs.find(p[2]);
    if (found == impl.jobs.end()) return refusal(404, "NOT_FOUND");
    return ok(found->second);
  }
  if (p[1] == "attachments") {
    if (p.size() == 2 && method == "POST") return impl.begin(parsed());
    if (p.size() < 3) return refusal(404, "NOT_FOUND");
    if (!impl.uploads.contains(p[2])) return refusal(404, "NOT_FOUND");
    if (p.size() == 4 && p[3] == "content" && method == "PUT") return impl.put(p[2], body);
    if (p.size() == 4 && p[3] == "complete" && method == "POST")
      return impl.complete(p[2], parsed());
  }
  return refusal(404, "NOT_FOUND");
}

namespace {

bool bearer(const Request& request) {
  const auto header = request.header("Authorization");
  // Seven is the length of "Bearer " itself, so at least one character has to follow it.
  return header && header->starts_with("Bearer ") && header->size() > 7;
}

Reply replyOf(const Answer& answer) {
  if (answer.status != 200) {
    if (answer.body.is_object() && !answer.body.empty())
      return Reply::json(answer.status, answer.body);
    return Reply::error(answer.status, answer.code);
  }
  if (answer.bytes) {
    // The answer's headers replace the whole list the reply was built with, so the content type is
    // the one content chose.
    Reply reply = Reply::bytes(200, *answer.bytes, "");
    reply.headers = answer.headers;
    return reply;
  }
  return Reply::json(200, answer.body);
}

}  // namespace

void installFolderDocumentRoutes(ServiceDouble& service,
                                 const std::shared_ptr<FolderDocumentStore>& store) {
  // The handlers hold the store by shared pointer and so keep it alive as long as the service
  // keeps its routes.
  const auto serve = [store](const Request& request) {
    if (!bearer(request)) return Reply::error(401, "UNAUTHENTICATED");
    return replyOf(store->handle(request.method, request.path, request.query, request.body));
  };
  service.route("GET", "/v1/folders/{id}/documents", serve);
  service.route("POST", "/v1/folders/{id}/texts", serve);
  service.route("GET", "/v1/folder-documents/{id}", serve);
  service.route("DELETE", "/v1/folder-documents/{id}", serve);
  service.route("PUT", "/v1/folder-documents/{id}/text", serve);
  service.route("POST", "/v1/folder-documents/{id}/retry", serve);
  service.route("GET", "/v1/folder-documents/{id}/content", serve);
  // Attachments and jobs of others stay with the routes installed before.
  for (const auto& [method, path] :
       {std::pair{"POST", "/v1/attachments"}, std::pair{"PUT", "/v1/attachments/{id}/content"},
        std::pair{"POST", "/v1/attachments/{id}/complete"}}) {
    // Read before the next call replaces it; afterwards the earlier handler could no longer be
    // found. Where there was none, this store answers the request itself.
    const ServiceDouble::Handler other = service.routeHandler(method, path);
    service.route(method, path, [store, serve, other](const Request& request) {
      if (store->servesAttachment(request.method, request.path, request.body) || !other)
        return serve(request);
      return other(request);
    });
  }
  const ServiceDouble::Handler otherJobs = service.routeHandler("GET", "/v1/jobs/{id}");
  service.route("GET", "/v1/jobs/{id}", [store, serve, otherJobs](const Request& request) {
    // The store is asked first here, because a job id alone does not tell whose job it is. Only a
    // 404 is passed on; a 401 is returned as it stands.
    const Reply reply = serve(request);
    if (reply.status == 404 && otherJobs) return otherJobs(request);
    return reply;
  });
}

}  // namespace norvale::servicedouble
