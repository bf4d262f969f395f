// A folder document of 20 MiB both ways, through the documents tab's own
// paths over the session client's libsoup transports to the service double
// on 127.0.0.1 (its own thread), each beside its baseline in alternating
// rounds:
// - download: NativeFolderFiles::download (content GET with its header
//   checks, the document read again, the crash-safe write with fsync and
//   rename into the chosen folder) beside a bare libsoup download of the
//   same content that streams each piece read to a temporary file as it
//   arrives, fsyncs it, renames it into place and fsyncs the folder (the
//   least a download must do for the same durable file); and, for
//   comparison, the same GET read whole into memory first, then written
//   and fsynced (that baseline copies the body and writes it in one call);
//   and the download's own crash-safe write of the same bytes alone (its
//   output owner prepared, the bytes published, finished), the part of
//   the download that begins only once the whole body is in and confirmed;
// - import: FILES_IMPORT of one file picked from disk (its read and digest
//   on the files' worker, begin, the bytes' PUT, completion, read back,
//   confirmation) beside a bare libsoup PUT of the same bytes, with an
//   idempotency key as the client's PUT has, to an attachment begun in
//   process (and, for comparison, the same PUT without a key: the service
//   then skips keeping the body's digest for a repeat).
// The three downloads take turns in an order that turns round by round.
// Medians; targets: at most 1.3 times each baseline (the download's, the
// streaming one). The import's steps are
// timed apart (its calls by what they do, the PUT, the file's read) beside
// a SHA-256 of the same bytes, so what each costs is seen. Prints the load
// (uptime) and exits 1 when a target is missed. NORVALE_FILES_BENCH_DIR
// chooses the folder written to (else /tmp).
#include <fcntl.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/TaskScope.h"
#include "base/crypto/Sha256.h"
#include "bench/SmokeRun.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/native/NativeFolderFiles.h"
#include "features/notes/images/actions/NativeUserFileOutputOwner.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeSaveFileChooser.h"
#include "service-double/FolderDocumentStore.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
using Request = FolderFilesCoordinator::Request;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kFolder = "00000000-0000-4000-8000-00000000f001";
constexpr const char* kAccess = "bench-access";
// 20 MiB; 2 MiB in the smoke run.
const std::size_t kBytes = bench::measuredOrLeast<std::size_t>(20971520, 2097152);
// Measured rounds, after one that warms connections and caches.
const int kRounds = bench::measuredOrLeast(7, 1);

double since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

NativeSessionClient::Query queryOf(const Request& request) {
  NativeSessionClient::Query query;
  for (const auto& [name, value] : request.query) query.push_back({name, value});
  return query;
}

// A private main context, the thread-default one while it lives.
class BenchContext {
 public:
  BenchContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~BenchContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  void iterateUntil(const std::function<bool()>& done) const {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

struct Bench {
  Bench(BenchContext& context)
      : context(context),
        executor(context.get()),
        client(
            APIClient::Parameters{
                .url = service.baseURL(), .userID = kUser, .access = kAccess, .storage = "memory"},
            APIClient::Services{std::make_unique<SoupHTTPTransport>(executor),
                                std::make_unique<SoupHTTPTransport>(executor), nullptr},
            executor),
        scope(executor),
        session(GObjectPtr<SoupSession>::adopt(
            soup_session_new_with_options("timeout", 0u, "idle-timeout", 4u, nullptr))) {
    accounts = servicedouble::installSessionRoutes(service.service());
    accounts->addAccessToken(kAccess, kUser);
    store->addFolder(kFolder, 1);
    servicedouble::installFolderDocumentRoutes(service.service(), store);
    service.service().keepBinaryBodies(false);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
    bytes.resize(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    document = store->addFile(kFolder, "大きな資料.pdf", "application/pdf", bytes);
  }

  NativeFolderFiles::Routes routes() {
    NativeFolderFiles::Routes r;
    r.content = [this](std::string id, NativeNoteImageDeadline deadline,
                       NativeFolderFiles::Routes::BeforeDispatch check) {
      return client.native().folderFileContent(std::move(id), std::move(deadline),
                                               std::move(check));
    };
    r.call = [this](std::string path, NativeFolderFiles::Routes::BeforeDispatch check) {
      return client.call(std::move(path), "GET", std::nullopt, std::nullopt, {}, std::move(check));
    };
    r.now = [] {
      return std::chrono::duration<double>(SystemClock::shared().now(ClockKind::uptime)).count();
    };
    return r;
  }

  double download(const std::filesystem::path& target) {
    auto chooser = std::make_shared<FakeSaveFileChooser>();
    chooser->answer = target.string();
    bool done = false;
    bool ok = false;
    const json record = *store->record(document);
    const auto start = Steady::now();
    scope.spawn([](Bench& b, json r, std::shared_ptr<FakeSaveFileChooser> c, bool& finished,
                   bool& written) -> Task<void> {
      try {
        written = co_await NativeFolderFiles::download(std::move(r), std::move(c), b.routes(),
                                                       [] { return true; });
      } catch (const std::exception& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
      }
      finished = true;
    }(*this, record, chooser, done, ok));
    context.iterateUntil([&] { return done; });
    const double seconds = since(start);
    if (!ok || std::filesystem::file_size(target) != kBytes) failed = true;
    std::filesystem::remove(target);
    return seconds;
  }

  // The download's crash-safe write alone: what the download does after
  // the body is in and its document confirmed.
  double outputAlone(const std::filesystem::path& target) {
    if (!whole)
      whole = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    bool done = false;
    const auto start = Steady::now();
    scope.spawn([](Bench& b, std::string path, bool& finished) -> Task<void> {
      NativeUserFileOutputOwner output;
      try {
        co_await output.prepare(std::move(path));
        const auto now = b.routes().now;
        co_await output.publish(b.whole, std::make_shared<NativeNoteImageCancellation>(),
                                NativeNoteImageDeadline{now() + 60, now});
      } catch (const std::exception& error) {
        std::fprintf(stderr, "write failed: %s\n", error.what());
        b.failed = true;
      }
      co_await output.finish();
      finished = true;
    }(*this, target.string(), done));
    context.iterateUntil([&] { return done; });
    const double seconds = since(start);
    if (std::filesystem::file_size(target) != kBytes) failed = true;
    std::filesystem::remove(target);
    return seconds;
  }

  struct Get {
    bool done = false;
    std::string body;
  };
  static void got(GObject* source, GAsyncResult* result, gpointer data) {
    auto* get = static_cast<Get*>(data);
    GErrorPtr error;
    const auto body = GBytesPtr::adopt(
        soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
    if (body) {
      gsize size = 0;
      const auto* at = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
      get->body.assign(at, size);
    }
    get->done = true;
  }

  SoupMessage* message(const char* method, const std::string& path) {
    SoupMessage* m = soup_message_new(method, (service.baseURL() + path).c_str());
    soup_message_add_flags(m, SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_append(soup_message_get_request_headers(m), "Authorization",
                                (std::string("Bearer ") + kAccess).c_str());
    return m;
  }

  double bareDownload(const std::filesystem::path& target) {
    const auto start = Steady::now();
    Get get;
    const auto owned = GObjectPtr<SoupMessage>::adopt(
        message("GET", "/v1/folder-documents/" + document + "/content"));
    soup_session_send_and_read_async(session.get(), owned.get(), G_PRIORITY_DEFAULT, nullptr, &got,
                                     &get);
    context.iterateUntil([&] { return get.done; });
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 ||
        ::write(fd, get.body.data(), get.body.size()) != static_cast<ssize_t>(get.body.size()) ||
        ::fsync(fd) != 0) {
      failed = true;
    }
    if (fd >= 0) ::close(fd);
    const double seconds = since(start);
    if (get.body.size() != kBytes) failed = true;
    std::filesystem::remove(target);
    return seconds;
  }

  // The streaming download: each piece read is written at once, so no
  // copy of the whole body is ever held.
  struct Stream {
    Bench* bench = nullptr;
    GObjectPtr<GInputStream> body;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    int fd = -1;
    std::size_t written = 0;
    bool done = false;
    bool ok = false;
  };
  static void pieceRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    GErrorPtr error;
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
    if (read < 0) {
      stream->done = true;
      return;
    }
    if (read == 0) {
      stream->ok = true;
      stream->done = true;
      return;
    }
    for (gssize at = 0; at < read;) {
      const ssize_t n = ::write(stream->fd, stream->buffer.data() + at, read - at);
      if (n <= 0) {
        stream->done = true;
        return;
      }
      at += n;
    }
    stream->written += static_cast<std::size_t>(read);
    stream->bench->readPiece(*stream);
  }
  void readPiece(Stream& stream) {
    g_input_stream_read_async(stream.body.get(), stream.buffer.data(), stream.buffer.size(),
                              G_PRIORITY_DEFAULT, nullptr, &pieceRead, &stream);
  }
  static void sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    GErrorPtr error;
    stream->body = GObjectPtr<GInputStream>::adopt(
        soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    if (!stream->body) {
      stream->done = true;
      return;
    }
    stream->bench->readPiece(*stream);
  }

  double streamedDownload(const std::filesystem::path& target) {
    const std::filesystem::path temporary = target.string() + ".part";
    const auto start = Steady::now();
    Stream stream;
    stream.bench = this;
    stream.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const auto owned = GObjectPtr<SoupMessage>::adopt(
        message("GET", "/v1/folder-documents/" + document + "/content"));
    if (stream.fd >= 0) {
      soup_session_send_async(session.get(), owned.get(), G_PRIORITY_DEFAULT, nullptr, &sent,
                              &stream);
      context.iterateUntil([&] { return stream.done; });
    }
    bool ok = stream.fd >= 0 && stream.ok && stream.written == kBytes &&
              soup_message_get_status(owned.get()) == SOUP_STATUS_OK && ::fsync(stream.fd) == 0;
    if (stream.fd >= 0) ::close(stream.fd);
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    const int parent = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && parent >= 0 && ::fsync(parent) == 0;
    if (parent >= 0) ::close(parent);
    const double seconds = since(start);
    if (!ok || std::filesystem::file_size(target) != kBytes) failed = true;
    std::filesystem::remove(target);
    std::filesystem::remove(temporary);
    return seconds;
  }

  double import(FolderFilesCoordinator& files) {
    const json s = files.snapshot();
    const std::size_t before = store->documentCount(kFolder);
    const auto start = Steady::now();
    files.handle("FILES_IMPORT",
                 {{"folderID", kFolder}, {"epoch", s["epoch"]}, {"revision", s["revision"]}});
    context.iterateUntil([&] {
      return !files.hasPending() && files.snapshot()["phase"] == "IDLE" &&
             files.snapshot()["message"] != "追加する資料を選んでください。";
    });
    const double seconds = since(start);
    if (store->documentCount(kFolder) != before + 1) failed = true;
    context.iterateUntil([&] { return files.snapshot()["loading"] == false; });
    return seconds;
  }

  // The session client's PUT alone to an attachment begun in process, as
  // the bare one below: what the client's transport adds to the transfer.
  double clientPut() {
    const std::string id = begin();
    bool done = false;
    const auto start = Steady::now();
    scope.spawn([](Bench& b, std::string attachment, bool& finished) -> Task<void> {
      try {
        std::string key = "bench-put-" + attachment.substr(0, 8);
        co_await b.client.native().uploadAttachment(std::move(attachment), b.shared,
                                                    std::move(key));
      } catch (const std::exception& error) {
        std::fprintf(stderr, "client PUT failed: %s\n", error.what());
        b.failed = true;
      }
      finished = true;
    }(*this, id, done));
    context.iterateUntil([&] { return done; });
    return since(start);
  }

  std::string begin() {
    const json begun =
        store
            ->handle(
                "POST", "/v1/attachments", {},
                json{{"workspace_id", kWorkspace},
                     {"owner_kind", "FOLDER"},
                     {"owner_id", kFolder},
                     {"filename", "bare.pdf"},
                     {"media_type", "application/pdf"},
                     {"bytes", kBytes},
                     {"sha256", sha},
                     {"snapshot_context", nullptr},
                     {"folder_context", {{"expected_folder_version", 1}, {"title", "bare.pdf"}}}}
                    .dump())
            .body;
    return begun["id"];
  }

  // With `keyed`, the PUT carries an idempotency key as the client's does:
  // the service then keeps the body's digest for a repeat.
  double barePut(bool keyed) {
    const std::string id = begin();
    const auto start = Steady::now();
    Get get;
    const auto owned =
        GObjectPtr<SoupMessage>::adopt(message("PUT", "/v1/attachments/" + id + "/content"));
    if (keyed) {
      soup_message_headers_append(soup_message_get_request_headers(owned.get()), "Idempotency-Key",
                                  ("bare-put-" + id.substr(0, 8)).c_str());
    }
    const auto body = GBytesPtr::adopt(g_bytes_new_static(bytes.data(), bytes.size()));
    soup_message_set_request_body_from_bytes(owned.get(), "application/octet-stream", body.get());
    soup_session_send_and_read_async(session.get(), owned.get(), G_PRIORITY_DEFAULT, nullptr, &got,
                                     &get);
    context.iterateUntil([&] { return get.done; });
    const double seconds = since(start);
    if (soup_message_get_status(owned.get()) != SOUP_STATUS_OK) failed = true;
    return seconds;
  }

  // The file picked for each import, read from disk as the app reads it.
  std::shared_ptr<FakeFileChooser> chooser = std::make_shared<FakeFileChooser>();
  Task<FolderFilesPickedBytes> picked() {
    std::vector<FolderFilesPickedSource> sources =
        co_await NativeFolderFiles::pick(chooser, [] { return true; });
    co_return co_await sources.front().read();
  }

  // Seconds spent per import step in the round under way.
  std::map<std::string, double> steps;

  servicedouble::ServiceDoubleThread service;
  BenchContext& context;
  GLibExecutor executor;
  std::shared_ptr<servicedouble::SessionAccounts> accounts;
  std::shared_ptr<servicedouble::FolderDocumentStore> store =
      std::make_shared<servicedouble::FolderDocumentStore>();
  APIClient client;
  TaskScope scope;
  GObjectPtr<SoupSession> session;
  std::string bytes;
  std::shared_ptr<const std::string> shared;
  std::shared_ptr<const std::vector<std::uint8_t>> whole;
  std::string sha;
  std::string document;
  bool failed = false;
};

// What an import's call does, by its path and method.
std::string stepOf(const Request& request) {
  if (request.path == "/v1/attachments") return "begin";
  if (request.path.ends_with("/complete")) return "complete";
  if (request.path.starts_with("/v1/folder-documents/")) return "read-back";
  if (request.path.ends_with("/documents")) return "list";
  return request.method + " " + request.path;
}

Task<json> timedCall(Bench& bench, Request request) {
  const std::string step = stepOf(request);
  const auto start = Steady::now();
  json reply = co_await bench.client.call(request.path, request.method, request.body, request.key,
                                          queryOf(request));
  bench.steps[step] += since(start);
  co_return reply;
}

Task<json> timedUpload(Bench& bench, std::string id, std::shared_ptr<const std::string> bytes,
                       std::string key) {
  const auto start = Steady::now();
  json reply = co_await bench.client.native().uploadAttachment(std::move(id), std::move(bytes),
                                                               std::move(key));
  bench.steps["PUT"] += since(start);
  co_return reply;
}

// The picked file's read as the app's source makes it: the bytes read and
// digested on a worker thread.
Task<FolderFilesPickedBytes> timedRead(Bench& bench) {
  const auto start = Steady::now();
  FolderFilesPickedBytes read = co_await bench.picked();
  bench.steps["read + digest"] += since(start);
  co_return read;
}

// The coordinator over the bench's timed service and its one picked file;
// nothing is downloaded through it.
class TimedHost final : public FolderFilesHost {
 public:
  explicit TimedHost(Bench& bench) : bench_(bench) {}
  bool authorized() const override { return true; }
  Task<json> call(Request request) override { return timedCall(bench_, std::move(request)); }
  Task<json> upload(std::string id, std::shared_ptr<const std::string> bytes,
                    std::string key) override {
    return timedUpload(bench_, std::move(id), std::move(bytes), std::move(key));
  }
  Task<std::vector<FolderFilesPickedSource>> pick() override {
    Bench& bench = bench_;
    co_return std::vector<FolderFilesPickedSource>{
        {"取り込み.pdf", "application/pdf", [&bench] { return timedRead(bench); }}};
  }
  Task<bool> download(json, std::function<bool()>) override {
    throw std::logic_error("the bench downloads beside the coordinator");
  }
  void filesChanged() override {}
  void accessDenied() override {}
  void folderVersionStale() override {}

 private:
  Bench& bench_;
};

}  // namespace
}  // namespace norvale

int main() {
  using namespace norvale;
  const char* dir = std::getenv("NORVALE_FILES_BENCH_DIR");
  std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/files-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path folder = pattern;
  BenchContext context;
  Bench bench(context);
  bench.sha = crypto::sha256Hex(bench.bytes);
  bench.shared = std::make_shared<const std::string>(bench.bytes);
  const std::filesystem::path source = folder / "取り込み.pdf";
  {
    std::FILE* out = std::fopen(source.c_str(), "wb");
    if (out == nullptr || std::fwrite(bench.bytes.data(), 1, kBytes, out) != kBytes) return 2;
    std::fclose(out);
  }
  bench.chooser->answer = {source};

  FolderFilesCoordinator::Setup setup;
  setup.workspace = kWorkspace;
  setup.folder = kFolder;
  setup.folderVersion = 1;
  setup.canManage = true;
  FolderFilesCoordinator files(bench.executor, std::move(setup),
                               std::make_unique<TimedHost>(bench));
  files.start();
  context.iterateUntil([&] { return files.snapshot()["loading"] == false; });

  std::vector<double> downloads, bareDownloads, streamedDownloads, writes, imports, barePuts,
      keylessPuts, clientPuts, digests;
  std::map<std::string, std::vector<double>> stepTimes;
  for (int round = 0; round < kRounds + 1; ++round) {
    // The downloads go in an order that turns, so neither the page cache
    // nor the disk's writeback favours one of them.
    double a = 0, b = 0, s = 0, w = 0;
    for (int turn = 0; turn < 4; ++turn) {
      switch ((round + turn) % 4) {
        case 0:
          a = bench.download(folder / "app.pdf");
          break;
        case 1:
          s = bench.streamedDownload(folder / "streamed.pdf");
          break;
        case 2:
          w = bench.outputAlone(folder / "written.pdf");
          break;
        default:
          b = bench.bareDownload(folder / "bare.pdf");
          break;
      }
    }
    bench.steps.clear();
    const double c = bench.import(files);
    // The two PUTs swap places round by round: the double's memory grows
    // with every upload it keeps.
    double d = 0, f = 0, g = 0;
    if (round % 2 == 0) {
      d = bench.barePut(true);
      g = bench.barePut(false);
      f = bench.clientPut();
    } else {
      f = bench.clientPut();
      g = bench.barePut(false);
      d = bench.barePut(true);
    }
    const auto digestStart = Steady::now();
    if (crypto::sha256Hex(bench.bytes) != bench.sha) bench.failed = true;
    const double e = since(digestStart);
    // The first round warms connections and caches.
    if (round == 0) continue;
    downloads.push_back(a);
    bareDownloads.push_back(b);
    streamedDownloads.push_back(s);
    writes.push_back(w);
    std::printf(
        "round %d: download %.1f ms, streamed %.1f ms (%.2f x), buffered %.1f ms, the download's "
        "write alone %.1f ms\n",
        round, a * 1000, s * 1000, a / s, b * 1000, w * 1000);
    imports.push_back(c);
    barePuts.push_back(d);
    keylessPuts.push_back(g);
    clientPuts.push_back(f);
    digests.push_back(e);
    double timed = 0;
    for (const auto& [step, seconds] : bench.steps) {
      stepTimes[step].push_back(seconds);
      timed += seconds;
    }
    // What the steps leave of the import: the digest, the coordinator's
    // own work and the hops between them.
    stepTimes["rest"].push_back(c - timed);
  }
  std::filesystem::remove_all(folder);
  const double download = median(downloads), bareDownload = median(bareDownloads),
               streamed = median(streamedDownloads);
  const double imported = median(imports), barePut = median(barePuts);
  std::string load = "?";
  if (FILE* uptime = ::popen("uptime", "r")) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, uptime)) load = line;
    ::pclose(uptime);
  }
  std::printf("load: %s", load.c_str());
  const std::size_t mebibytes = kBytes >> 20;
  std::printf(
      "download %zu MiB: %.1f ms, bare streamed GET to a file + fsync + rename %.1f ms: %.2f x "
      "(target 1.3); bare GET read whole, then written + fsync %.1f ms: %.2f x\n",
      mebibytes, download * 1000, streamed * 1000, download / streamed, bareDownload * 1000,
      download / bareDownload);
  std::printf("the download's crash-safe write of the bytes alone %.1f ms\n",
              median(writes) * 1000);
  std::printf(
      "import %zu MiB: %.1f ms, bare PUT with its idempotency key %.1f ms: %.2f x (target "
      "1.3); bare PUT without a key %.1f ms: %.2f x\n",
      mebibytes, imported * 1000, barePut * 1000, imported / barePut, median(keylessPuts) * 1000,
      imported / median(keylessPuts));
  std::printf("import steps (medians):");
  for (const auto& [step, seconds] : stepTimes)
    std::printf(" %s %.1f ms;", step.c_str(), median(seconds) * 1000);
  std::printf(" SHA-256 of the bytes alone %.1f ms; the client's PUT alone %.1f ms\n",
              median(digests) * 1000, median(clientPuts) * 1000);
  if (bench.failed) {
    std::printf("a transfer failed\n");
    return 1;
  }
  return bench::targetsExitStatus(download / streamed <= 1.3 && imported / barePut <= 1.3);
}
