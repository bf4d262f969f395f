// How long note images hold the main thread: a 20 MiB PNG pasted through
// the image authoring (note context, staging on the disk worker, the three
// attachment requests against an in-process service, verified metadata) and
// placed by a note save (prepare, acknowledge, retirement), then a 40 MP
// JPEG and a 40 MP PNG decoded and encoded as previews are. The main loop
// is run by hand and every dispatch of the main context is timed, by the
// main thread's own CPU clock (what the code holds it for; on a loaded
// machine the wall clock adds the time other processes took the core) and by
// the wall clock; the p99 and the longest dispatch are what the main thread
// was blocked for (target p99 <= 4 ms, CPU). For scale, the same run times on the main thread the
// work that used to run there (building the first record, decoding the staged bytes for the
// upload). Exits 1 when the target is missed. The staging folder is made in
// NORVALE_IMAGE_BENCH_DIR, else the working folder, else the user's cache
// folder: the staging store refuses a folder below one open to other users,
// as /tmp is.
#include <glib.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/composition/NativeNoteImageDecoder.h"
#include "base/async/SerialQueue.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "bench/SmokeRun.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/images/authoring/NoteImageAuthoring.h"
#include "features/notes/images/authoring/NoteImagePasteboard.h"
#include "features/notes/images/authoring/NoteImageStagingDisk.h"
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"
#include "features/session/images/NativeNoteImageCancellation.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/image/ImageHeader.h"
#include "platform/image/ImageSamplesForTesting.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace {

using namespace norvale;
using namespace norvale::staging_testing;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kSession = "11111111-1111-4111-8111-111111111111";
constexpr const char* kEditID = "5b6f1f9e-1d7e-4a43-9a3a-0b6c1f8e2a11";
constexpr const char* kSaveOperation = "c3a1b2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

double millisecondsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Dispatches {
  std::vector<double> cpu;
  std::vector<double> wall;
};

// Every dispatch of the main context, timed, until `done`; the poll between
// dispatches is not counted.
Dispatches runTimed(GMainContext* context, const bool& done) {
  Dispatches dispatches;
  g_main_context_acquire(context);
  std::vector<GPollFD> fds(64);
  while (!done) {
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint timeout = 0;
    gint count = g_main_context_query(context, priority, &timeout, fds.data(),
                                      static_cast<gint>(fds.size()));
    if (count > static_cast<gint>(fds.size())) {
      fds.resize(static_cast<std::size_t>(count));
      count = g_main_context_query(context, priority, &timeout, fds.data(), count);
    }
    g_poll(fds.data(), static_cast<guint>(count), timeout);
    if (g_main_context_check(context, priority, fds.data(), count)) {
      const auto start = Steady::now();
      const double cpu = threadMilliseconds();
      g_main_context_dispatch(context);
      dispatches.cpu.push_back(threadMilliseconds() - cpu);
      dispatches.wall.push_back(millisecondsSince(start));
    }
  }
  g_main_context_release(context);
  return dispatches;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

// The attachment endpoints answering at once from the main loop.
class Service {
 public:
  Task<json> call(std::string path, std::string, std::optional<json>, std::optional<std::string>,
                  ServiceQuery) {
    if (path.ends_with("/raw-note-image-context"))
      co_return json{{"meeting_id", kMeeting}, {"raw_note_id", kNote}};
    if (path == "/v1/attachments")
      co_return json{{"id", kAttachment}, {"state", "UPLOADING"}, {"version", 1}};
    if (path.ends_with("/complete"))
      co_return json{{"id", kAttachment}, {"state", "AVAILABLE"}, {"version", 3}};
    if (path.ends_with("/image-metadata")) co_return metadata(2280, 2280);
    throw std::logic_error("unexpected request " + path);
  }
  Task<json> upload(std::string, std::string data, std::string) {
    uploaded = data.size();
    co_return json{{"id", kAttachment}, {"state", "UPLOADING"}, {"version", 2}};
  }
  std::size_t uploaded = 0;
};

// Hands over its bytes as the desktop clipboard does, without a copy: what
// the toolkit does to read a selection is not the image code's.
class Pasteboard final : public NoteImagePasteboard {
 public:
  explicit Pasteboard(std::vector<std::uint8_t> png) : png_(std::move(png)) {}
  std::uint64_t changeCount() const override { return 1; }
  Task<std::optional<PastedImage>> image() override {
    co_return PastedImage{std::move(png_), "image/png"};
  }

 private:
  std::vector<std::uint8_t> png_;
};

std::vector<std::uint8_t> noisePNG(std::uint32_t side) {
  std::mt19937 random(7);
  return image_testing::png(side, side, [&](std::uint32_t, std::uint32_t, std::uint8_t* rgba) {
    const std::uint32_t value = random();
    std::memcpy(rgba, &value, 4);
  });
}

// One editable RAW document and no window; the answer is kept and marks
// the run done.
class EditorStandIn final : public NoteImageAuthoringHost {
 public:
  EditorStandIn(json& result, bool& done) : result_(result), done_(done) {}

  std::optional<NoteImageAuthoringContext> authoringContext() override {
    return NoteImageAuthoringContext{
        kSession, "handle-1", "nonce-1", 4, 7, true, NoteImageDocumentKind::raw};
  }
  std::shared_ptr<NoteImagePendingPrompt> pendingImagePrompt() override { return nullptr; }
  void sendAuthoringFrame(const std::string&, const json& payload) override {
    result_ = payload;
    done_ = true;
  }
  void authoringStatus(const std::string& text) override {
    std::printf("status: %s\n", text.c_str());
  }
  Task<bool> restorePlacement(NoteImageStagingRecord) override { co_return false; }

 private:
  json& result_;
  bool& done_;
};

struct Report {
  std::string name;
  Dispatches dispatches;
  double wall = 0;
};

double longest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void print(const Report& report) {
  const Dispatches& d = report.dispatches;
  std::printf(
      "%-30s %4zu dispatches in %6.0f ms: CPU p99 %.3f max %.3f ms; wall p99 %.3f max %.3f ms\n",
      report.name.c_str(), d.cpu.size(), report.wall, percentile(d.cpu, 0.99), longest(d.cpu),
      percentile(d.wall, 0.99), longest(d.wall));
}

}  // namespace

int main() {
  const char* dir = std::getenv("NORVALE_IMAGE_BENCH_DIR");
  std::string pattern =
      (dir != nullptr ? std::string(dir) : staging_testing::privateTestBase().string()) +
      "/main-thread-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path anchor = pattern;
  GMainContext* context = g_main_context_default();
  GLibExecutor main(context);

  // A noisy RGBA PNG just under 20 MiB (about 256 KiB in the smoke run).
  const std::vector<std::uint8_t> png = noisePNG(bench::measuredOrLeast(2280u, 256u));
  std::printf("PNG to paste: %zu bytes\n", png.size());

  auto keys =
      std::make_shared<KeychainNoteImageStagingKeys>(std::make_shared<FakeGenericPasswordStore>());
  auto worker = std::make_shared<SerialQueue>("note-image-disk");
  const auto wall = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto uptime = [] {
    return std::chrono::duration<double>(Steady::now().time_since_epoch()).count();
  };
  auto disk = [&](const fs::path& installation) -> std::shared_ptr<NoteImageStagingIO> {
    return std::make_shared<NoteImageStagingDisk>(
        NoteImageStagingDisk::Environment{installation, anchor, keys, uptime, wall}, worker);
  };
  const auto header = [](std::span<const std::uint8_t> bytes, std::string_view mediaType) {
    const std::optional<ImageHeader> read = readImageHeader(bytes);
    if (!read || read->mediaType != mediaType) return std::optional<NoteImageMediaHeader>();
    return std::optional(NoteImageMediaHeader{read->frames, read->width, read->height});
  };
  Service service;
  NoteImageAuthoring authoring(
      main, disk,
      NoteImageAuthoring::Services{std::make_shared<Pasteboard>(std::vector(png)), header, wall});
  auto source = std::make_shared<NoteImageAuthoringSource>(NoteImageAuthoringSource{
      kOrigin, kActor, kWorkspace, kMeeting, anchor / "NoteImages", [] { return true; },
      [&](std::string path, std::string method, std::optional<json> body,
          std::optional<std::string> key, ServiceQuery query) {
        return service.call(std::move(path), std::move(method), std::move(body), std::move(key),
                            std::move(query));
      },
      [&](std::string id, std::string data, std::string key) {
        return service.upload(std::move(id), std::move(data), std::move(key));
      }});
  bool done = false;
  json result;
  EditorStandIn editor(result, done);
  authoring.configure(source, editor);

  std::vector<Report> reports;
  auto start = Steady::now();
  authoring.receive(
      "paste-1",
      json{{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 3}}, false,
      std::nullopt);
  reports.push_back(
      {"paste the PNG to SUCCESS", runTimed(context, done), millisecondsSince(start)});
  if (result.value("status", "") != "SUCCESS" || service.uploaded == 0) {
    std::printf("paste failed: %s\n", result.dump().c_str());
    return 2;
  }

  // The save that places it, its reply and the retirement.
  json attachment = result["attachment"];
  json block = imageBlock(attachment["id"].get<std::string>().c_str());
  NoteSaveRecoveryOwner owner{1,
                              NativeSessionLifetime{crypto::UUID::random(), 1},
                              kActor,
                              kWorkspace,
                              1,
                              kSession,
                              "handle-1",
                              kMeeting,
                              NoteKind::raw,
                              1};
  const NoteSaveEnvelope save(placementBody(json::array({insertOperation(block)})), kEditID, 8,
                              owner, kSaveOperation);
  TaskScope tasks(main);
  done = false;
  auto place = [](NoteImageAuthoring& authoring, NoteSaveEnvelope save, json reply,
                  bool& done) -> Task<void> {
    co_await authoring.prepare(save);
    co_await authoring.acknowledge(reply, save);
    authoring.applied(save);
    // Polled seldom, so that the polls do not outnumber the work's turns.
    while (!authoring.records().empty())
      co_await sleepFor(ClockKind::uptime, std::chrono::milliseconds(50));
    done = true;
  };
  start = Steady::now();
  tasks.spawn(place(authoring, save, savedNote(5, block), done));
  reports.push_back(
      {"place it through a note save", runTimed(context, done), millisecondsSince(start)});

  // Previews of 40 MP images (3.6 MP in the smoke run, still above a
  // thumbnail's size).
  NativeNoteImageDecoder decoder;
  const std::uint32_t width = bench::measuredOrLeast(8000u, 2400u);
  const std::uint32_t height = bench::measuredOrLeast(5000u, 1500u);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const auto paint = [](std::uint32_t x, std::uint32_t y, std::uint8_t* rgba) {
    rgba[0] = static_cast<std::uint8_t>(x);
    rgba[1] = static_cast<std::uint8_t>(y);
    rgba[2] = static_cast<std::uint8_t>(x ^ y);
    rgba[3] = 255;
  };
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> previews = {
      {"preview " + size + " JPEG", image_testing::jpeg(width, height, paint)},
      {"preview " + size + " PNG", image_testing::png(width, height, paint)},
  };
  for (const auto& [name, bytes] : previews) {
    done = false;
    auto preview = [](NativeNoteImageDecoder& decoder, std::shared_ptr<const std::string> bytes,
                      std::string mime, std::function<double()> clock, bool& done) -> Task<void> {
      auto cancellation = std::make_shared<NativeNoteImageCancellation>();
      const NativeNoteImageDeadline deadline{clock() + 60, clock};
      auto thumbnail = co_await decoder.decode(bytes, mime, deadline, cancellation);
      co_await decoder.encode(thumbnail, deadline, cancellation);
      done = true;
    };
    const bool isJPEG = name.find("JPEG") != std::string::npos;
    start = Steady::now();
    tasks.spawn(preview(decoder, std::make_shared<const std::string>(bytes.begin(), bytes.end()),
                        isJPEG ? "image/jpeg" : "image/png", uptime, done));
    reports.push_back({name, runTimed(context, done), millisecondsSince(start)});
  }

  Dispatches all;
  for (const Report& report : reports) {
    print(report);
    all.cpu.insert(all.cpu.end(), report.dispatches.cpu.begin(), report.dispatches.cpu.end());
    all.wall.insert(all.wall.end(), report.dispatches.wall.begin(), report.dispatches.wall.end());
  }
  print({"all of it", all, 0});

  // What the main thread used to do itself, for scale.
  start = Steady::now();
  const auto record = NoteImageStagingRecord::initial(
      scope(NoteImageDocumentKind::raw), "886313e1-3b8a-4372-9b90-0c9aee199e5d", png, "image/png",
      wall(), "begin-key-0001", "upload-key-0001", "complete-key-01");
  const double building = millisecondsSince(start);
  start = Steady::now();
  const auto staged = record.sourceData();
  const std::string copied(staged.begin(), staged.end());
  const double decoding = millisecondsSince(start);
  std::printf(
      "moved off the main thread: first record %.1f ms, staged bytes for the upload %.1f ms\n",
      building, decoding);

  fs::permissions(anchor, fs::perms::owner_all);
  fs::remove_all(anchor);
  const double p99 = percentile(all.cpu, 0.99);
  std::printf("main thread p99 %.3f ms of CPU per dispatch (target <= 4)\n", p99);
  return bench::targetsExitStatus(p99 <= 4);
}
