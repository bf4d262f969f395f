// The application as a whole, measured from outside its process: the
// release build with the testing control (norvale-jp-instrumented) against
// the service double, both started as child processes. Run inside
// scripts/desktop-session.
//
// - BM_AppIdleCPU: the fixture mode with its window open and nothing
//   happening. After the reveal and 5 s of settling, the CPU time of the
//   application's own process over 30 s, as a share of one core (target:
//   at most 0.3 %). Its web processes (its children) are reported apart.
//   The shell must not be pushed a state in that time: the ten-a-second
//   publication of an unchanged state makes no page call.
// - BM_AppRevealBesideBareWebKit: from spawning the process to the reveal
//   of the shell page (the time the application reports on CLOCK_MONOTONIC),
//   beside the same measure for a bare WebKitGTK view loading the same page
//   bytes from a private scheme (bare-webkit-reveal) and handed the same
//   state the application revealed, the two in turns so that they meet the
//   same load. One untimed run of each first. Reports the medians, their
//   ratio and the median of the rounds' ratios (target: at most 1.0).
// - BM_NoteIdleCPU: the fixture mode with a note of 1,000 blocks (about
//   2 MiB) open, in the instrumented build in a headless editor host (turned
//   on by NORVALE_BENCH_HEADLESS_EDITOR; a development build's application
//   opens it in its editor pane), so that the one-second access
//   re-check reads the meeting record and the note. The double runs in this
//   process so that its request log can be read. After the note is bound
//   and 5 s of settling, the CPU time of the application's own process over
//   30 s (target: at most 1 % of a core); its web processes apart. The log
//   must show meeting and note reads in at least 28 of the 30 seconds.
// - BM_RecordingCPU/relay and /direct: the fixture mode recording both
//   sources (a 440 Hz tone on the session's sound server, heard by the
//   microphone and by the system audio) to the double, which runs in this
//   process: the regular note open in the editor, the recording panel
//   opened from the note's footer, START clicked in it. After RECORDING and
//   5 s of settling, the CPU time of the application's own process over
//   300 s (NORVALE_BENCH_RECORDING_SECONDS shortens it for a quick run;
//   target: at most 1 % of a core); its web processes apart. /relay streams
//   through the capture socket; /direct has the session records offer
//   direct speech-to-text and points NORVALE_DIRECT_STT_ORIGIN at the
//   double's listener. The double must have taken both sources' audio the
//   intended way (and only that way) during the window, and the recording
//   must still run after it; it is then ended from the panel.
//   NORVALE_BENCH_RECORDING_LOG=path writes the application's log to
//   path.relay and path.direct. NORVALE_BENCH_RECORDING_RETAIN=1 records
//   with RETAIN (the fixture account's stored capture preferences say both
//   sources and RETAIN for the run): the double must then also have taken
//   retained chunks during the window.
// - BM_RecordingBesideBare/relay, /direct and /retaining: the same
//   recording beside the bare audio path (bench/recording's
//   norvale-bare-recording), both measured over the same windows; see the
//   comment above the benchmark.
//
// NORVALE_BENCH_APP_ENV="NAME=VALUE ..." adds variables to the application's
// environment (its web processes inherit them) and to no bare baseline's, to
// compare engine settings against the same library baseline without a
// rebuild.
//
// NORVALE_BENCH_APP=path measures that program in place of this build's
// application: a copy of it kept from before a change, so that the two run
// side by side under the same load.
//
// A missed target, a push during the idle window or a re-check that did not
// run makes the exit status 1. The smoke run (bench/SmokeRun.h) has windows
// of a second, one run of each and a home list of 100 rows, and fails only
// on what did not happen (FAILED), never on a missed target.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "base/files/LaunchEnvironment.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/recording/panel/rules/CapturePreferences.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/preferences/JSONFileUserDefaults.h"
#include "service-double/AccountRoutes.h"
#include "service-double/AllRoutes.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/DirectSttRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/ListenRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kUser[] = "00000000-0000-4000-8000-00000000a001";
constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kAccessToken[] = "bench-access-token";
constexpr char kRefreshToken[] = "bench-refresh-token";
constexpr double kIdleCPUTargetPercent = 0.3;
constexpr double kRevealRatioTarget = 1.0;
constexpr auto kSettle = 5s;
const auto kIdleWindow = bench::measuredOrLeast<std::chrono::seconds>(30s, 1s);
constexpr auto kStartTimeout = 90s;
// Extra environment for the application only, as NAME=VALUE words.
constexpr char kAppEnvironmentVariable[] = "NORVALE_BENCH_APP_ENV";
// Another build of the application to measure instead of this one's.
constexpr char kAppProgramVariable[] = "NORVALE_BENCH_APP";
// The application's log would only bury the figures.
constexpr auto kQuiet = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE);

// A figure beyond its target (TARGET MISSED), and something the benchmark
// needed that did not happen (FAILED).
bool gTargetMissed = false;
bool gFailed = false;

std::string appProgram() {
  const char* program = g_getenv(kAppProgramVariable);
  return program && *program ? std::string(program) : std::string(NORVALE_APP_BENCH_APP);
}

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the default main context until `done` holds or `timeout` passed.
bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A child process with extra environment variables; killed when dropped
// while it still runs.
class Process {
 public:
  // With `logPath` the child's standard error goes to that file instead.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
          GSubprocessFlags flags, const char* logPath = nullptr) {
    if (logPath) flags = static_cast<GSubprocessFlags>(flags & ~G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    auto launcher = GObjectPtr<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
    if (logPath) g_subprocess_launcher_set_stderr_file_path(launcher.get(), logPath);
    // As every WebKit desktop test runs: no sandbox (root in a container),
    // X11 under Xvfb, software GL.
    g_subprocess_launcher_setenv(launcher.get(), "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1",
                                 TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "GDK_BACKEND", "x11", TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
    for (const auto& [name, value] : extra)
      g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    std::vector<const char*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GErrorPtr error;
    spawnedAt_ = monotonicNanoseconds();
    process_ = GObjectPtr<GSubprocess>::adopt(
        g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out()));
    if (error) std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error->message);
  }
  ~Process() {
    if (!process_) return;
    if (!exited_) {
      g_subprocess_force_exit(process_.get());
      waitExit(10s);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return static_cast<bool>(process_); }
  std::int64_t spawnedAt() const { return spawnedAt_; }
  pid_t pid() const {
    const char* id = process_ ? g_subprocess_get_identifier(process_.get()) : nullptr;
    return id ? static_cast<pid_t>(std::stol(id)) : 0;
  }

  // The next line of the child's standard output (it must have been
  // started with a pipe for it), or none at its end.
  std::optional<std::string> readLine() {
    if (!lines_)
      lines_ = GObjectPtr<GDataInputStream>::adopt(
          g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
    gsize length = 0;
    auto line =
        GCharPtr::adopt(g_data_input_stream_read_line(lines_.get(), &length, nullptr, nullptr));
    if (!line) return std::nullopt;
    return std::string(line.get(), length);
  }

  bool terminate(std::chrono::milliseconds timeout) {
    g_subprocess_send_signal(process_.get(), SIGTERM);
    return waitExit(timeout);
  }

  bool waitExit(std::chrono::milliseconds timeout) {
    if (exited_) return true;
    struct Wait {
      bool done = false;
    };
    auto* wait = new Wait;
    g_subprocess_wait_async(
        process_.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer data) { static_cast<Wait*>(data)->done = true; },
        wait);
    exited_ = iterateUntil([wait] { return wait->done; }, timeout);
    if (exited_) delete wait;  // else the pending callback still owns it
    return exited_;
  }

 private:
  GObjectPtr<GSubprocess> process_;
  GObjectPtr<GDataInputStream> lines_;
  std::int64_t spawnedAt_ = 0;
  bool exited_ = false;
};

// The service double with the fixture account, on a free port.
class Double {
 public:
  // `seededMeetings`: the double's own default when absent.
  explicit Double(std::optional<int> seededMeetings = std::nullopt)
      : process_(arguments(seededMeetings),
                 {{"NORVALE_USER_ID", kUser},
                  {"NORVALE_ACCESS_TOKEN", kAccessToken},
                  {"NORVALE_REFRESH_TOKEN", kRefreshToken}},
                 G_SUBPROCESS_FLAGS_STDOUT_PIPE) {
    if (!process_.started()) return;
    while (auto line = process_.readLine()) {
      const auto at = line->find("listening on ");
      if (at != std::string::npos) {
        url_ = line->substr(at + 13);
        return;
      }
    }
  }
  const std::string& url() const { return url_; }

 private:
  static std::vector<std::string> arguments(std::optional<int> seededMeetings) {
    std::vector<std::string> argv{NORVALE_APP_BENCH_DOUBLE, "--port", "0", "--fixture"};
    if (seededMeetings) {
      argv.push_back("--seed-meetings");
      argv.push_back(std::to_string(*seededMeetings));
    }
    return argv;
  }

  Process process_;
  std::string url_;
};

std::map<std::string, std::string> fixtureLaunch(const std::string& url) {
  std::map<std::string, std::string> launch{{"NORVALE_SESSION_MODE", "fixture"},
                                            {"NORVALE_API_URL", url},
                                            {"NORVALE_USER_ID", kUser},
                                            {"NORVALE_WORKSPACE_ID", kWorkspace},
                                            {"NORVALE_ACCESS_TOKEN", kAccessToken},
                                            {"NORVALE_REFRESH_TOKEN", kRefreshToken},
                                            {"NORVALE_CREDENTIAL_STORAGE", "memory"}};
  // The application's own extra variables, never the bare baselines'.
  if (const char* extra = g_getenv(kAppEnvironmentVariable)) {
    std::istringstream words(extra);
    for (std::string word; words >> word;) {
      const auto equals = word.find('=');
      if (equals != std::string::npos && equals > 0)
        launch[word.substr(0, equals)] = word.substr(equals + 1);
    }
  }
  return launch;
}

// The application's testing-control report, when the instance that answers
// is the one with `pid`.
std::optional<json> reportOf(pid_t pid) {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus, "jp.quorel.foundation", "/jp/quorel/foundation/Testing", "jp.quorel.foundation.Testing",
      "Report", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  json report = json::parse(text ? text : "", nullptr, false);
  if (report.is_discarded() || report.value("pid", std::int64_t{0}) != pid) return std::nullopt;
  return report;
}

// Polls the report every 50 ms until the page was revealed.
std::optional<json> waitRevealed(pid_t pid) {
  std::optional<json> revealed;
  iterateUntil(
      [&] {
        auto report = reportOf(pid);
        if (report && report->value("revealed", false) &&
            report->value("revealedAtUptimeNs", json()).is_number())
          revealed = report;
        else
          std::this_thread::sleep_for(50ms);
        return revealed.has_value();
      },
      kStartTimeout);
  return revealed;
}

// CPU time (user + system) of a process, in clock ticks, and its parent.
struct ProcessTimes {
  pid_t parent = 0;
  std::string name;
  std::int64_t ticks = 0;
  // Context switches of a thread (voluntary and not): its wakeups, near
  // enough, for a thread that mostly sleeps.
  std::int64_t switches = 0;
};

// Of one thread of `pid` when `thread` is given.
std::optional<ProcessTimes> timesOf(pid_t pid, std::optional<pid_t> thread = std::nullopt) {
  const std::string stat =
      readFile("/proc/" + std::to_string(pid) +
               (thread ? "/task/" + std::to_string(*thread) : std::string()) + "/stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // After the name: state, ppid, ... utime is field 14 and stime 15 of the
  // whole line, so 11 and 12 here.
  if (values.size() < 13) return std::nullopt;
  ProcessTimes times;
  times.name = stat.substr(open + 1, close - open - 1);
  times.parent = static_cast<pid_t>(std::stol(values[1]));
  times.ticks = std::stoll(values[11]) + std::stoll(values[12]);
  return times;
}

// The CPU ticks of `pid` and of each of its descendants, by pid.
std::map<pid_t, ProcessTimes> treeTimes(pid_t root) {
  std::map<pid_t, ProcessTimes> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto times = timesOf(std::stoi(name))) all[std::stoi(name)] = *times;
  }
  std::map<pid_t, ProcessTimes> tree;
  std::function<void(pid_t)> add = [&](pid_t pid) {
    tree[pid] = all[pid];
    for (const auto& [child, times] : all)
      if (times.parent == pid) add(child);
  };
  if (all.count(root)) add(root);
  return tree;
}

// The descendants of `pid` (its web processes), and a wait for them to end
// after it did, so that none outlives the run it belongs to.
std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& [child, times] : treeTimes(pid))
    if (child != pid) found.push_back(child);
  return found;
}

bool waitGone(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout) {
  return iterateUntil(
      [&] {
        for (pid_t pid : pids)
          if (kill(pid, 0) == 0) {
            std::this_thread::sleep_for(20ms);
            return false;
          }
        return true;
      },
      timeout);
}

void BM_AppIdleCPU(benchmark::State& state) {
  Double double_;
  if (double_.url().empty()) {
    state.SkipWithError("the service double did not start");
    return;
  }
  for (auto _ : state) {
    Process app({appProgram()}, fixtureLaunch(double_.url()), kQuiet);
    const pid_t pid = app.pid();
    auto revealed = waitRevealed(pid);
    if (!revealed) {
      state.SkipWithError("the application never revealed its page");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const auto before = reportOf(pid);
    const auto startTimes = treeTimes(pid);
    const auto startedAt = std::chrono::steady_clock::now();
    // Nothing is asked of the application in the window: a report would
    // wake it.
    std::this_thread::sleep_for(kIdleWindow);
    const auto endTimes = treeTimes(pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    const auto after = reportOf(pid);
    if (!before || !after || !startTimes.count(pid) || !endTimes.count(pid)) {
      state.SkipWithError("the application went away during the idle window");
      return;
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto percentOf = [&](std::int64_t ticks) { return ticks / tick / seconds * 100; };
    const double appPercent = percentOf(endTimes.at(pid).ticks - startTimes.at(pid).ticks);
    std::int64_t webTicks = 0;
    for (const auto& [child, times] : endTimes) {
      if (child == pid) continue;
      const std::int64_t start = startTimes.count(child) ? startTimes.at(child).ticks : 0;
      std::printf("  child %d %s: %.3f %% of a core\n", child, times.name.c_str(),
                  percentOf(times.ticks - start));
      webTicks += times.ticks - start;
    }
    const std::int64_t pushes = after->value("shellRevision", std::int64_t{0}) -
                                before->value("shellRevision", std::int64_t{0});
    state.SetIterationTime(seconds);
    state.counters["app_cpu_percent"] = appPercent;
    state.counters["web_cpu_percent"] = percentOf(webTicks);
    state.counters["pushes"] = static_cast<double>(pushes);
    if (appPercent > kIdleCPUTargetPercent) {
      std::fprintf(stderr, "TARGET MISSED: the idle application used %.3f %% of a core\n",
                   appPercent);
      gTargetMissed = true;
    }
    if (pushes != 0) {
      std::fprintf(stderr, "FAILED: %lld push(es) while nothing happened\n",
                   static_cast<long long>(pushes));
      gFailed = true;
    }
    const auto web = descendantsOf(pid);
    app.terminate(30s);
    waitGone(web, 10s);
  }
}
BENCHMARK(BM_AppIdleCPU)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Asks the application with `pid` to open the note `id`.
bool openNote(pid_t pid, const std::string& id) {
  if (!reportOf(pid)) return false;
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus, "jp.quorel.foundation", "/jp/quorel/foundation/Testing", "jp.quorel.foundation.Testing",
      "OpenNote", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr, nullptr));
  gboolean opened = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &opened);
  return opened;
}

constexpr double kNoteIdleCPUTargetPercent = 1.0;
constexpr int kLargeNoteBlocks = 1000;
// Timer jitter may put two re-checks into one second and none into the next:
// 28 of 30.
constexpr int kRecheckSecondsMissable = 2;

// The service double on a thread of this process, with the fixture account
// and the large note.
class InProcessDouble {
 public:
  InProcessDouble() {
    try {
      thread_ = std::make_unique<servicedouble::ServiceDoubleThread>();
      thread_->invoke([this] {
        const servicedouble::ServiceStores stores =
            servicedouble::installAllRoutes(thread_->service());
        servicedouble::FixtureIdentity identity;
        identity.userID = kUser;
        identity.workspaceID = kWorkspace;
        identity.accessToken = kAccessToken;
        identity.refreshToken = kRefreshToken;
        servicedouble::seedFixture(*stores.accounts, *stores.access, *stores.meetings, identity);
        servicedouble::addLargeFixtureNote(*stores.meetings, identity, kLargeNoteBlocks);
      });
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the service double did not start: %s\n", error.what());
      thread_.reset();
    }
  }
  bool started() const { return thread_ != nullptr; }
  std::string url() const { return thread_ ? thread_->baseURL() : std::string(); }

  // The GET requests of the large note's meeting record and of its note so
  // far.
  struct Reads {
    std::int64_t meeting = 0;
    std::int64_t note = 0;
  };
  Reads reads() const {
    const std::string meeting = std::string("/v1/meetings/") + kLargeMeeting;
    Reads reads;
    for (const auto& request : thread_->service().requests()) {
      if (request.method != "GET") continue;
      if (request.path == meeting) ++reads.meeting;
      if (request.path == meeting + "/notes/RAW") ++reads.note;
    }
    return reads;
  }

  static constexpr const char* kLargeMeeting = servicedouble::FixtureMeetings::kLarge;

 private:
  std::unique_ptr<servicedouble::ServiceDoubleThread> thread_;
};

// Whether the report says the note `id` is open and bound in the editor.
bool noteBound(const std::optional<json>& report, const std::string& id) {
  return report && report->value("noteEditorBound", false) &&
         report->value("noteMeetingID", json()) == id;
}

void BM_NoteIdleCPU(benchmark::State& state) {
  InProcessDouble double_;
  if (!double_.started()) {
    state.SkipWithError("the service double did not start");
    return;
  }
  const std::string id = InProcessDouble::kLargeMeeting;
  for (auto _ : state) {
    auto launch = fixtureLaunch(double_.url());
    launch["NORVALE_BENCH_HEADLESS_EDITOR"] = "1";
    Process app({appProgram()}, launch, kQuiet);
    const pid_t pid = app.pid();
    if (!waitRevealed(pid)) {
      state.SkipWithError("the application never revealed its page");
      return;
    }
    if (!openNote(pid, id)) {
      state.SkipWithError("the testing control did not open the note");
      return;
    }
    bool bound = false;
    iterateUntil(
        [&] {
          bound = noteBound(reportOf(pid), id);
          if (!bound) std::this_thread::sleep_for(100ms);
          return bound;
        },
        kStartTimeout);
    if (!bound) {
      state.SkipWithError("the note was never bound in the editor");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const auto startTimes = treeTimes(pid);
    const auto startedAt = std::chrono::steady_clock::now();
    InProcessDouble::Reads previous = double_.reads();
    const InProcessDouble::Reads first = previous;
    // The double is read once a second; the application is asked nothing.
    int secondsWithBoth = 0;
    std::string perSecond;
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(kIdleWindow).count();
    for (int second = 1; second <= window; ++second) {
      std::this_thread::sleep_until(startedAt + std::chrono::seconds(second));
      const InProcessDouble::Reads now = double_.reads();
      const std::int64_t meetings = now.meeting - previous.meeting;
      const std::int64_t notes = now.note - previous.note;
      if (meetings > 0 && notes > 0) ++secondsWithBoth;
      perSecond.append(1, ' ').append(std::to_string(meetings)).append(1, '/');
      perSecond.append(std::to_string(notes));
      previous = now;
    }
    const auto endTimes = treeTimes(pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    const bool stillBound = noteBound(reportOf(pid), id);
    if (!startTimes.count(pid) || !endTimes.count(pid)) {
      state.SkipWithError("the application went away during the idle window");
      return;
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto percentOf = [&](std::int64_t ticks) { return ticks / tick / seconds * 100; };
    const double appPercent = percentOf(endTimes.at(pid).ticks - startTimes.at(pid).ticks);
    std::int64_t webTicks = 0;
    for (const auto& [child, times] : endTimes) {
      if (child == pid) continue;
      const std::int64_t start = startTimes.count(child) ? startTimes.at(child).ticks : 0;
      std::printf("  child %d %s: %.3f %% of a core\n", child, times.name.c_str(),
                  percentOf(times.ticks - start));
      webTicks += times.ticks - start;
    }
    std::printf("  reads per second (meeting/note):%s\n", perSecond.c_str());
    state.SetIterationTime(seconds);
    state.counters["app_cpu_percent"] = appPercent;
    state.counters["web_cpu_percent"] = percentOf(webTicks);
    state.counters["meeting_reads"] = static_cast<double>(previous.meeting - first.meeting);
    state.counters["note_reads"] = static_cast<double>(previous.note - first.note);
    state.counters["seconds_with_both"] = secondsWithBoth;
    if (appPercent > kNoteIdleCPUTargetPercent) {
      std::fprintf(stderr,
                   "TARGET MISSED: the application with the note open used %.3f %% of a core\n",
                   appPercent);
      gTargetMissed = true;
    }
    if (secondsWithBoth < window - kRecheckSecondsMissable || !stillBound) {
      std::fprintf(stderr, "FAILED: the re-check read meeting and note in %d of %lld seconds%s\n",
                   secondsWithBoth, static_cast<long long>(window),
                   stillBound ? "" : ", and the note was no longer bound");
      gFailed = true;
    }
    const auto web = descendantsOf(pid);
    app.terminate(30s);
    waitGone(web, 10s);
  }
}
BENCHMARK(BM_NoteIdleCPU)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Proportional set size (smaps_rollup "Pss:") of `pid` and of its
// descendants, in MiB; none when the process is gone.
struct TreePss {
  double process = 0;
  double tree = 0;
};

std::optional<double> pssMiB(pid_t pid) {
  std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024;
  }
  return std::nullopt;
}

std::optional<TreePss> treePss(pid_t root) {
  TreePss pss;
  for (const auto& [pid, times] : treeTimes(root)) {
    const auto own = pssMiB(pid);
    if (!own) {
      if (pid == root) return std::nullopt;
      continue;
    }
    if (pid == root) pss.process = *own;
    pss.tree += *own;
    std::printf("    %d %s: %.1f MiB\n", pid, times.name.c_str(), *own);
  }
  return pss;
}

// One process's memory in one kind of mapping, in MiB: its proportional
// share, and all that it has paged in. The share of a library's page falls
// with every other process on the machine that maps it (other programs'
// WebKit, say), the resident size does not: it is the one to compare
// changes by on a busy machine.
struct MappedMemory {
  double pss = 0;
  double resident = 0;
};

// The memory of `pid` by what is mapped: each file by its path (a deleted
// file's too), System V shared memory (the X server's image transfers) as
// one, memfd buffers (shared with the web processes) as one, the brk heap,
// and all other anonymous memory (malloc's thread arenas, its large blocks,
// stacks) as one.
std::map<std::string, MappedMemory> memoryByMapping(pid_t pid) {
  std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/smaps"));
  std::map<std::string, MappedMemory> byMapping;
  std::string current = "[anonymous]";
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string permissions, offset, device, inode, path;
      fields >> permissions >> offset >> device >> inode;
      std::getline(fields >> std::ws, path);
      if (const auto deleted = path.find(" (deleted)"); deleted != std::string::npos)
        path.erase(deleted);
      if (path.empty())
        current = "[anonymous]";
      else if (path.rfind("/SYSV", 0) == 0)
        current = "[System V shared memory]";
      else if (path.rfind("/memfd:", 0) == 0)
        current = "[memfd]";
      else
        current = path;
      continue;
    }
    double kib = 0;
    if (first == "Pss:" && fields >> kib) byMapping[current].pss += kib / 1024;
    if (first == "Rss:" && fields >> kib) byMapping[current].resident += kib / 1024;
  }
  return byMapping;
}

// Prints the entries of `byMapping` with the largest shares, largest first.
void printLargestMappings(const std::map<std::string, MappedMemory>& byMapping, std::size_t count) {
  std::vector<std::pair<MappedMemory, std::string>> sorted;
  for (const auto& [name, memory] : byMapping) sorted.emplace_back(memory, name);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first.pss > b.first.pss; });
  if (sorted.size() > count) sorted.resize(count);
  std::printf("      PSS MiB (resident)\n");
  for (const auto& [memory, name] : sorted)
    std::printf("      %6.2f (%6.2f)  %s\n", memory.pss, memory.resident, name.c_str());
}

// The two bare views of the memory baseline: the shell page beside the
// editor page, each in its own view of one process, settled like the
// application. The shell page is handed the state in `statePath` (the one
// the application showed when it was measured), so that both draw the same
// rows: a page left without state drew none and held less.
std::optional<TreePss> barePairPss(const fs::path& statePath) {
  Process bare({NORVALE_APP_BENCH_BARE, "--state", statePath.string(), NORVALE_APP_BENCH_PAGE_DIR,
                NORVALE_APP_BENCH_EDITOR_DIR},
               {}, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  if (!bare.started()) return std::nullopt;
  auto line = bare.readLine();
  if (!line || line->rfind("drawn ", 0) != 0) {
    std::fprintf(stderr, "the bare views never drew their pages\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(kSettle);
  std::printf("  bare views:\n");
  auto pss = treePss(bare.pid());
  const auto web = descendantsOf(bare.pid());
  bare.terminate(30s);
  waitGone(web, 10s);
  return pss;
}

// The application's own process by mapping, one map per run.
std::vector<std::map<std::string, MappedMemory>> gAppMappings;

// The variable that names a PNG file for a picture of the application's
// window as measured (the last run's), to show that both panes drew.
constexpr char kMemoryWindowPNGVariable[] = "NORVALE_BENCH_MEMORY_PNG";
// The variable that names a file for a copy of the application's
// /proc/<pid>/smaps as measured (the last run's), mapping by mapping.
constexpr char kMemorySmapsVariable[] = "NORVALE_BENCH_MEMORY_SMAPS";

// The application with the seeded note open in its editor pane beside the
// shell, settled. Writes the shell state it shows then to `statePath`.
std::optional<TreePss> appWithNotePss(const std::string& url, const fs::path& statePath) {
  Process app({appProgram()}, fixtureLaunch(url), kQuiet);
  const pid_t pid = app.pid();
  if (!waitRevealed(pid)) {
    std::fprintf(stderr, "the application never revealed its page\n");
    return std::nullopt;
  }
  const std::string id = servicedouble::FixtureMeetings::kRegular;
  if (!openNote(pid, id)) {
    std::fprintf(stderr, "the testing control did not open the note\n");
    return std::nullopt;
  }
  bool applied = false;
  iterateUntil(
      [&] {
        auto report = reportOf(pid);
        applied = report && report->value("noteMeetingID", json()) == id &&
                  report->value("noteEditorStage", json()) == "APPLIED";
        if (!applied) std::this_thread::sleep_for(100ms);
        return applied;
      },
      kStartTimeout);
  if (!applied) {
    std::fprintf(stderr, "the note was never applied in the editor\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(kSettle);
  std::printf("  application:\n");
  auto pss = treePss(pid);
  const auto shown = reportOf(pid);
  if (!shown || !(*shown)["projected"].is_object()) {
    std::fprintf(stderr, "the application reported no shell state\n");
    return std::nullopt;
  }
  std::ofstream(statePath, std::ios::binary) << (*shown)["projected"].dump();
  auto mappings = memoryByMapping(pid);
  std::printf("    its own process, largest mappings:\n");
  printLargestMappings(mappings, 12);
  gAppMappings.push_back(std::move(mappings));
  if (const char* path = g_getenv(kMemorySmapsVariable)) {
    std::ofstream copy(path, std::ios::binary);
    copy << readFile("/proc/" + std::to_string(pid) + "/smaps");
  }
  if (const char* png = g_getenv(kMemoryWindowPNGVariable)) {
    Process snapshot({NORVALE_APP_BENCH_WINDOW_SNAPSHOT, png}, {}, kQuiet);
    if (!snapshot.started() || !snapshot.waitExit(30s))
      std::fprintf(stderr, "no picture of the window was written to %s\n", png);
  }
  const auto web = descendantsOf(pid);
  app.terminate(30s);
  waitGone(web, 10s);
  return pss;
}

// - BM_AppMemoryBesideBareWebKit: the proportional set size of the
//   application's process and its web processes with the shell and the
//   editor pane (the seeded note applied) open, beside that of one process
//   with two bare WebKitGTK views of the same two pages, the shell page
//   handed the shell state the application last showed, in turns (the
//   application first), after 5 s of settling each. Medians; targets: the
//   application's tree at most 1.1 times the bare pair's, its own process at
//   most 40 MiB. Each run prints the application process's largest mappings,
//   and the end their medians. NORVALE_BENCH_MEMORY_PNG=path writes a picture
//   of the application's window at the moment of measuring to path,
//   NORVALE_BENCH_MEMORY_SMAPS=path a copy of its /proc/<pid>/smaps (the last
//   run's each).
constexpr double kPssRatioTarget = 1.1;
constexpr double kAppPssTargetMiB = 40;

void BM_AppMemoryBesideBareWebKit(benchmark::State& state) {
  Double double_;
  if (double_.url().empty()) {
    state.SkipWithError("the service double did not start");
    return;
  }
  std::vector<double> bareTrees;
  std::vector<double> appTrees;
  std::vector<double> appProcesses;
  std::vector<double> appResidents;
  gAppMappings.clear();
  const fs::path statePath =
      fs::temp_directory_path() / ("norvale-memory-state-" + std::to_string(getpid()) + ".json");
  for (auto _ : state) {
    // The order turns run by run: what other web processes on the machine
    // share moves a later process's proportional share. The first run
    // starts with the application, whose state the bare shell is handed.
    std::optional<TreePss> bare, app;
    if (appTrees.size() % 2 == 0) {
      app = appWithNotePss(double_.url(), statePath);
      if (app) bare = barePairPss(statePath);
    } else {
      bare = barePairPss(statePath);
      if (bare) app = appWithNotePss(double_.url(), statePath);
    }
    if (!bare || !app) {
      fs::remove(statePath);
      state.SkipWithError("a run failed");
      return;
    }
    double appResident = 0;
    for (const auto& [name, memory] : gAppMappings.back()) appResident += memory.resident;
    std::printf(
        "  run %zu: bare pair %.1f MiB, application %.1f MiB (its own process %.1f MiB, "
        "resident %.1f MiB)\n",
        appTrees.size() + 1, bare->tree, app->tree, app->process, appResident);
    bareTrees.push_back(bare->tree);
    appTrees.push_back(app->tree);
    appProcesses.push_back(app->process);
    appResidents.push_back(appResident);
    state.SetIterationTime(1);
  }
  fs::remove(statePath);
  // Each mapping's medians over the runs (absent from a run: 0 in it).
  std::map<std::string, MappedMemory> medianByMapping;
  for (const auto& run : gAppMappings)
    for (const auto& [name, memory] : run) medianByMapping[name];
  for (auto& [name, medians] : medianByMapping) {
    std::vector<double> pss;
    std::vector<double> resident;
    for (const auto& run : gAppMappings) {
      const auto found = run.find(name);
      pss.push_back(found == run.end() ? 0 : found->second.pss);
      resident.push_back(found == run.end() ? 0 : found->second.resident);
    }
    medians = {median(pss), median(resident)};
  }
  std::printf("  the application's own process, medians by mapping over %zu runs:\n",
              gAppMappings.size());
  printLargestMappings(medianByMapping, 20);
  const double bareMedian = median(bareTrees);
  const double appMedian = median(appTrees);
  const double processMedian = median(appProcesses);
  const double ratio = bareMedian > 0 ? appMedian / bareMedian : 0;
  state.counters["bare_pair_pss_mib"] = bareMedian;
  state.counters["app_tree_pss_mib"] = appMedian;
  state.counters["app_process_pss_mib"] = processMedian;
  state.counters["app_process_resident_mib"] = median(appResidents);
  state.counters["ratio"] = ratio;
  if (!(ratio <= kPssRatioTarget) || !(processMedian <= kAppPssTargetMiB)) {
    std::fprintf(stderr,
                 "TARGET MISSED: memory ratio %.2f (application %.1f MiB, bare pair %.1f MiB), "
                 "application process %.1f MiB\n",
                 ratio, appMedian, bareMedian, processMedian);
    gTargetMissed = true;
  }
}
BENCHMARK(BM_AppMemoryBesideBareWebKit)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(bench::measuredOrLeast(5, 1));

// ---- Recording both sources to the double ----
namespace recordingbench {

constexpr double kRecordingCPUTargetPercent = 1.0;
constexpr auto kDefaultRecordingWindow = 300s;
// A shorter window for a quick run, in whole seconds.
constexpr char kRecordingWindowVariable[] = "NORVALE_BENCH_RECORDING_SECONDS";
// A file for the application's log, to see why a recording stopped.
constexpr char kRecordingLogVariable[] = "NORVALE_BENCH_RECORDING_LOG";
constexpr char kToneSource[] = "norvale_bench_tone";
// Set to 1: record with RETAIN.
constexpr char kRecordingRetainVariable[] = "NORVALE_BENCH_RECORDING_RETAIN";

bool recordingRetains() {
  const char* text = g_getenv(kRecordingRetainVariable);
  return text && std::string_view(text) == "1";
}

// The fixture account at `url` chose earlier to keep recordings' audio: its
// stored capture preferences say both sources and RETAIN, in the desktop
// session's preference store, while this lives.
class RetainingPreferences {
 public:
  explicit RetainingPreferences(const std::string& url)
      : scope_(NativeSessionClient::normalizedOrigin(url) + "|" + kUser) {
    JSONFileUserDefaults defaults(file());
    const std::optional<CapturePreferences> retain =
        CapturePreferences::fromPayload(json{{"sources", {"MIC", "SYSTEM"}}, {"policy", "RETAIN"}});
    saved_ = retain && CapturePreferencesStore(defaults).save(*retain, scope_, kWorkspace);
  }
  ~RetainingPreferences() {
    JSONFileUserDefaults defaults(file());
    if (std::optional<std::string> key = CapturePreferencesStore::key(scope_, kWorkspace))
      defaults.removeValue(*key);
  }
  RetainingPreferences(const RetainingPreferences&) = delete;
  RetainingPreferences& operator=(const RetainingPreferences&) = delete;
  bool saved() const { return saved_; }

 private:
  static fs::path file() {
    return JSONFileUserDefaults::defaultPath(processLaunchEnvironment()).value_or(fs::path());
  }
  std::string scope_;
  bool saved_ = false;
};

std::chrono::seconds recordingWindow() {
  const char* text = g_getenv(kRecordingWindowVariable);
  if (!text || !*text)
    return bench::measuredOrLeast<std::chrono::seconds>(kDefaultRecordingWindow, 1s);
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end || value < 1 || value > 3600) return kDefaultRecordingWindow;
  return std::chrono::seconds(value);
}

// pactl against the desktop session's sound server; its first output line,
// or none when it failed.
std::optional<std::string> pactl(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"/usr/bin/pactl"};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  GCharPtr output;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                    nullptr, nullptr, output.out(), nullptr, &status, nullptr))
    return std::nullopt;
  std::string text = output ? output.get() : "";
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text.substr(0, text.find('\n'));
}

// Both sources hear a 440 Hz tone: the server's own generator plays into the
// session's null sink (whose monitor the system-audio capture reads), and a
// source remapped from that monitor is the default microphone while this
// lives. Everything is unloaded again on destruction.
class BothSourceTones {
 public:
  BothSourceTones() {
    auto sine = pactl({"load-module", "module-sine", "sink=norvale_null", "frequency=440"});
    if (sine) modules_.push_back(*sine);
    auto source = pactl({"load-module", "module-virtual-source",
                         std::string("source_name=") + kToneSource, "master=norvale_null.monitor"});
    if (source) modules_.push_back(*source);
    ready_ = sine && source && pactl({"set-default-source", kToneSource});
  }
  ~BothSourceTones() {
    pactl({"set-default-source", "norvale_null.monitor"});
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module)
      pactl({"unload-module", *module});
  }
  BothSourceTones(const BothSourceTones&) = delete;
  BothSourceTones& operator=(const BothSourceTones&) = delete;
  bool ready() const { return ready_; }

 private:
  std::vector<std::string> modules_;
  bool ready_ = false;
};

// The service double on threads of this process, so that what reached it
// can be read: the fixture account, and with `direct` the session records
// offering direct speech-to-text and the provider's listener on a port of
// its own.
class RecordingDouble {
 public:
  explicit RecordingDouble(bool direct) {
    try {
      thread_ = std::make_unique<servicedouble::ServiceDoubleThread>();
      thread_->invoke([this, direct] {
        stores_ = servicedouble::installAllRoutes(thread_->service());
        servicedouble::FixtureIdentity identity;
        identity.userID = kUser;
        identity.workspaceID = kWorkspace;
        identity.accessToken = kAccessToken;
        identity.refreshToken = kRefreshToken;
        servicedouble::seedFixture(*stores_.accounts, *stores_.access, *stores_.meetings, identity);
        stores_.captures->setDirectSttAvailability(direct, direct);
      });
      if (direct) {
        listener_ = std::make_unique<servicedouble::ServiceDoubleThread>();
        listener_->invoke([this] {
          listen_ = servicedouble::installListenRoutes(listener_->service(), stores_.directStt);
        });
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the service double did not start: %s\n", error.what());
      listener_.reset();
      thread_.reset();
    }
  }
  ~RecordingDouble() {
    // The listener first: it reads the grants of the main double's store.
    listener_.reset();
    thread_.reset();
  }
  RecordingDouble(const RecordingDouble&) = delete;
  RecordingDouble& operator=(const RecordingDouble&) = delete;

  bool started() const { return thread_ != nullptr; }
  std::string url() const { return thread_ ? thread_->baseURL() : std::string(); }
  // A fresh meeting of the fixture user with empty notes, for a recording
  // of its own; its id.
  std::string addMeeting(const std::string& title) {
    std::string id;
    thread_->invoke([&] { id = stores_.meetings->addMeeting(kWorkspace, kUser, title); });
    return id;
  }
  std::string listenerOrigin() const {
    return listener_ ? "ws://127.0.0.1:" + std::to_string(listener_->port()) : std::string();
  }

  // What the double has seen of the recording so far.
  struct Seen {
    std::string session;
    std::int64_t relayConnections = 0;
    std::int64_t relayFrames = 0;
    std::int64_t grants = 0;
    std::int64_t listenConnections = 0;
    std::int64_t listenPCMBytes = 0;
    std::int64_t chunkUploads = 0;
  };
  Seen seen() const {
    Seen seen;
    for (const auto& request : thread_->service().requests()) {
      constexpr std::string_view prefix = "/v1/capture-sessions/";
      if (!request.path.starts_with(prefix)) continue;
      const std::string rest = request.path.substr(prefix.size());
      seen.session = rest.substr(0, rest.find('/'));
      if (request.method == "PUT" && rest.find("/chunks/") != std::string::npos)
        ++seen.chunkUploads;
    }
    for (const auto& connection : stores_.captureStreams->connections()) {
      ++seen.relayConnections;
      seen.relayFrames += connection.frames;
    }
    if (!seen.session.empty()) seen.grants = stores_.directStt->grantCount(seen.session);
    if (listen_) {
      for (const auto& connection : listen_->connections()) {
        ++seen.listenConnections;
        seen.listenPCMBytes += static_cast<std::int64_t>(connection.pcmBytes);
      }
    }
    return seen;
  }
  // The samples of `source` the relay admitted for `session`.
  std::uint64_t relaySamples(const std::string& session, const std::string& source) const {
    std::uint64_t samples = 0;
    for (const auto& range : stores_.captureStreams->admitted(session, source))
      samples += range.next - range.first;
    return samples;
  }

 private:
  std::unique_ptr<servicedouble::ServiceDoubleThread> thread_;
  std::unique_ptr<servicedouble::ServiceDoubleThread> listener_;
  servicedouble::ServiceStores stores_;
  std::shared_ptr<servicedouble::ListenStore> listen_;
};

// The CPU ticks of each thread of `pid`, by thread id, with its name.
std::map<pid_t, ProcessTimes> threadTimes(pid_t pid) {
  std::map<pid_t, ProcessTimes> threads;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tasks, error)) {
    const std::string name = entry.path().filename();
    auto times = timesOf(pid, std::stoi(name));
    if (!times) continue;
    std::istringstream status(readFile(entry.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        times->switches += std::stoll(line.substr(line.find(':') + 1));
      }
    }
    threads[std::stoi(name)] = *times;
  }
  return threads;
}

// The CPU time of `pid` by thread over the window, busiest first, so that a
// missed target says where the time went.
void printThreads(pid_t pid, const std::map<pid_t, ProcessTimes>& start,
                  const std::map<pid_t, ProcessTimes>& end,
                  const std::function<double(std::int64_t)>& percentOf, double seconds) {
  struct Used {
    std::int64_t ticks;
    std::int64_t switches;
    std::string name;
    bool operator>(const Used& other) const {
      return std::tie(ticks, switches) > std::tie(other.ticks, other.switches);
    }
  };
  std::vector<Used> used;
  std::int64_t switches = 0;
  for (const auto& [thread, times] : end) {
    const bool old = start.count(thread) > 0;
    used.push_back({times.ticks - (old ? start.at(thread).ticks : 0),
                    times.switches - (old ? start.at(thread).switches : 0),
                    times.name + " " + std::to_string(thread)});
    switches += used.back().switches;
  }
  std::sort(used.begin(), used.end(), std::greater<>());
  for (std::size_t i = 0; i < used.size() && i < 10; ++i) {
    if (used[i].ticks == 0 && used[i].switches < seconds) continue;
    std::printf("  thread %s of %d: %.3f %% of a core, %.1f wakeups/s\n", used[i].name.c_str(), pid,
                percentOf(used[i].ticks), used[i].switches / seconds);
  }
  std::printf("  all %zu threads of %d: %.1f wakeups/s\n", used.size(), pid, switches / seconds);
}

// Calls a testing-control method of one string that answers a boolean.
bool ask(const char* method, const std::string& argument) {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus, "jp.quorel.foundation", "/jp/quorel/foundation/Testing", "jp.quorel.foundation.Testing",
      method, g_variant_new("(s)", argument.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr, nullptr));
  gboolean answer = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &answer);
  return answer;
}

// Polls the report every 100 ms until `done` holds for it.
std::optional<json> waitReport(pid_t pid, const std::function<bool(const json&)>& done,
                               std::chrono::milliseconds timeout = kStartTimeout) {
  std::optional<json> found;
  iterateUntil(
      [&] {
        auto report = reportOf(pid);
        if (report && done(*report))
          found = report;
        else
          std::this_thread::sleep_for(100ms);
        return found.has_value();
      },
      timeout);
  return found;
}

// Asks until the testing control says yes, or the timeout passed.
bool askUntil(const char* method, const std::string& argument,
              std::chrono::milliseconds timeout = kStartTimeout) {
  return iterateUntil(
      [&] {
        if (ask(method, argument)) return true;
        std::this_thread::sleep_for(200ms);
        return false;
      },
      timeout);
}

std::function<bool(const json&)> captureIs(std::vector<std::string> states) {
  return [states](const json& report) {
    const json& panel = report.value("audioPanel", json());
    if (!panel.is_object() || !panel.value("captureState", json()).is_string()) return false;
    const std::string state = panel["captureState"];
    return std::find(states.begin(), states.end(), state) != states.end();
  };
}

// The fixture application records the regular note's meeting with both
// sources through the relay (`direct` false) or the direct transport; the
// CPU time of its own process over the window, its web processes apart.
void BM_RecordingCPU(benchmark::State& state, bool direct) {
  BothSourceTones tones;
  if (!tones.ready()) {
    state.SkipWithError("the test tones could not be loaded on the session's sound server");
    return;
  }
  RecordingDouble double_(direct);
  if (!double_.started()) {
    state.SkipWithError("the service double did not start");
    return;
  }
  const auto window = recordingWindow();
  const bool retain = recordingRetains();
  std::optional<RetainingPreferences> retaining;
  if (retain) {
    retaining.emplace(double_.url());
    if (!retaining->saved()) {
      state.SkipWithError("the RETAIN capture preferences could not be stored");
      return;
    }
  }
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  for (auto _ : state) {
    auto launch = fixtureLaunch(double_.url());
    if (direct) launch["NORVALE_DIRECT_STT_ORIGIN"] = double_.listenerOrigin();
    const char* logPath = g_getenv(kRecordingLogVariable);
    const std::string log =
        logPath && *logPath ? std::string(logPath) + (direct ? ".direct" : ".relay") : "";
    Process app({appProgram()}, launch, kQuiet, log.empty() ? nullptr : log.c_str());
    const pid_t pid = app.pid();
    if (!waitRevealed(pid)) {
      state.SkipWithError("the application never revealed its page");
      return;
    }
    if (!askUntil("OpenNote", meeting) || !waitReport(pid, [&](const json& r) {
          return r.value("noteMeetingID", json()) == meeting &&
                 r.value("noteEditorStage", json()) == "APPLIED";
        })) {
      state.SkipWithError("the note did not open in the editor");
      return;
    }
    // The note's footer control opens the recording panel; the card takes
    // clicks a few frames after it was presented.
    if (!askUntil("Click", ".note-footer [data-action=AUDIO]") ||
        !waitReport(pid, [](const json& r) {
          const json& panel = r.value("audioPanel", json());
          return panel.is_object() && panel.value("presented", false) &&
                 panel.value("captureState", json()) == "IDLE";
        })) {
      state.SkipWithError("the recording panel did not open");
      return;
    }
    std::this_thread::sleep_for(1s);
    if (!askUntil("PanelClick", "[data-action=START]:enabled") ||
        !waitReport(pid, captureIs({"RECORDING"}))) {
      state.SkipWithError("the recording did not start");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const RecordingDouble::Seen before = double_.seen();
    const std::uint64_t micBefore = double_.relaySamples(before.session, "MIC");
    const std::uint64_t systemBefore = double_.relaySamples(before.session, "SYSTEM");
    const auto startThreads = threadTimes(pid);
    const auto startTimes = treeTimes(pid);
    const auto startedAt = std::chrono::steady_clock::now();
    // Nothing is asked of the application in the window.
    std::this_thread::sleep_for(window);
    const auto endTimes = treeTimes(pid);
    const auto endThreads = threadTimes(pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    const RecordingDouble::Seen after = double_.seen();
    const std::uint64_t micAfter = double_.relaySamples(after.session, "MIC");
    const std::uint64_t systemAfter = double_.relaySamples(after.session, "SYSTEM");
    const bool stillRecording = waitReport(pid, captureIs({"RECORDING"}), 10s).has_value();
    if (!stillRecording) {
      const auto report = reportOf(pid);
      std::printf("  the panel after the window: %s\n",
                  report ? report->value("audioPanel", json()).dump().c_str() : "no report");
    }
    if (!startTimes.count(pid) || !endTimes.count(pid)) {
      state.SkipWithError("the application went away during the recording");
      return;
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto percentOf = [&](std::int64_t ticks) { return ticks / tick / seconds * 100; };
    const double appPercent = percentOf(endTimes.at(pid).ticks - startTimes.at(pid).ticks);
    std::int64_t webTicks = 0;
    for (const auto& [child, times] : endTimes) {
      if (child == pid) continue;
      const std::int64_t start = startTimes.count(child) ? startTimes.at(child).ticks : 0;
      std::printf("  child %d %s: %.3f %% of a core\n", child, times.name.c_str(),
                  percentOf(times.ticks - start));
      webTicks += times.ticks - start;
    }
    printThreads(pid, startThreads, endThreads, percentOf, seconds);
    std::printf(
        "  window %.1f s; relay connections %lld, frames in window %lld, samples in "
        "window MIC %llu SYSTEM %llu; grants %lld, listener connections %lld, PCM bytes "
        "in window %lld; retained chunk uploads in window %lld%s\n",
        seconds, static_cast<long long>(after.relayConnections),
        static_cast<long long>(after.relayFrames - before.relayFrames),
        static_cast<unsigned long long>(micAfter - micBefore),
        static_cast<unsigned long long>(systemAfter - systemBefore),
        static_cast<long long>(after.grants), static_cast<long long>(after.listenConnections),
        static_cast<long long>(after.listenPCMBytes - before.listenPCMBytes),
        static_cast<long long>(after.chunkUploads - before.chunkUploads),
        retain ? " (RETAIN)" : "");
    state.SetIterationTime(seconds);
    state.counters["app_cpu_percent"] = appPercent;
    state.counters["web_cpu_percent"] = percentOf(webTicks);
    state.counters["window_s"] = seconds;
    state.counters["retain"] = retain ? 1 : 0;

    // The figure counts only if the audio went the intended way all window.
    const bool relayFlowed = after.relayFrames > before.relayFrames && micAfter > micBefore &&
                             systemAfter > systemBefore;
    const bool directFlowed = after.grants > 0 && after.listenConnections >= 2 &&
                              after.listenPCMBytes > before.listenPCMBytes;
    const bool retained = !retain || after.chunkUploads > before.chunkUploads;
    const bool wentItsWay = retained && (direct ? directFlowed && after.relayConnections == 0
                                                : relayFlowed && after.grants == 0);
    if (!wentItsWay || !stillRecording) {
      std::fprintf(stderr, "FAILED: the recording %s\n",
                   !stillRecording
                       ? "was no longer running after the window"
                       : "did not stream both sources the intended way, or retained nothing");
      gFailed = true;
    }
    if (appPercent > kRecordingCPUTargetPercent) {
      std::fprintf(stderr, "TARGET MISSED: the recording application used %.3f %% of a core\n",
                   appPercent);
      gTargetMissed = true;
    }

    if (!askUntil("PanelClick", "[data-action=END]:enabled", 30s) ||
        !waitReport(pid, captureIs({"COMPLETED", "ENDED"}))) {
      std::fprintf(stderr, "FAILED: the recording did not end\n");
      gFailed = true;
    }
    const auto web = descendantsOf(pid);
    app.terminate(30s);
    waitGone(web, 10s);
  }
}
BENCHMARK_CAPTURE(BM_RecordingCPU, relay, false)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RecordingCPU, direct, true)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// ---- The recording beside the bare audio path ----
//
// BM_RecordingBesideBare/relay, /direct and /retaining: the bare pipeline
// (norvale-bare-recording: both sources, libsoxr, one WebSocket to this
// double, acknowledged) records the customer meeting all along, with the
// same tones; the application records as in BM_RecordingCPU, started
// afresh for each window on a new meeting of its own. In each window the two
// processes' CPU time is read over the same seconds, so that they meet the
// same load; the ratio of each window is the application's over the bare
// pipeline's. /retaining records with RETAIN and runs the bare pipeline
// with its per-second seal-and-write. NORVALE_BENCH_BESIDE_WINDOWS windows
// (default 5) of NORVALE_BENCH_BESIDE_SECONDS (default 60).
// NORVALE_BENCH_APP_BEFORE=path alternates that build of the application
// (a copy from before a change) with this one, window by window, so that a
// change is measured before and after in one run.
//
// Beside both runs the GTK and WebKit floor (bench/recording's
// norvale-bare-panel-floor: the shell, editor and panel pages in bare
// views, the panel's clock changed once a second), measured over the same
// seconds: its main thread against the application's main thread, its web
// processes against the application's.
enum class BesideMode { relay, direct, retaining };

constexpr char kBesideWindowsVariable[] = "NORVALE_BENCH_BESIDE_WINDOWS";
constexpr char kBesideSecondsVariable[] = "NORVALE_BENCH_BESIDE_SECONDS";
constexpr char kAppBeforeVariable[] = "NORVALE_BENCH_APP_BEFORE";
constexpr int kStartAttempts = 3;

long positiveVariable(const char* name, long fallback) {
  const char* text = g_getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end || value < 1 || value > 3600 ? fallback : value;
}

// The note's footer opens the recording panel and START starts it; an
// empty answer when the recording runs.
std::optional<std::string> startPanelRecording(pid_t pid, const std::string& meeting) {
  if (!waitRevealed(pid)) return "the application never revealed its page";
  if (!askUntil("OpenNote", meeting) || !waitReport(pid, [&](const json& r) {
        return r.value("noteMeetingID", json()) == meeting &&
               r.value("noteEditorStage", json()) == "APPLIED";
      })) {
    return "the note did not open in the editor";
  }
  if (!askUntil("Click", ".note-footer [data-action=AUDIO]") || !waitReport(pid, [](const json& r) {
        const json& panel = r.value("audioPanel", json());
        return panel.is_object() && panel.value("presented", false) &&
               panel.value("captureState", json()) == "IDLE";
      })) {
    return "the recording panel did not open";
  }
  // The card takes clicks a few frames after it was presented.
  std::this_thread::sleep_for(1s);
  if (!askUntil("PanelClick", "[data-action=START]:enabled") ||
      !waitReport(pid, captureIs({"RECORDING"})))
    return "the recording did not start";
  return std::nullopt;
}

double loadAverage() {
  double load = 0;
  std::istringstream(readFile("/proc/loadavg")) >> load;
  return load;
}

// One process over one window: its CPU as a share of a core, its wakeups a
// second in all threads, and both by thread name (threads of one name
// summed: pools have several).
// The thread whose id is the process's own is counted as "main" apart.
struct WindowUse {
  double percent = 0;
  double wakeups = 0;
  std::pair<double, double> main;
  std::map<std::string, std::pair<double, double>> byThread;
};

WindowUse useOver(const std::map<pid_t, ProcessTimes>& start,
                  const std::map<pid_t, ProcessTimes>& end, double seconds, pid_t mainThread = 0) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  WindowUse use;
  for (const auto& [thread, times] : end) {
    const bool old = start.count(thread) > 0;
    const double percent =
        (times.ticks - (old ? start.at(thread).ticks : 0)) / tick / seconds * 100;
    const double wakeups = (times.switches - (old ? start.at(thread).switches : 0)) / seconds;
    use.percent += percent;
    use.wakeups += wakeups;
    if (thread == mainThread) use.main = {percent, wakeups};
    auto& named = use.byThread[times.name];
    named.first += percent;
    named.second += wakeups;
  }
  return use;
}

// Every thread of every descendant of `pid` (its web processes), by thread id.
std::map<pid_t, ProcessTimes> descendantThreadTimes(pid_t pid) {
  std::map<pid_t, ProcessTimes> threads;
  for (pid_t child : descendantsOf(pid)) threads.merge(threadTimes(child));
  return threads;
}

// The figures of one program over its windows.
struct BesideFigures {
  std::vector<double> app, web, webWakeups, appMain, appMainWakeups, appWakeups, bare, bareWakeups,
      ratio, load;
  std::vector<double> floor, floorMain, floorMainWakeups, floorWeb, floorWebWakeups;
  int failedStarts = 0;
  std::map<std::string, std::vector<std::pair<double, double>>> appThreads, bareThreads,
      floorThreads, webThreads, floorWebThreads;
};

void printMedianThreads(const char* who,
                        const std::map<std::string, std::vector<std::pair<double, double>>>& by) {
  for (const auto& [name, windows] : by) {
    std::vector<double> percent, wakeups;
    for (const auto& [p, w] : windows) {
      percent.push_back(p);
      wakeups.push_back(w);
    }
    if (median(percent) < 0.005 && median(wakeups) < 1) continue;
    std::printf("    %s thread %-16s %.3f %% of a core, %.1f wakeups/s\n", who, name.c_str(),
                median(percent), median(wakeups));
  }
}

void BM_RecordingBesideBare(benchmark::State& state, BesideMode mode) {
  const bool direct = mode == BesideMode::direct;
  const bool retain = mode == BesideMode::retaining;
  BothSourceTones tones;
  if (!tones.ready()) {
    state.SkipWithError("the test tones could not be loaded on the session's sound server");
    return;
  }
  RecordingDouble double_(direct);
  if (!double_.started()) {
    state.SkipWithError("the service double did not start");
    return;
  }
  std::optional<RetainingPreferences> retaining;
  if (retain) {
    retaining.emplace(double_.url());
    if (!retaining->saved()) {
      state.SkipWithError("the RETAIN capture preferences could not be stored");
      return;
    }
  }
  const long windows = positiveVariable(kBesideWindowsVariable, bench::measuredOrLeast(5L, 1L));
  const auto window = std::chrono::seconds(
      positiveVariable(kBesideSecondsVariable, bench::measuredOrLeast(60L, 1L)));
  std::vector<std::pair<std::string, std::string>> programs;  // label, path
  if (const char* before = g_getenv(kAppBeforeVariable); before && *before)
    programs.emplace_back("before", before);
  programs.emplace_back("this build", appProgram());

  const fs::path scratch =
      fs::temp_directory_path() /
      ("norvale-bare-" + std::to_string(getpid()) + "-" + std::to_string(static_cast<int>(mode)));
  const std::string report = scratch.string() + ".report";
  std::vector<std::string> bareArgs{NORVALE_APP_BENCH_BARE_RECORDING,
                                    "--origin",
                                    double_.url(),
                                    "--token",
                                    kAccessToken,
                                    "--meeting",
                                    servicedouble::FixtureMeetings::kCustomer,
                                    "--report",
                                    report};
  if (retain) {
    bareArgs.push_back("--retain");
    bareArgs.push_back((scratch / "spool").string());
  }
  Process bare(bareArgs, {}, G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  if (!bare.started()) {
    state.SkipWithError("the bare pipeline did not start");
    return;
  }
  Process floor({NORVALE_APP_BENCH_BARE_PANEL_FLOOR, NORVALE_APP_BENCH_PAGE_DIR,
                 NORVALE_APP_BENCH_EDITOR_DIR, NORVALE_APP_BENCH_AUDIO_DIR},
                {}, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  if (const auto line = floor.started() ? floor.readLine() : std::nullopt; line != "ready") {
    state.SkipWithError("the bare GTK and WebKit floor did not show its pages");
    return;
  }
  std::map<std::string, BesideFigures> figures;
  for (auto _ : state) {
    for (long round = 0; round < windows; ++round) {
      for (const auto& [label, program] : programs) {
        auto launch = fixtureLaunch(double_.url());
        if (direct) launch["NORVALE_DIRECT_STT_ORIGIN"] = double_.listenerOrigin();
        const char* logPath = g_getenv(kRecordingLogVariable);
        const std::string log = logPath && *logPath
                                    ? std::string(logPath) + "." + std::to_string(round + 1) + "." +
                                          (label == "before" ? "before" : "after")
                                    : "";
        // Each window records a meeting of its own, as a new meeting's
        // recording would start. A start that fails is counted and tried
        // again with a fresh instance: the figure is of a running recording.
        std::optional<Process> launched;
        pid_t pid = 0;
        for (int attempt = 1;; ++attempt) {
          launched.emplace(std::vector<std::string>{program}, launch, kQuiet,
                           log.empty() ? nullptr : log.c_str());
          pid = launched->pid();
          const std::string meeting = double_.addMeeting("録音 " + std::to_string(round + 1));
          const auto failed = startPanelRecording(pid, meeting);
          if (!failed) break;
          const auto report = reportOf(pid);
          std::printf("  %s: %s (attempt %d); the panel: %s\n", label.c_str(), failed->c_str(),
                      attempt,
                      report ? report->value("audioPanel", json()).dump().c_str() : "no report");
          ++figures[label].failedStarts;
          if (attempt == kStartAttempts) {
            state.SkipWithError(failed->c_str());
            return;
          }
          const auto web = descendantsOf(pid);
          launched->terminate(30s);
          waitGone(web, 10s);
        }
        Process& app = *launched;
        std::this_thread::sleep_for(kSettle);
        const double loadBefore = loadAverage();
        const auto appStart = threadTimes(pid);
        const auto treeStart = treeTimes(pid);
        const auto bareStart = threadTimes(bare.pid());
        const auto webStart = descendantThreadTimes(pid);
        const auto floorStart = threadTimes(floor.pid());
        const auto floorWebStart = descendantThreadTimes(floor.pid());
        const auto startedAt = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window);
        const auto appEnd = threadTimes(pid);
        const auto treeEnd = treeTimes(pid);
        const auto bareEnd = threadTimes(bare.pid());
        const auto webEnd = descendantThreadTimes(pid);
        const auto floorEnd = threadTimes(floor.pid());
        const auto floorWebEnd = descendantThreadTimes(floor.pid());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
        const double loadAfter = loadAverage();
        const bool stillRecording = waitReport(pid, captureIs({"RECORDING"}), 10s).has_value();
        if (!stillRecording || bareEnd.empty() || appEnd.empty()) {
          std::fprintf(stderr, "FAILED: the %s recording stopped during the window\n",
                       bareEnd.empty() ? "bare" : "application's");
          gFailed = true;
        }
        const WindowUse appUse = useOver(appStart, appEnd, seconds, pid);
        const WindowUse bareUse = useOver(bareStart, bareEnd, seconds);
        const WindowUse webUse = useOver(webStart, webEnd, seconds);
        const WindowUse floorUse = useOver(floorStart, floorEnd, seconds, floor.pid());
        const WindowUse floorWebUse = useOver(floorWebStart, floorWebEnd, seconds);
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        std::int64_t webTicks = 0;
        for (const auto& [child, times] : treeEnd) {
          if (child == pid) continue;
          webTicks += times.ticks - (treeStart.count(child) ? treeStart.at(child).ticks : 0);
        }
        BesideFigures& f = figures[label];
        f.app.push_back(appUse.percent);
        f.web.push_back(webTicks / tick / seconds * 100);
        f.webWakeups.push_back(webUse.wakeups);
        f.appWakeups.push_back(appUse.wakeups);
        f.appMain.push_back(appUse.main.first);
        f.appMainWakeups.push_back(appUse.main.second);
        f.floor.push_back(floorUse.percent);
        f.floorMain.push_back(floorUse.main.first);
        f.floorMainWakeups.push_back(floorUse.main.second);
        f.floorWeb.push_back(floorWebUse.percent);
        f.floorWebWakeups.push_back(floorWebUse.wakeups);
        f.bare.push_back(bareUse.percent);
        f.bareWakeups.push_back(bareUse.wakeups);
        f.ratio.push_back(bareUse.percent > 0 ? appUse.percent / bareUse.percent : 0);
        f.load.push_back((loadBefore + loadAfter) / 2);
        for (const auto& [name, use] : appUse.byThread) f.appThreads[name].push_back(use);
        for (const auto& [name, use] : bareUse.byThread) f.bareThreads[name].push_back(use);
        for (const auto& [name, use] : floorUse.byThread) f.floorThreads[name].push_back(use);
        for (const auto& [name, use] : webUse.byThread) f.webThreads[name].push_back(use);
        for (const auto& [name, use] : floorWebUse.byThread) f.floorWebThreads[name].push_back(use);
        std::printf(
            "  %s window %ld: main thread %.3f %% (%.0f wakeups/s), web %.0f wakeups/s; floor %.3f "
            "%%, its main thread %.3f %% (%.0f wakeups/s), its web processes %.3f %% (%.0f "
            "wakeups/s)\n",
            label.c_str(), round + 1, appUse.main.first, appUse.main.second, webUse.wakeups,
            floorUse.percent, floorUse.main.first, floorUse.main.second, floorWebUse.percent,
            floorWebUse.wakeups);
        std::printf(
            "  %s window %ld: application %.3f %% (%.0f wakeups/s), web %.3f %%, bare %.3f %% "
            "(%.0f wakeups/s), ratio %.2f, load %.1f\n",
            label.c_str(), round + 1, appUse.percent, appUse.wakeups, f.web.back(), bareUse.percent,
            bareUse.wakeups, f.ratio.back(), f.load.back());
        std::fflush(stdout);
        if (!askUntil("PanelClick", "[data-action=END]:enabled", 30s) ||
            !waitReport(pid, captureIs({"COMPLETED", "ENDED"}))) {
          std::fprintf(stderr, "FAILED: the recording did not end\n");
          gFailed = true;
        }
        const auto web = descendantsOf(pid);
        app.terminate(30s);
        waitGone(web, 10s);
      }
    }
    state.SetIterationTime(1);
  }
  bare.terminate(30s);
  const auto floorWeb = descendantsOf(floor.pid());
  floor.terminate(30s);
  waitGone(floorWeb, 10s);
  const json bareReport = json::parse(readFile(report), nullptr, false);
  fs::remove(report);
  std::printf("  bare pipeline: %s\n", bareReport.dump().c_str());
  // The bare path counts only if every frame it sent was acknowledged (up
  // to the few in flight at the end) and, with RETAIN, it sealed a chunk a
  // second per source.
  const bool bareFlowed = bareReport.is_object() &&
                          bareReport.value("failed", std::string("?")).empty() &&
                          bareReport["frames_sent"].value("MIC", 0) > 0 &&
                          bareReport["frames_sent"].value("SYSTEM", 0) > 0 &&
                          bareReport.value("frames_accepted", 0) + 10 >=
                              bareReport["frames_sent"].value("MIC", 0) +
                                  bareReport["frames_sent"].value("SYSTEM", 0) &&
                          (!retain || bareReport.value("chunks_written", 0) > 0);
  if (!bareFlowed) {
    std::fprintf(stderr, "FAILED: the bare pipeline did not stream both sources\n");
    gFailed = true;
  }
  for (const auto& [label, f] : figures) {
    std::printf(
        "  %s, medians of %zu windows of %lld s: application %.3f %% of a core (%.0f wakeups/s), "
        "bare %.3f %% (%.0f wakeups/s), ratio %.2f (ratio of medians %.2f); web processes "
        "%.3f %%; load average %.1f; failed starts %d\n",
        label.c_str(), f.app.size(), static_cast<long long>(window.count()), median(f.app),
        median(f.appWakeups), median(f.bare), median(f.bareWakeups), median(f.ratio),
        median(f.bare) > 0 ? median(f.app) / median(f.bare) : 0, median(f.web), median(f.load),
        f.failedStarts);
    std::printf(
        "  %s, medians: application main thread %.3f %% (%.0f wakeups/s), web processes %.0f "
        "wakeups/s; floor %.3f %%, its main thread %.3f %% (%.0f wakeups/s), its web processes "
        "%.3f %% (%.0f wakeups/s)\n",
        label.c_str(), median(f.appMain), median(f.appMainWakeups), median(f.webWakeups),
        median(f.floor), median(f.floorMain), median(f.floorMainWakeups), median(f.floorWeb),
        median(f.floorWebWakeups));
    printMedianThreads("application", f.appThreads);
    printMedianThreads("bare", f.bareThreads);
    printMedianThreads("floor", f.floorThreads);
    printMedianThreads("web", f.webThreads);
    printMedianThreads("floor web", f.floorWebThreads);
    const std::string prefix = label == "before" ? "before_" : "";
    state.counters[prefix + "app_cpu_percent"] = median(f.app);
    state.counters[prefix + "web_cpu_percent"] = median(f.web);
    state.counters[prefix + "bare_cpu_percent"] = median(f.bare);
    state.counters[prefix + "ratio"] = median(f.ratio);
    state.counters[prefix + "floor_main_cpu_percent"] = median(f.floorMain);
    state.counters[prefix + "floor_web_cpu_percent"] = median(f.floorWeb);
  }
}
BENCHMARK_CAPTURE(BM_RecordingBesideBare, relay, BesideMode::relay)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RecordingBesideBare, direct, BesideMode::direct)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RecordingBesideBare, retaining, BesideMode::retaining)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace recordingbench

// When the earliest web process of `root` started, in milliseconds after
// `spawnedAt` (CLOCK_MONOTONIC ns), to the clock tick; none without one.
std::optional<double> webProcessStartMs(pid_t root, std::int64_t spawnedAt) {
  std::optional<double> earliest;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& [pid, times] : treeTimes(root)) {
    if (times.name != "WebKitWebProces") continue;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string value;
    // starttime is field 22 of the line, the 20th after the name.
    for (int i = 0; i < 20 && fields >> value; ++i) {
    }
    const double ms = std::stod(value) / tick * 1000 - spawnedAt / 1e6;
    if (!earliest || ms < *earliest) earliest = ms;
  }
  return earliest;
}

// From spawning the bare view to its drawn page, in milliseconds. With
// `statePath` the view is handed that shell state once loaded and drawn
// with it; without, it draws the page as it is before any state.
std::optional<double> bareReveal(const std::string& statePath = {}) {
  std::vector<std::string> argv{NORVALE_APP_BENCH_BARE};
  if (!statePath.empty()) {
    argv.push_back("--state");
    argv.push_back(statePath);
  }
  argv.push_back(NORVALE_APP_BENCH_PAGE_DIR);
  Process bare(argv, {}, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  if (!bare.started()) return std::nullopt;
  std::optional<double> elapsed;
  if (auto line = bare.readLine(); line && line->rfind("drawn ", 0) == 0)
    elapsed = (std::stoll(line->substr(6)) - bare.spawnedAt()) / 1e6;
  if (auto web = webProcessStartMs(bare.pid(), bare.spawnedAt()))
    std::printf("    bare%s: web process started at %.0f ms, drawn at %.0f ms\n",
                statePath.empty() ? " (page alone)" : "", *web, elapsed.value_or(0));
  // It stays until told to go, so its web processes can be found.
  const auto web = descendantsOf(bare.pid());
  bare.terminate(30s);
  waitGone(web, 10s);
  return elapsed;
}

// One start of the application to its reveal: the milliseconds from the
// spawn, and the shell state it showed then.
struct AppStart {
  double ms = 0;
  std::int64_t revision = 0;
  json state;
};

std::optional<AppStart> appReveal(const std::string& url) {
  Process app({appProgram()}, fixtureLaunch(url), kQuiet);
  if (!app.started()) return std::nullopt;
  auto revealed = waitRevealed(app.pid());
  if (!revealed) return std::nullopt;
  AppStart start;
  start.ms = ((*revealed)["revealedAtUptimeNs"].get<std::int64_t>() - app.spawnedAt()) / 1e6;
  start.state = (*revealed)["revealedShellState"];
  start.revision = revealed->value("revealedShellRevision", std::int64_t{0});
  if (auto web = webProcessStartMs(app.pid(), app.spawnedAt()))
    std::printf("    application: web process started at %.0f ms, revealed at %.0f ms\n", *web,
                start.ms);
  // The next instance takes the bus name only once this one has left.
  const auto web = descendantsOf(app.pid());
  if (!app.terminate(30s)) return std::nullopt;
  waitGone(web, 10s);
  return start;
}

// The load average of the last minute.
double loadNow() {
  double load = 0;
  std::istringstream(readFile("/proc/loadavg")) >> load;
  return load;
}

// - BM_AppRevealBesideBareWebKit: see the top of the file. The baseline that
//   counts is a bare view handed the state the application showed at its
//   reveal (taken from the untimed first start), so both draw the same
//   content before the same check; a bare view of the page before any state
//   (what this benchmark compared with before) is timed beside them. The
//   three take turns, the order rotating round by round.
void BM_AppRevealBesideBareWebKit(benchmark::State& state) {
  Double double_;
  if (double_.url().empty()) {
    state.SkipWithError("the service double did not start");
    return;
  }
  const auto first = appReveal(double_.url());
  if (!first || !first->state.is_object()) {
    state.SkipWithError("the untimed first start did not reveal a state");
    return;
  }
  const fs::path statePath =
      fs::temp_directory_path() / ("norvale-reveal-state-" + std::to_string(getpid()) + ".json");
  std::ofstream(statePath, std::ios::binary) << first->state.dump();
  {
    const json& meetings = first->state["meetings"];
    std::printf("  the state revealed: revision %lld, screen %s, %zu meeting rows, loading %s\n",
                static_cast<long long>(first->revision), first->state.value("screen", "?").c_str(),
                meetings.is_array() ? meetings.size() : 0,
                first->state.value("loading", json()).dump().c_str());
  }
  if (!bareReveal(statePath) || !bareReveal()) {
    fs::remove(statePath);
    state.SkipWithError("the untimed first bare runs failed");
    return;
  }
  std::vector<double> bareTimes;
  std::vector<double> emptyTimes;
  std::vector<double> appTimes;
  std::vector<double> roundRatios;
  std::vector<double> loads;
  for (auto _ : state) {
    std::optional<double> bare;
    std::optional<double> empty;
    std::optional<AppStart> app;
    bool failed = false;
    const std::size_t round = appTimes.size();
    for (std::size_t turn = 0; turn < 3 && !failed; ++turn) {
      switch ((round + turn) % 3) {
        case 0:
          app = appReveal(double_.url());
          failed = !app;
          break;
        case 1:
          bare = bareReveal(statePath);
          failed = !bare;
          break;
        default:
          empty = bareReveal();
          failed = !empty;
      }
    }
    if (failed) {
      fs::remove(statePath);
      state.SkipWithError("a run failed");
      return;
    }
    const double load = loadNow();
    std::printf(
        "  run %zu (load %.1f): bare view with the state %.1f ms, application %.1f ms (%.3f); "
        "bare view of the page alone %.1f ms\n",
        round + 1, load, *bare, app->ms, app->ms / *bare, *empty);
    bareTimes.push_back(*bare);
    emptyTimes.push_back(*empty);
    appTimes.push_back(app->ms);
    roundRatios.push_back(app->ms / *bare);
    loads.push_back(load);
    state.SetIterationTime(app->ms / 1000);
  }
  fs::remove(statePath);
  const double bareMedian = median(bareTimes);
  const double appMedian = median(appTimes);
  const double ratio = bareMedian > 0 ? appMedian / bareMedian : 0;
  state.counters["bare_ms"] = bareMedian;
  state.counters["bare_page_alone_ms"] = median(emptyTimes);
  state.counters["app_ms"] = appMedian;
  state.counters["ratio"] = ratio;
  state.counters["round_ratio_median"] = median(roundRatios);
  state.counters["load"] = median(loads);
  if (!(ratio <= kRevealRatioTarget)) {
    std::fprintf(stderr, "TARGET MISSED: reveal ratio %.2f (application %.1f ms, bare %.1f ms)\n",
                 ratio, appMedian, bareMedian);
    gTargetMissed = true;
  }
}
BENCHMARK(BM_AppRevealBesideBareWebKit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(9, 1));

// ---- The home list with 5,000 meetings ----
// - BM_HomeListAtFiveThousand: the double seeds 5,300 meetings (about 5,030
//   of them active); the application pages its home list with さらに表示 to
//   5,000 rows, then:
//   - depth refresh: the すべて tab after 自分のノート shows the retained
//     5,000 rows and re-reads them all (100 pages); from the click to the
//     list drawn no longer busy with 5,000 rows, the busy push and the
//     settled one seen (target: at most 3 s);
//   - idle: after 5 s of settling, the CPU time of the application's own
//     process over 30 s (target: at most 1 % of a core), with no state
//     pushed to the page;
//   - selection toggles: a row's checkbox clicked, on and off, 11 times;
//     from the click to the row drawn in its new state (target: median at
//     most 150 ms), with at most 200 rows in the document;
//   - search: digits typed into the search box and Enter, five queries
//     with more than 50 hits each; from Enter to the 50th hit drawn on the
//     results screen (target: median at most 300 ms).
// Beside the idle, toggle and search figures, in the same run, the same
// start paged only to 100 rows (the list's second page) and measured the
// same way, without the depth refresh (its target is the 5,000 rows'
// alone): the starts take turns, three of each,
// in an order that turns round by round, so that the machine's load meets
// both sides alike; the rounds' ratios are printed.
// The smoke run seeds 600 meetings, pages to 150 rows beside 100, toggles
// once and searches once, for "1" (over 50 hits there), in one round.
// The native side of a publication is timed in process by
// norvale_home_publish_bench.
namespace homelistbench {

const int kSeededMeetings = bench::measuredOrLeast(5300, 600);
const std::size_t kListRows = bench::measuredOrLeast<std::size_t>(5000, 150);
constexpr std::size_t kBaselineRows = 100;
const int kListRounds = bench::measuredOrLeast(3, 1);
constexpr double kRefreshTargetMs = 3000;
constexpr double kIdleTargetPercent = 1.0;
constexpr double kToggleDrawnTargetMs = 150;
constexpr std::size_t kDocumentRowsTarget = 200;
constexpr double kSearchTargetMs = 300;
const int kToggles = bench::measuredOrLeast(11, 1);

GVariantPtr testing(const char* method, GVariant* parameters, const char* type) {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return {};
  return GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus, "jp.quorel.foundation", "/jp/quorel/foundation/Testing", "jp.quorel.foundation.Testing",
      method, parameters, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr));
}

bool ask(const char* method, const std::string& argument) {
  auto reply = testing(method, g_variant_new("(s)", argument.c_str()), "(b)");
  gboolean value = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &value);
  return value == TRUE;
}

// What the shell page showed once `selector` matched and a frame passed.
struct Drawn {
  bool found = false;
  std::size_t rows = 0;
};

std::optional<Drawn> waitDrawn(const std::string& selector) {
  auto reply = testing("ShellWaitFor", g_variant_new("(s)", selector.c_str()), "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  const json value = json::parse(text ? text : "", nullptr, false);
  if (!value.is_object() || !value["found"].is_boolean() || !value["rows"].is_number_unsigned())
    return std::nullopt;
  return Drawn{value["found"].get<bool>(), value["rows"].get<std::size_t>()};
}

// Polls the report until `done` holds; the report, or none after `timeout`.
std::optional<json> waitReport(pid_t pid, const std::function<bool(const json&)>& done,
                               std::chrono::milliseconds timeout = kStartTimeout) {
  std::optional<json> found;
  iterateUntil(
      [&] {
        auto report = reportOf(pid);
        if (report && done(*report))
          found = std::move(report);
        else
          std::this_thread::sleep_for(100ms);
        return found.has_value();
      },
      timeout);
  return found;
}

std::size_t listed(const json& report) {
  const json& meetings = report["projected"]["meetings"];
  return meetings.is_array() ? meetings.size() : 0;
}

bool settledList(const json& report, const char* view, std::size_t rows) {
  const json& projected = report["projected"];
  return projected.is_object() && projected["view"] == view && projected["loading"] == false &&
         listed(report) == rows;
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

void missed(const char* what, double value, double target) {
  std::fprintf(stderr, "TARGET MISSED: %s %.1f (target %.1f)\n", what, value, target);
  gTargetMissed = true;
}

// A box the testing control measured in the shell page ("ShellBox") or the
// chat pane ("ChatBox"); none when nothing matched.
std::optional<json> box(const char* method, const std::string& selector) {
  auto reply = testing(method, g_variant_new("(s)", selector.c_str()), "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  json value = json::parse(text ? text : "", nullptr, false);
  if (!value.is_object() || !value["y"].is_number() || !value["height"].is_number())
    return std::nullopt;
  return value;
}

// Whether さらに表示 is drawn above the home list's chat card, which comes in
// by itself over the foot of the list and moves the button up: a click
// meant for it would go to the chat or to where the button was.
bool moreClearOfTheChat() {
  const auto more = box("ShellBox", ".list-more");
  if (!more || !((*more)["height"].get<double>() > 0)) return false;
  const auto card = box("ChatBox", ".chat-panel");
  return !card ||
         (*more)["y"].get<double>() + (*more)["height"].get<double>() <= (*card)["y"].get<double>();
}

// Pages the home list in to `target` rows with さらに表示, once the list's
// chat card has come in.
bool pageTo(pid_t pid, std::size_t target) {
  const auto stuck = [pid](std::size_t rows, const char* what) {
    auto report = reportOf(pid);
    const json projected = report ? (*report)["projected"] : json();
    std::printf("  paging stuck at %zu rows (%s): view %s, loading %s, %zu rows listed\n", rows,
                what, projected.is_object() ? projected.value("view", json()).dump().c_str() : "?",
                projected.is_object() ? projected.value("loading", json()).dump().c_str() : "?",
                report ? listed(*report) : 0);
    if (report) std::printf("  dispatches: %s\n", (*report)["dispatches"].dump().c_str());
    return false;
  };
  if (!waitReport(pid, [](const json& r) {
        const json& chat = r.value("chatPane", json());
        return settledList(r, "ALL", 50) && chat.is_object() && chat.value("presented", false) &&
               chat.value("settled", false);
      }))
    return stuck(0, "the first page and the list's chat");
  for (std::size_t rows = 50; rows < target; rows += 50) {
    const bool clear = iterateUntil(
        [] {
          if (moreClearOfTheChat()) return true;
          std::this_thread::sleep_for(100ms);
          return false;
        },
        kStartTimeout);
    if (!clear) return stuck(rows, "さらに表示 under the chat");
    if (!ask("Click", "[data-action=MORE]")) return stuck(rows, "the click");
    const std::size_t next = rows + 50;
    if (!waitReport(pid, [next](const json& r) { return settledList(r, "ALL", next); }))
      return stuck(rows, "the next page");
  }
  return true;
}

// From the すべて tab clicked (coming from 自分のノート) to the list drawn
// no longer busy with its `rows` re-read; none when it did not get there.
// The refresh shows the retained rows busy while it re-reads them, but that
// state is not waited for on screen: a re-read that ends before a frame
// draws the busy push (three pages end in about 15 ms), or a wait that
// reaches the page after the settled push, finds the busy state gone and
// would run out its 20 s with the refresh long done. That the refresh ran
// is seen in the pushes instead: the busy one and the settled one.
std::optional<double> depthRefresh(pid_t pid, std::size_t rows) {
  if (!ask("Click", "[data-view=MINE]")) return std::nullopt;
  const auto mine = waitReport(pid, [](const json& r) { return settledList(r, "MINE", 50); });
  if (!mine) return std::nullopt;
  const std::int64_t before = mine->value("shellRevision", std::int64_t{0});
  const auto start = std::chrono::steady_clock::now();
  if (!ask("Click", "[data-view=ALL]")) return std::nullopt;
  // The すべて tab is not drawn selected before the click's push, and that
  // push shows the list busy: the list drawn selected and not busy is the
  // refresh's end.
  const std::string tab = ".shell-screen:has([data-view=ALL][aria-selected=true]) ";
  auto done = waitDrawn(tab + ".list-body[aria-busy=false]");
  const double ms = elapsedMs(start);
  auto report = reportOf(pid);
  const std::int64_t pushes = report ? report->value("shellRevision", std::int64_t{0}) - before : 0;
  std::printf("  depth refresh: done drawn %s, %zu rows, %lld push(es), %.1f ms\n",
              done && done->found ? "yes" : "no", report ? listed(*report) : 0,
              static_cast<long long>(pushes), ms);
  if (!done || !done->found || !report || !settledList(*report, "ALL", rows) || pushes < 2)
    return std::nullopt;
  return ms;
}

std::optional<double> idlePercent(pid_t pid, std::int64_t& pushes) {
  std::this_thread::sleep_for(kSettle);
  const auto before = reportOf(pid);
  const auto startTimes = treeTimes(pid);
  const auto startedAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kIdleWindow);
  const auto endTimes = treeTimes(pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  const auto after = reportOf(pid);
  if (!before || !after || !startTimes.count(pid) || !endTimes.count(pid)) return std::nullopt;
  pushes = after->value("shellRevision", std::int64_t{0}) -
           before->value("shellRevision", std::int64_t{0});
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double percent = (endTimes.at(pid).ticks - startTimes.at(pid).ticks) / tick / seconds * 100;
  std::printf("  idle: %.3f %% of a core over %.1f s, %lld push(es)\n", percent, seconds,
              static_cast<long long>(pushes));
  return percent;
}

// Clicks on the checkboxes of the first rows, each on and then off.
std::optional<std::vector<double>> toggles(pid_t pid, std::size_t& mostRows) {
  auto report = reportOf(pid);
  if (!report) return std::nullopt;
  const json& rows = report->at("projected")["noteSelection"]["visibleRows"];
  if (!rows.is_array() || rows.size() < 6) return std::nullopt;
  // Paging left the list scrolled to its end: back to its top, where the
  // rows are drawn a frame after the scroll.
  if (!ask("Click", ".list-panel .search-field")) return std::nullopt;
  std::vector<double> samples;
  for (int n = 0; n < kToggles; ++n) {
    const std::string id = rows[static_cast<std::size_t>(n / 2 % 6)]["rowId"];
    const std::string row = ".note-row[data-id=\"" + id + "\"]";
    const bool selecting = n % 2 == 0;
    if (auto shown = waitDrawn(row + " .note-check"); !shown || !shown->found) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    if (!ask("Click", row + " .note-check")) return std::nullopt;
    auto drawn = waitDrawn(selecting ? row + ".selected" : row + ":not(.selected)");
    const double ms = elapsedMs(start);
    if (!drawn || !drawn->found) return std::nullopt;
    mostRows = std::max(mostRows, drawn->rows);
    samples.push_back(ms);
    std::printf("  toggle %d: %.1f ms, %zu rows in the document\n", n + 1, ms, drawn->rows);
  }
  return samples;
}

// Types `query` into the list's search box, waits for its palette, then
// times Enter to the 50th hit drawn on the results screen.
std::optional<double> searchRound(pid_t pid, const std::string& query, std::size_t rows) {
  if (!ask("Click", ".list-panel .search-field") || !ask("PressKeys", "<Primary>a"))
    return std::nullopt;
  for (char digit : query)
    if (!ask("PressKeys", std::string(1, digit))) return std::nullopt;
  if (!waitReport(pid, [&query](const json& r) {
        const json& search = r["projected"]["search"];
        return search.is_object() && search["query"] == query && search["loading"] == false;
      }))
    return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  // The window and the search box have the focus from the typing: the key
  // goes in at once, not after the focus settling wait of PressKeys.
  if (!ask("PressKeysNow", "Return")) return std::nullopt;
  auto drawn = waitDrawn(".search-panel .search-hits > .hit-row:nth-child(50)");
  const double ms = elapsedMs(start);
  auto report = reportOf(pid);
  if (!drawn || !drawn->found || !report ||
      report->at("projected")["search"]["committedQuery"] != query) {
    std::printf("  search %s: 50th hit drawn %s after %.1f ms; search slot %s\n", query.c_str(),
                drawn && drawn->found ? "yes" : "no", ms,
                report ? report->at("projected")["search"].dump().substr(0, 300).c_str() : "none");
    return std::nullopt;
  }
  // Back to the list for the next query. Going home refreshes the list
  // (100 pages); the next query waits for it, so that it is not timed
  // against the refresh.
  if (!ask("Click", "[data-action=HOME]") || !waitReport(pid, [rows](const json& r) {
        return r["projected"]["screen"] == "LIST" && settledList(r, "ALL", rows);
      }))
    return std::nullopt;
  return ms;
}

// What one start of the application measured with `rows` rows listed.
struct ListFigures {
  double refreshMs = 0;
  double idlePercent = 0;
  std::int64_t pushes = 0;
  std::vector<double> toggles;
  std::size_t mostRows = 0;
  std::vector<double> searches;
};

// One start against the double at `url`, its list paged to `rows`: the
// figures (the depth refresh's only `withRefresh`), or none with `why` said.
std::optional<ListFigures> measureAt(const std::string& url, std::size_t rows, bool withRefresh,
                                     std::string& why) {
  Process app({appProgram()}, fixtureLaunch(url), kQuiet);
  const pid_t pid = app.pid();
  const auto started = std::chrono::steady_clock::now();
  if (!waitRevealed(pid) || !pageTo(pid, rows)) {
    why = "the home list never reached " + std::to_string(rows) + " rows";
    return std::nullopt;
  }
  std::printf("  paged to %zu rows %.1f s after the start\n", rows, elapsedMs(started) / 1000);
  ListFigures figures;
  const auto refresh = withRefresh ? depthRefresh(pid, rows) : std::optional<double>(0);
  const auto idle = refresh ? idlePercent(pid, figures.pushes) : std::nullopt;
  const auto toggled = idle ? toggles(pid, figures.mostRows) : std::nullopt;
  // Each in the titles' round numbers of at least 15 rounds of the ten
  // topics ("（第123回）"), so more than 50 active hits.
  const std::vector<std::string> queries =
      bench::measuredOrLeast<std::vector<std::string>>({"12", "34", "23", "45", "10"}, {"1"});
  for (const std::string& query : queries) {
    if (!toggled) break;
    auto ms = searchRound(pid, query, rows);
    if (!ms) break;
    std::printf("  search %s: %.1f ms\n", query.c_str(), *ms);
    figures.searches.push_back(*ms);
  }
  if (!refresh || !idle || !toggled || figures.searches.size() != queries.size()) {
    why = !refresh   ? "the depth refresh did not finish"
          : !idle    ? "the application went away while idle"
          : !toggled ? "a selection toggle was not drawn"
                     : "a search was not drawn";
    return std::nullopt;
  }
  figures.refreshMs = *refresh;
  figures.idlePercent = *idle;
  figures.toggles = *toggled;
  const auto web = descendantsOf(pid);
  app.terminate(30s);
  waitGone(web, 10s);
  return figures;
}

void BM_HomeListAtFiveThousand(benchmark::State& state) {
  Double double_(kSeededMeetings);
  if (double_.url().empty()) {
    state.SkipWithError("the service double did not start");
    return;
  }
  for (auto _ : state) {
    std::vector<ListFigures> large, small;
    std::vector<double> idleRatios, searchRatios;
    for (int round = 0; round < kListRounds; ++round) {
      std::optional<ListFigures> at[2];
      for (int turn = 0; turn < 2; ++turn) {
        const bool isLarge = (round + turn) % 2 == 0;
        const std::size_t rows = isLarge ? kListRows : kBaselineRows;
        std::printf("round %d: %zu rows, load average %s", round + 1, rows,
                    readFile("/proc/loadavg").c_str());
        std::string why;
        at[isLarge ? 0 : 1] = measureAt(double_.url(), rows, isLarge, why);
        if (!at[isLarge ? 0 : 1]) {
          state.SkipWithError(why.c_str());
          return;
        }
      }
      const ListFigures& l = *at[0];
      const ListFigures& b = *at[1];
      const double idleRatio = b.idlePercent > 0 ? l.idlePercent / b.idlePercent : 0;
      const double searchRatio = median(l.searches) / median(b.searches);
      std::printf(
          "round %d: at %zu rows beside %zu: idle %.3f / %.3f %% of a core (%.2f x), search %.1f / "
          "%.1f ms (%.2f x), refresh %.1f ms, toggle %.1f / %.1f ms\n",
          round + 1, kListRows, kBaselineRows, l.idlePercent, b.idlePercent, idleRatio,
          median(l.searches), median(b.searches), searchRatio, l.refreshMs, median(l.toggles),
          median(b.toggles));
      idleRatios.push_back(idleRatio);
      searchRatios.push_back(searchRatio);
      large.push_back(l);
      small.push_back(b);
    }
    std::printf("  load average: %s", readFile("/proc/loadavg").c_str());
    const auto medianOf = [](const std::vector<ListFigures>& side, auto figure) {
      std::vector<double> values;
      for (const ListFigures& f : side) values.push_back(figure(f));
      return median(values);
    };
    const double refresh = medianOf(large, [](const ListFigures& f) { return f.refreshMs; });
    const double idle = medianOf(large, [](const ListFigures& f) { return f.idlePercent; });
    const double toggleMedian =
        medianOf(large, [](const ListFigures& f) { return median(f.toggles); });
    const double searchMedian =
        medianOf(large, [](const ListFigures& f) { return median(f.searches); });
    std::int64_t pushes = 0;
    std::size_t mostRows = 0;
    for (const ListFigures& f : large) {
      pushes += f.pushes;
      mostRows = std::max(mostRows, f.mostRows);
    }
    for (const ListFigures& f : small) pushes += f.pushes;
    state.SetIterationTime(refresh / 1000);
    state.counters["refresh_ms"] = refresh;
    state.counters["idle_cpu_percent"] = idle;
    state.counters["idle_cpu_percent_beside"] =
        medianOf(small, [](const ListFigures& f) { return f.idlePercent; });
    state.counters["idle_ratio"] = median(idleRatios);
    state.counters["idle_pushes"] = static_cast<double>(pushes);
    state.counters["toggle_drawn_ms"] = toggleMedian;
    state.counters["toggle_drawn_ms_beside"] =
        medianOf(small, [](const ListFigures& f) { return median(f.toggles); });
    state.counters["document_rows"] = static_cast<double>(mostRows);
    state.counters["search_drawn_ms"] = searchMedian;
    state.counters["search_drawn_ms_beside"] =
        medianOf(small, [](const ListFigures& f) { return median(f.searches); });
    state.counters["search_ratio"] = median(searchRatios);
    if (refresh > kRefreshTargetMs) missed("depth-5,000 refresh, ms:", refresh, kRefreshTargetMs);
    if (idle > kIdleTargetPercent) missed("idle CPU, % of a core:", idle, kIdleTargetPercent);
    if (pushes != 0) {
      std::fprintf(stderr, "FAILED: %lld push(es) while nothing happened\n",
                   static_cast<long long>(pushes));
      gFailed = true;
    }
    if (toggleMedian > kToggleDrawnTargetMs)
      missed("selection toggle drawn, ms:", toggleMedian, kToggleDrawnTargetMs);
    if (mostRows > kDocumentRowsTarget)
      missed("rows in the document:", static_cast<double>(mostRows), kDocumentRowsTarget);
    if (searchMedian > kSearchTargetMs)
      missed("search to 50 hits drawn, ms:", searchMedian, kSearchTargetMs);
  }
}
BENCHMARK(BM_HomeListAtFiveThousand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace homelistbench

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  if (!g_getenv("DISPLAY")) {
    std::fprintf(stderr, "no display: run inside scripts/desktop-session\n");
    return 2;
  }
  const int status = norvale::bench::runBenchmarks(argc, argv);
  if (status != 0 || norvale::gFailed) return 1;
  return norvale::bench::targetsExitStatus(!norvale::gTargetMissed);
}
