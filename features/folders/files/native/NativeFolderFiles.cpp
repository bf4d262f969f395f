/*
 * Connects the folder documents to the desktop's file dialogs and the disk. Picking turns the
 * chosen paths into sources whose bytes are read and digested later, on a worker thread.
 * Downloading asks for a destination, prepares the output, fetches and checks the bytes, reads the
 * record again and publishes the file if the document is still the same. Both take a current()
 * callback and ask it again after each dialog, since the user may have moved on while it was open.
 * Failures found here are thrown as FolderFilesFailure kinds, while a cancellation mostly passes
 * through as it is.
 */
#include "features/folders/files/native/NativeFolderFiles.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/SerialQueue.h"
#include "base/crypto/Sha256.h"
#include "base/files/AttachmentReader.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/notes/images/actions/NativeUserFileOutputOwner.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/images/NativeNoteImageCancellation.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/SaveFileChooser.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kPickLimit = 20;

[[noreturn]] void fail(FolderFilesFailure::Kind kind) {
  throw FolderFilesFailure(kind);
}

// Reads one picked file and digests its bytes on the files' worker, in the
// order asked: a 20 MiB file's digest alone is a tenth of a second and more.
// A cancelled read ends at once; the worker drops its bytes unused.
Task<FolderFilesPickedBytes> readOnWorker(std::filesystem::path path) {
  // One queue shared by all reads, created on first use and deliberately not destroyed, so no
  // static destructor runs for it at exit.
  static SerialQueue& worker = *new SerialQueue("folder-file-reader");
  // Shared by the queued work and the cancel handler, which may run on different threads.
  const auto abandoned = std::make_shared<std::atomic<bool>>(false);
  co_return co_await CompletionAwaiter<FolderFilesPickedBytes>(
      [path, abandoned](Completion<FolderFilesPickedBytes> completion, const TaskContext&) {
        worker.post([path, abandoned, completion] {
          try {
            // A read cancelled while still queued does not open its file; the second test below
            // spares the digest when the cancellation came during the read. Returning without an
            // answer is right in both places, because the cancel handler rejects the completion.
            if (abandoned->load()) return;
            auto bytes = std::make_shared<const std::string>(files::AttachmentReader::read(path));
            if (abandoned->load()) return;
            FolderFilesPickedBytes read;
            read.sha256 = crypto::sha256Hex(*bytes);
            read.bytes = std::move(bytes);
            completion.resolve(std::move(read));
          } catch (...) {
            completion.reject(std::current_exception());
          }
        });
        return [abandoned, completion] {
          abandoned->store(true);
          completion.reject(std::make_exception_ptr(CancellationError()));
        };
      });
}

// The one value of a header that must occur exactly once, with neither a
// comma nor a line break.
std::string single(const HTTPHeaders& headers, std::string_view name) {
  const std::vector<std::string> values = headers.getAll(name);
  if (values.size() != 1 || values[0].empty() ||
      values[0].find_first_of(",\r\n") != std::string::npos) {
    fail(FolderFilesFailure::Kind::invalidResponse);
  }
  return values[0];
}

// Strips spaces and tabs at both ends; a text of blanks alone gives an empty string.
std::string trimmedBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Accepts a 200 whose stated length equals the bytes received and lies within the file limit, and
// whose headers mark it as an opaque attachment that is not to be stored. A Content-Length of 10
// with 9 bytes received is refused.
void checkResponse(const NativeNoteImageResponse& response) {
  if (response.status != 200 || !response.body) fail(FolderFilesFailure::Kind::invalidResponse);
  const std::optional<std::uint64_t> length =
      decimalDigits(single(response.headers, "Content-Length"));
  if (!length || *length != response.body->count() ||
      *length > static_cast<std::uint64_t>(FolderFilesHTTP::maximumFileBytes)) {
    fail(FolderFilesFailure::Kind::invalidResponse);
  }
  if (single(response.headers, "Content-Type") != "application/octet-stream" ||
      single(response.headers, "X-Content-Type-Options") != "nosniff" ||
      trimmedBlanks(single(response.headers, "Cache-Control")) != "no-store" ||
      !single(response.headers, "Content-Disposition").starts_with("attachment;")) {
    fail(FolderFilesFailure::Kind::invalidResponse);
  }
}

}  // namespace

Task<std::vector<FolderFilesPickedSource>> NativeFolderFiles::pick(
    std::shared_ptr<FileChooser> chooser, std::function<bool()> current) {
  if (!current()) fail(FolderFilesFailure::Kind::contextChanged);
  FileChooser::Request request;
  request.title = "フォルダに追加する資料を選んでください（20件まで、1件20MiB）。";
  request.acceptLabel = "追加";
  request.cancelLabel = "キャンセル";
  request.multiple = true;
  request.filters = {{"PDF・テキスト・JPEG・PNG", {"*.pdf", "*.txt", "*.jpg", "*.jpeg", "*.png"}}};
  const std::vector<std::filesystem::path> chosen = co_await chooser->choose(std::move(request));
  if (!current()) fail(FolderFilesFailure::Kind::contextChanged);
  // More than 20 files refuses the whole choice; it is not cut down to the first 20.
  if (chosen.size() > kPickLimit) fail(FolderFilesFailure::Kind::invalidDraft);
  std::vector<FolderFilesPickedSource> sources;
  for (const std::filesystem::path& path : chosen) {
    const std::optional<std::u32string> scalars =
        unicodeScalars(files::AttachmentReader::safeName(path.filename().string()));
    FolderFilesPickedSource source;
    source.name = utf8(trimWhiteSpaceAndNewlines(*scalars));
    source.mediaType = files::AttachmentReader::mediaType(path);
    // Nothing is read at this point. The path is copied into the coroutine's parameters, so the
    // read does not depend on this closure staying alive.
    source.read = [path] { return readOnWorker(path); };
    sources.push_back(std::move(source));
  }
  co_return sources;
}

// Makes a title usable as a file name by dropping control characters and both slashes, then
// trimming. "a/b.pdf" becomes "ab.pdf"; "../" is left as "..", which would name a directory, so it
// becomes "document".
std::string NativeFolderFiles::proposedName(const json& record) {
  const std::string* title = stringAt(record, "title");
  if (title == nullptr) return "document";
  const std::optional<std::u32string> scalars = unicodeScalars(*title);
  if (!scalars) return "document";
  std::u32string kept;
  for (const char32_t scalar : *scalars) {
    if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == U'/' || scalar == U'\\')
      continue;
    kept.push_back(scalar);
  }
  const std::u32string_view trimmed = trimWhiteSpaceAndNewlines(kept);
  if (trimmed.empty() || trimmed == U"." || trimmed == U"..") return "document";
  return utf8(trimmed);
}

Task<bool> NativeFolderFiles::download(json record, std::shared_ptr<SaveFileChooser> chooser,
                                       Routes routes, std::function<bool()> current) {
  const auto versionOf = [](const json& r, std::string_view key, std::int64_t minimum) {
    return integer(member(r, key), minimum, kMaxSafeInteger);
  };
  // Requires an available file with valid ids and with version and generation of at least 1. The
  // later code relies on this: it reads the ids as strings and puts the id into a request path.
  if (!current() || !BridgeValues::uuid(member(record, "id")) ||
      !oneOf(member(record, "state"), {"AVAILABLE"}) || !oneOf(member(record, "kind"), {"FILE"}) ||
      !versionOf(record, "version", 1) || !versionOf(record, "generation", 1) ||
      !BridgeValues::uuid(member(record, "folder_id"))) {
    fail(FolderFilesFailure::Kind::contextChanged);
  }
  const std::string id = record["id"].get<std::string>();
  const std::string folder = record["folder_id"].get<std::string>();
  const std::optional<std::string> path = co_await chooser->choose(proposedName(record));
  if (!current()) fail(FolderFilesFailure::Kind::contextChanged);
  // A dismissed dialog is not a failure: the result is false and nothing has been prepared or
  // requested.
  if (!path) co_return false;

  NativeUserFileOutputOwner output;
  std::exception_ptr failure;
  bool prepared = false;
  try {
    try {
      co_await output.prepare(*path);
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      fail(FolderFilesFailure::Kind::downloadUnconfirmed);
    }
    prepared = true;
    if (!current()) fail(FolderFilesFailure::Kind::contextChanged);
    auto cancellation = std::make_shared<NativeNoteImageCancellation>();
    // The time allowed starts here, so the time spent in the dialog and on preparing the output is
    // not counted.
    const NativeNoteImageDeadline deadline{routes.now() + transferSeconds, routes.now};
    // Passed with both requests so that the context can be tested again at the point of dispatch.
    const Routes::BeforeDispatch check = [current] {
      if (!current()) fail(FolderFilesFailure::Kind::contextChanged);
    };
    NativeNoteImageResponse response = co_await routes.content(id, deadline, check);
    std::shared_ptr<NativeNoteImageBody> body = response.body;
    try {
      checkResponse(response);
      auto bytes = std::make_shared<std::vector<std::uint8_t>>();
      {
        // The block frees the taken string before the next request, so one copy of the content is
        // held while waiting.
        const std::string taken = body->take();
        bytes->assign(taken.begin(), taken.end());
      }
      json reply;
      try {
        // The record is read after the bytes, so a change made during the transfer is noticed
        // before anything is published.
        reply = co_await routes.call("/v1/folder-documents/" + id, check);
      } catch (const CancellationError&) {
        throw;
      } catch (...) {
        if (ConnectionFailure::isTransport(std::current_exception()) && routes.onConnectionFailure)
          routes.onConnectionFailure(std::current_exception());
        throw;
      }
      const FolderFilesHTTP::Content confirmed = FolderFilesHTTP::content(reply, folder, id);
      if (!current() ||
          versionOf(confirmed.document, "version", 0) != versionOf(record, "version", 0) ||
          versionOf(confirmed.document, "generation", 0) != versionOf(record, "generation", 0) ||
          !oneOf(member(confirmed.document, "state"), {"AVAILABLE"})) {
        fail(FolderFilesFailure::Kind::contextChanged);
      }
      cancellation->check(deadline);
      try {
        co_await output.publish(bytes, cancellation, deadline);
      } catch (const CancellationError&) {
        // A cancellation during publishing is reported as a changed context, unlike one during the
        // requests, which is passed on unchanged.
        fail(FolderFilesFailure::Kind::contextChanged);
      } catch (...) {
        fail(FolderFilesFailure::Kind::downloadUnconfirmed);
      }
    } catch (...) {
      // Once a response has arrived, its body is retired on each failure before the error travels
      // on.
      if (body) body->retire();
      throw;
    }
  } catch (...) {
    // Kept for later because C++ does not allow co_await inside a catch handler, and finish() has
    // to be awaited before the error is thrown again.
    failure = std::current_exception();
  }
  // Every way out finishes the output, so an unpublished one is abandoned.
  if (prepared || failure) co_await output.finish();
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

}  // namespace norvale
