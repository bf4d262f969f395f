/*
 * Runs both ends of a line protocol over a child's standard input and output. The constructor
 * starts the running program again, writes the document as one line and blocks until the ready
 * word; load() then writes one request and blocks for one answer line. serve() is the loop at the
 * other end, where loadOne() drives a BareWebViewPage and the step times go back as text. Once a
 * write or read fails in load(), the ready flag is cleared and later calls return nothing at once.
 */
#include "bench/shell/BareBaselineProcess.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "bench/shell/BareWebViewPage.h"
#include "bench/shell/MainContextWait.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace norvale {

struct BareBaselineProcess::State {
  GObjectPtr<GSubprocess> child;
  GObjectPtr<GDataInputStream> answers;
  bool ready = false;
};

namespace {

constexpr char kReady[] = "ready";
// Carries its newline because the parent writes it as it stands; getline strips it in the child,
// so serve() adds one back before comparing.
constexpr char kLoad[] = "load\n";
constexpr char kDrawn[] = "drawn";

// One bare view in a window of its own, from load to its first drawn frame;
// the timeline, or nothing when the load failed.
std::optional<PageTimeline> loadOne() {
  std::optional<PageTimeline> timeline;
  {
    BareWebViewPage page;
    page.load();
    if (runDefaultContextUntil([&] { return page.drawn() || page.failed(); },
                               std::chrono::seconds(30)) &&
        !page.failed())
      timeline = page.timeline();
  }
  // The page and its window are gone by now, so what their teardown queued runs here and not
  // inside the next timed load.
  drainDefaultContextFor(std::chrono::milliseconds(20));
  return timeline;
}

// An empty line comes back as an empty string; end of stream and a read error both come back as
// nothing.
std::optional<std::string> readLine(GDataInputStream* stream) {
  gsize length = 0;
  GErrorPtr error;
  auto text =
      GCharPtr::adopt(g_data_input_stream_read_line_utf8(stream, &length, nullptr, error.out()));
  if (!text) return std::nullopt;
  return std::string(text.get(), length);
}

}  // namespace

int BareBaselineProcess::serve(std::string css) {
  std::string first;
  if (!std::getline(std::cin, first)) return 1;
  // With exceptions off, malformed input parses to a discarded value, which fails the string check
  // below.
  const auto html = nlohmann::json::parse(first, nullptr, false);
  if (!html.is_string()) {
    std::fprintf(stderr, "the bare baseline's document is not a JSON string\n");
    return 1;
  }
  BareWebViewPage::setPage(html.get<std::string>(), std::move(css));
  if (!loadOne()) {
    std::fprintf(stderr, "the bare baseline's warm-up page never drew\n");
    return 1;
  }
  std::printf("%s\n", kReady);
  // Standard output is a pipe here and so fully buffered: unflushed, the word would stay in the
  // child while the parent blocks in readLine().
  std::fflush(stdout);
  std::string request;
  while (std::getline(std::cin, request)) {
    if (request + "\n" != kLoad) continue;
    auto timeline = loadOne();
    if (!timeline) {
      std::printf("failed\n");
    } else {
      std::ostringstream line;
      line << kDrawn;
      for (const auto* step : {&timeline->pageRequested, &timeline->committed, &timeline->finished,
                               &timeline->onScreen}) {
        // A missing step goes out as a dash to keep the four positions fixed, as in "drawn 3.5 20
        // - 41.5".
        auto milliseconds = timeline->millisecondsTo(*step);
        line << ' ';
        if (milliseconds)
          line << *milliseconds;
        else
          line << '-';
      }
      std::printf("%s\n", line.str().c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

BareBaselineProcess::BareBaselineProcess(const std::string& html)
    : state_(std::make_unique<State>()) {
  auto& state = *state_;
  GErrorPtr error;
  GSubprocess* child = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      error.out(), "/proc/self/exe", kServerFlag, nullptr);
  if (!child) {
    std::fprintf(stderr, "the bare baseline did not start: %s\n", error ? error->message : "");
    return;
  }
  state.child = GObjectPtr<GSubprocess>::adopt(child);
  state.answers = GObjectPtr<GDataInputStream>::adopt(
      g_data_input_stream_new(g_subprocess_get_stdout_pipe(child)));
  // dump() escapes line breaks inside the markup, so the document stays on the single line that
  // serve() reads first.
  const std::string document = nlohmann::json(html).dump() + "\n";
  GOutputStream* requests = g_subprocess_get_stdin_pipe(child);
  if (!g_output_stream_write_all(requests, document.data(), document.size(), nullptr, nullptr,
                                 nullptr) ||
      !g_output_stream_flush(requests, nullptr, nullptr))
    return;
  state.ready = readLine(state.answers.get()) == std::optional<std::string>(kReady);
}

BareBaselineProcess::~BareBaselineProcess() {
  auto& state = *state_;
  if (!state.child) return;
  // End of input ends the child.
  g_output_stream_close(g_subprocess_get_stdin_pipe(state.child.get()), nullptr, nullptr);
  g_subprocess_wait(state.child.get(), nullptr, nullptr);
}

bool BareBaselineProcess::ready() const {
  return state_->ready;
}

std::optional<PageTimeline> BareBaselineProcess::load() {
  auto& state = *state_;
  if (!state.ready) return std::nullopt;
  GOutputStream* requests = g_subprocess_get_stdin_pipe(state.child.get());
  if (!g_output_stream_write_all(requests, kLoad, sizeof kLoad - 1, nullptr, nullptr, nullptr) ||
      !g_output_stream_flush(requests, nullptr, nullptr)) {
    state.ready = false;
    return std::nullopt;
  }
  auto answer = readLine(state.answers.get());
  if (!answer) {
    state.ready = false;
    return std::nullopt;
  }
  std::istringstream fields(*answer);
  std::string word;
  // A "failed" answer gives nothing but leaves the ready flag set, so the next request can still
  // succeed.
  if (!(fields >> word) || word != kDrawn) return std::nullopt;
  PageTimeline timeline;
  // Only offsets cross the pipe, so any fixed start will do: 41.5 becomes a time point 41.5 ms
  // after zero, and millisecondsTo() gives 41.5 again.
  timeline.started = PageTimeline::Clock::time_point{};
  for (auto* step :
       {&timeline.pageRequested, &timeline.committed, &timeline.finished, &timeline.onScreen}) {
    std::string value;
    if (!(fields >> value)) return std::nullopt;
    if (value == "-") continue;
    std::chrono::duration<double, std::milli> since(std::stod(value));
    *step = timeline.started + std::chrono::duration_cast<PageTimeline::Clock::duration>(since);
  }
  // Callers can rely on a returned timeline having its on-screen time.
  if (!timeline.onScreen) return std::nullopt;
  return timeline;
}

}  // namespace norvale
