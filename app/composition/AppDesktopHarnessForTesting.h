#pragma once

// GoogleTest before Xlib, whose None and Bool macros break its headers.
#include <gtest/gtest.h>
// Xlib and the other system headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/files/LaunchEnvironment.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"
#include "features/recording/panel/rules/CapturePreferences.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/LogindStandIn.h"
#include "platform/glib/MprisStandIn.h"
#include "platform/glib/NotificationServerStandIn.h"
#include "platform/glib/StatusNotifierPanelForTesting.h"
#include "platform/glib/StatusNotifierWatcherStandIn.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/image/ImageSamplesForTesting.h"
#include "platform/libsecret/SecretServiceGenericPasswordStore.h"
#include "platform/preferences/JSONFileUserDefaults.h"
#include "platform/pulse/PulseTestSinks.h"
#include "service-double/AccountRoutes.h"
#include "service-double/AllRoutes.h"
#include "service-double/AttachmentRoutes.h"
#include "service-double/CalendarRoutes.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/ChatRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/FolderDocumentStore.h"
#include "service-double/FolderStore.h"
#include "service-double/LoginRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/ProfileRoutes.h"
#include "service-double/RecipeRoutes.h"
#include "service-double/Reply.h"
#include "service-double/RetainedChunkRoutes.h"
#include "service-double/RewriteRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"
#include "service-double/SummaryVariantRoutes.h"
#include "service-double/TestBrowserRegistration.h"
#include "service-double/TestCertificate.h"
#include "service-double/TranscriptRoutes.h"

// What the application desktop tests share: the real program and the service
// double as child processes inside the desktop session (scripts/desktop-session);
// a test that reads or scripts the double's stores runs it on a thread of its
// own instead. The program is driven through its testing control on the
// session bus: clicks and keys reach the window through the X server, so the
// page sees trusted events. Every wait has a deadline; the program's output
// stays in the test's output folder. Each feature's desktop tests live in a
// file of their own beside this one.

namespace norvale::desktop {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr char kUser[] = "00000000-0000-4000-8000-00000000a001";
inline constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
inline constexpr char kAccessToken[] = "fixture-access-7f3c9d1e";
inline constexpr char kRefreshToken[] = "fixture-refresh-52ab86c4";
inline constexpr std::uint16_t kProductionPort = 4317;
// The program runs under the sanitizers on a shared machine: every wait is
// generous, and ends as soon as what it waits for is there.
inline constexpr auto kStartTimeout = 120s;
inline constexpr auto kStepTimeout = 60s;
// A PNG of the window with only the background and the native controls
// drawn takes about 5 kB; with the page drawn, above 30 kB.
inline constexpr std::uintmax_t kDrawnWindowBytes = 20000;

inline fs::path outputDir() {
  return NORVALE_COMPOSITION_TEST_OUTPUT_DIR;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The end of a program's output: where a sanitizer's report or the reason it
// stopped stands when it did not end as asked.
inline std::string outputTail(const fs::path& path) {
  const std::string text = readFile(path);
  constexpr std::size_t kTail = 6000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

inline bool pidAlive(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

// A child process with its own environment, its output in a file.
class Child {
 public:
  Child(std::vector<std::string> argv, std::map<std::string, std::string> overrides,
        const fs::path& output, std::set<std::string> removed = {}) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string text(*entry);
      auto equals = text.find('=');
      if (equals != std::string::npos)
        environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const std::string& name : removed) environment.erase(name);
    for (auto& [name, value] : overrides) environment[name] = value;
    std::vector<std::string> envText;
    for (auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& text : argv) args.push_back(text.data());
    args.push_back(nullptr);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(fd, 1);
      dup2(fd, 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(fd);
  }

  ~Child() {
    if (!exited_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int number) { kill(pid_, number); }

  // The exit status once the child ended within `timeout`; none while it
  // runs on. A child killed by a signal answers 128 + its number.
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        if (timeout >= 30s) printThreads();
        return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  // A child that outlived a long wait is stuck somewhere, and on a build
  // machine nothing else would say where: every thread's stack, from gdb,
  // goes to the test's output (and beside the child's output).
  void printThreads() const {
    const fs::path stacks = outputDir() / ("stuck-" + std::to_string(pid_) + ".stacks");
    const std::string pid = std::to_string(pid_);
    // The tasks' states first: gdb cannot attach to a process another tracer
    // holds, and a task in the kernel shows only here.
    const std::string command =
        "(for task in /proc/" + pid +
        "/task/*; do echo \"$task $(cat $task/comm) $(grep -h '^State' $task/status) "
        "wchan=$(cat $task/wchan) $(grep -h TracerPid $task/status)\"; done; "
        "timeout 180 gdb -nx -batch -p " +
        pid + " -ex 'set pagination off' -ex 'thread apply all bt') > '" + stacks.string() +
        "' 2>&1";
    const int status = std::system(command.c_str());
    std::cout << "the child " << pid_ << " did not end in time; gdb (status " << status
              << ") saw:\n"
              << readFile(stacks) << std::endl;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// The service double on `port` (0: a free one) with the fixture account.
class Double {
 public:
  explicit Double(std::uint16_t port, const std::string& name)
      : output_(outputDir() / (name + "-double.out")),
        child_({NORVALE_SERVICE_DOUBLE_FOR_TESTING, "--port", std::to_string(port), "--fixture"},
               {{"NORVALE_USER_ID", kUser},
                {"NORVALE_ACCESS_TOKEN", kAccessToken},
                {"NORVALE_REFRESH_TOKEN", kRefreshToken}},
               output_) {
    auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = readFile(output_);
      auto at = text.find("listening on ");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        url_ = text.substr(at + 13, text.find('\n', at) - at - 13);
        return;
      }
      if (child_.waitExit(0ms)) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Double() {
    child_.signal(SIGTERM);
    child_.waitExit(5s);
  }
  const std::string& url() const { return url_; }
  const fs::path& output() const { return output_; }

 private:
  fs::path output_;
  Child child_;
  std::string url_;
};

// The parts of a report that tell where the program stood: the screen, the
// start-up, the status line, the open note and the recording panel (a
// report's whole text is cut short long before them).
inline std::string whereItWas(const json& report) {
  const json projected = report.value("projected", json());
  json where = json::object();
  for (const char* slot : {"revealed", "noteMeetingID", "noteEditorStage", "audioPanel"})
    where[slot] = report.value(slot, json());
  if (projected.is_object())
    for (const char* slot : {"screen", "active", "startup", "status", "title"})
      where[slot] = projected.value(slot, json());
  return where.dump();
}

// The program with the testing control, and the calls to it.
// A launch whose program finds the logind stand-in on its system bus and
// the stand-in's session as its own.
inline void joinLogindStandIn(std::map<std::string, std::string>& launch) {
  launch["DBUS_SYSTEM_BUS_ADDRESS"] = LogindStandIn::sessionBusAddress();
  launch["XDG_SESSION_ID"] = LogindStandIn::Options{}.sessionID;
}

class App {
 public:
  // `program`: the build's own by default; a local launch runs the copy
  // installed in its developer checkout (LocalInstallation).
  App(std::map<std::string, std::string> launch, const std::string& name,
      const fs::path& program = NORVALE_APP_FOR_TESTING)
      : output_(outputDir() / (name + "-app.out")),
        child_({program.string()}, withDesktop(std::move(launch)), output_,
               {"NORVALE_SESSION_MODE", "NORVALE_API_URL", "NORVALE_USER_ID",
                "NORVALE_WORKSPACE_ID", "NORVALE_ACCESS_TOKEN", "NORVALE_REFRESH_TOKEN",
                "NORVALE_LAUNCH_MODE", "NORVALE_CREDENTIAL_STORAGE", "NORVALE_UI_PROFILE",
                "NORVALE_WORKSPACE_MODE", "NORVALE_TESTING_TLS_CA_FILE"}) {
    GErrorPtr error;
    bus_ = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  }

  Child& child() { return child_; }
  const fs::path& output() const { return output_; }

  // Ends the program as a logout does (SIGTERM) and expects a clean exit
  // within a step's time, the tail of its output shown when not.
  void expectEndsOnSignal() {
    child_.signal(SIGTERM);
    EXPECT_EQ(child_.waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(output_);
  }

  // The method's reply; empty when the call failed.
  GVariantPtr call(const char* method, GVariant* parameters, const char* replyType) {
    if (!bus_) return {};
    GErrorPtr error;
    return GVariantPtr::adopt(g_dbus_connection_call_sync(
        bus_.get(), "jp.quorel.foundation", "/jp/quorel/foundation/Testing",
        "jp.quorel.foundation.Testing", method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, error.out()));
  }

  // What the recording panel's page holds at its first element matching
  // `selector`, as the testing control reads it (null when the call failed).
  json panelText(const char* selector) {
    auto reply = call("PanelText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  }

  // Opens `meeting` from the home list and waits until its editor applied it.
  bool openNote(const std::string& meeting) {
    return waitFor([&](const json&) { return ask("OpenNote", meeting); }) &&
           waitFor([&](const json& r) {
             return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
           });
  }

  // Clicks the panel page's first element matching `selector` once there (a
  // click that found no such element sent no input).
  bool panelClick(const char* selector) {
    return waitFor([&](const json&) {
             return answer("PanelClick", g_variant_new("(s)", selector)) == std::optional(true);
           })
        .has_value();
  }

  // A conversion in the panel page's focused field through the test input
  // method: `preedit` shown, then `commit` committed.
  bool panelCompose(const std::string& preedit, const std::string& commit) {
    return answer("PanelCompose", g_variant_new("(ss)", preedit.c_str(), commit.c_str()))
        .value_or(false);
  }

  // What the shell page's first element matching `selector` shows (a form
  // control's value, a select's chosen option); null without one.
  json shellText(const std::string& selector) {
    auto reply = call("ShellText", g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  }

  // Whether the shell page drew an element matching `selector` within 20 s:
  // what the native state says is on its way to the page, not yet on it.
  bool shellShows(const std::string& selector) {
    auto reply = call("ShellWaitFor", g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return false;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    const json drawn = json::parse(text ? text : "", nullptr, false);
    return drawn.is_object() && drawn.value("found", false);
  }

  // The texts of the shell page's elements matching `selector`, in order;
  // none when the call failed.
  std::optional<std::vector<std::string>> shellTexts(const std::string& selector) {
    auto reply = call("ShellTexts", g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    const json value = json::parse(text ? text : "", nullptr, false);
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const json& each : value) texts.push_back(each.is_string() ? each.get<std::string>() : "");
    return texts;
  }

  std::optional<json> report() {
    auto reply = call("Report", nullptr, "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    json value = json::parse(text ? text : "", nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

  bool ask(const char* method, const std::string& argument) {
    return answer(method, g_variant_new("(s)", argument.c_str())).value_or(false);
  }

  // The method's Boolean answer; none when the call itself failed.
  std::optional<bool> answer(const char* method, GVariant* parameters) {
    auto reply = call(method, parameters, "(b)");
    if (!reply) return std::nullopt;
    gboolean value = FALSE;
    g_variant_get(reply.get(), "(b)", &value);
    return value == TRUE;
  }

  // What the chat pane's first element matching `selector` holds (a
  // textarea's value, else its text); null without one or without a chat.
  json chatText(const std::string& selector) {
    auto reply = call("ChatText", g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  }

  // Types `text` (composed from `reading` by the test input method) into
  // the shown chat's composer as a person does: a click on the composer,
  // then the typing once the composer holds the keyboard, until the draft
  // reads `draft` (the whole of it: `text` where the composer was empty).
  // Seen under load: the click sometimes leaves nothing of the chat page
  // focused (the view loses the keyboard right after it, or the window has
  // not handled the click yet) and a composition then goes nowhere; the
  // composer is clicked again, up to three times.
  bool typeIntoChat(const std::string& reading, const std::string& text,
                    std::optional<std::string> draft = std::nullopt) {
    const std::string wanted = draft.value_or(text);
    const auto within = [](std::chrono::milliseconds limit, const std::function<bool()>& done) {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(100ms);
      }
      return true;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!waitFor([&](const json&) {
            return answer("ChatClick", g_variant_new("(s)", ".chat-draft")) == std::optional(true);
          }))
        return false;
      if (!within(3s, [&] { return chatText(".chat-draft:focus").is_string(); })) {
        std::cout << "chat: the composer did not keep the keyboard; clicked again" << std::endl;
        continue;
      }
      const json before = chatText(".chat-draft");
      if (answer("ChatCompose", g_variant_new("(ss)", reading.c_str(), text.c_str())) !=
          std::optional<bool>(true))
        return false;
      if (within(5s, [&] { return chatText(".chat-draft") == wanted; })) return true;
      // Typing that reached the draft but not as wanted is a fault, not a
      // lost click: typed again, it would only be doubled.
      if (chatText(".chat-draft") != before) return false;
      std::cout << "chat: the composer lost the keyboard before the typing; clicked again"
                << std::endl;
    }
    return false;
  }

  // Polls the report until `done` holds; the last report read.
  std::optional<json> waitFor(const std::function<bool(const json&)>& done,
                              std::chrono::milliseconds timeout = kStepTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<json> last;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto now = report()) {
        last = now;
        if (done(*now)) return last;
      }
      if (child_.waitExit(0ms)) break;
      std::this_thread::sleep_for(150ms);
    }
    ADD_FAILURE() << "the program never got there; its last report: "
                  << (last ? last->dump().substr(0, 600) : "none") << "\n"
                  << "where it was: " << (last ? whereItWas(*last) : "none") << "\n"
                  << readFile(output_).substr(0, 4000);
    return std::nullopt;
  }

  // The text of the note editor's blocks; none without an editor page.
  std::optional<std::vector<std::string>> editorText() {
    auto reply = call("EditorText", nullptr, "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    json value = json::parse(text ? text : "", nullptr, false);
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> blocks;
    for (const json& block : value)
      blocks.push_back(block.is_string() ? block.get<std::string>() : "");
    return blocks;
  }

  std::optional<json> waitRevealed() {
    return waitFor([](const json& r) { return r.value("revealed", false); }, kStartTimeout);
  }

  // The home list once its composer came to rest at the window's bottom, as
  // a person sees it before reaching for a row: the composer's band covers
  // the lowest rows from the moment it shows, and the list learns how far
  // to pad its end only after that, so a row scrolled into view before then
  // may lie under the band, which takes the click.
  bool waitHomeComposerSettled() {
    return waitFor([](const json& r) {
             return r["chatPane"].is_object() && r["chatPane"]["presented"] == true &&
                    r["chatPane"]["settled"] == true;
           })
        .has_value();
  }

  // Writes a PNG of the window to `path` once every pane's page drew what
  // was changed before the call and the window painted that frame, again
  // until one shows the page drawn at all (it reaches the screen a little
  // after it was revealed). So the picture shows what the test asserted.
  bool writeDrawnSnapshot(const fs::path& path) {
    return writeSnapshotBy("WriteDrawnSnapshot", path);
  }

  // The same after the window's pixels were thrown away and all of it was
  // drawn anew: what the window must show now, from no earlier frame.
  bool writeRepaintedSnapshot(const fs::path& path) {
    return writeSnapshotBy("WriteRepaintedSnapshot", path);
  }

  bool writeSnapshotBy(const char* method, const fs::path& path) {
    auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      if (ask(method, path.string()) && fs::file_size(path, error) > kDrawnWindowBytes) return true;
      if (child_.waitExit(0ms)) break;
      std::this_thread::sleep_for(250ms);
    }
    ADD_FAILURE() << "the window never showed the page: " << path.string();
    return false;
  }

 private:
  static std::map<std::string, std::string> withDesktop(std::map<std::string, std::string> launch) {
    launch["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    launch["GDK_BACKEND"] = "x11";
    launch["LIBGL_ALWAYS_SOFTWARE"] = "1";
    launch["ASAN_OPTIONS"] = "detect_leaks=0";
    launch["G_MESSAGES_DEBUG"] =
        "norvale-app norvale-shell norvale-recording norvale-AudioStop norvale-note "
        "norvale-lifecycle";
    return launch;
  }

  fs::path output_;
  Child child_;
  GObjectPtr<GDBusConnection> bus_;
};

// Whether nothing listens on the loopback port `port`.
inline bool portIsFree(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The local draft condition met: a private HOME whose download folder holds
// a developer checkout with this build installed in it (a hard link when
// the folders share a file system, else a copy), and the fixture user
// signed in there for the local service's origin, as a login leaves it (the
// user in the preferences, the refresh token in the session's keyring, the
// first-run guide gone through). launch() is a local-mode launch of that
// program against the double on the local service's port.
class LocalInstallation {
 public:
  static constexpr char kOrigin[] = "http://127.0.0.1:4317";

  LocalInstallation() {
    const fs::path bin = checkout() / "work" / "installed" / "bin";
    fs::create_directories(bin);
    program_ = bin / "norvale-jp";
    std::error_code error;
    fs::create_hard_link(NORVALE_APP_FOR_TESTING, program_, error);
    if (error) fs::copy_file(NORVALE_APP_FOR_TESTING, program_);
    fs::permissions(program_, fs::perms::owner_all, fs::perm_options::add);
    JSONFileUserDefaults defaults(home_.path() / "config" / "jp.quorel.foundation" /
                                  "preferences.json");
    EXPECT_TRUE(StoredProductionAccount::write(defaults, std::string(kOrigin), kUser));
    EXPECT_TRUE(MeetingGuideProgress::markCompleted(defaults, std::string(kOrigin) + "|" + kUser));
    KeychainRefreshVault(std::make_shared<SecretServiceGenericPasswordStore>(), kOrigin, kUser,
                         APIClient::productionRefreshService)
        .write(kRefreshToken);
  }

  const fs::path& home() const { return home_.path(); }
  fs::path checkout() const { return home_.path() / "Downloads" / "norvale-jp"; }
  const fs::path& program() const { return program_; }
  std::map<std::string, std::string> launch() const {
    return {{"NORVALE_LAUNCH_MODE", "LOCAL"},
            {"NORVALE_API_URL", kOrigin},
            {"NORVALE_WORKSPACE_ID", kWorkspace},
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()}};
  }

 private:
  files::TemporaryDirectoryForTesting home_;
  fs::path program_;
};

// The report's recording panel is in one of `states`.
inline std::function<bool(const json&)> captureIs(std::set<std::string> states) {
  return [states = std::move(states)](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() && panel["captureState"].is_string() &&
           states.count(panel["captureState"].get<std::string>()) > 0;
  };
}

// The recording panel is presented and its capture is in `state`. The panel
// counts as up once it is presented, not when its state first exists: a
// click before that lands on a page that is not listening yet.
inline std::function<bool(const json&)> presentedCaptureIs(std::string state) {
  return [state = std::move(state)](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() && panel["presented"] == true && panel["captureState"] == state;
  };
}

inline std::map<std::string, std::string> fixtureLaunch(const std::string& url) {
  return {{"NORVALE_SESSION_MODE", "fixture"},
          {"NORVALE_API_URL", url},
          {"NORVALE_USER_ID", kUser},
          {"NORVALE_WORKSPACE_ID", kWorkspace},
          {"NORVALE_ACCESS_TOKEN", kAccessToken},
          {"NORVALE_REFRESH_TOKEN", kRefreshToken},
          {"NORVALE_CREDENTIAL_STORAGE", "memory"}};
}

inline std::int64_t revisionOf(const json& report) {
  return report.value("shellRevision", std::int64_t{0});
}

inline std::int64_t epochOf(const json& report) {
  const json& projected = report["projected"];
  return projected.is_object() ? projected.value("contextEpoch", std::int64_t{0}) : 0;
}

// The processes whose parent is `pid`.
inline std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid && state != 'Z') children.push_back(std::stoi(name));
  }
  return children;
}

inline bool isWebKitProcess(pid_t pid) {
  std::string command = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  return command.find("WebKit") != std::string::npos;
}

// The note PATCHes the double received for `meetingID`'s RAW note, their
// bodies in order.
inline std::vector<json> notePatches(const servicedouble::ServiceDouble& service,
                                     const std::string& meetingID) {
  std::vector<json> bodies;
  for (const auto& request : service.requests())
    if (request.method == "PATCH" && request.path == "/v1/meetings/" + meetingID + "/notes/RAW")
      bodies.push_back(json::parse(request.body, nullptr, false));
  return bodies;
}

// The text of an operation's block, its inlines joined.
inline std::string blockText(const json& operation) {
  std::string text;
  const json& block = operation["block"];
  if (block.is_object() && block["inlines"].is_array())
    for (const json& run : block["inlines"]) text += run.value("text", "");
  return text;
}

// The fixture account, its workspace and its seeded notes in the double's
// stores, under the tokens fixtureLaunch() hands the program.
inline void seedFixtureAccount(const servicedouble::ServiceStores& stores) {
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  identity.accessToken = kAccessToken;
  identity.refreshToken = kRefreshToken;
  servicedouble::seedFixture(*stores.accounts, *stores.access, *stores.meetings, identity);
}

class AppDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
    fs::create_directories(outputDir());
  }
};

// How many pixels of a PNG picture within the box (picture pixels, clipped
// to the picture) `counts`, given their red, green and blue; -1 when the
// picture cannot be read.
inline int countPixels(const fs::path& png, int x, int y, int width, int height,
                       const std::function<bool(int red, int green, int blue)>& counts) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return -1;
  }
  cairo_surface_flush(image);
  const int imageWidth = cairo_image_surface_get_width(image);
  const int imageHeight = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int count = 0;
  for (int row = std::max(0, y); row < std::min(imageHeight, y + height); ++row)
    for (int column = std::max(0, x); column < std::min(imageWidth, x + width); ++column) {
      const std::uint32_t pixel =
          reinterpret_cast<const std::uint32_t*>(data + row * stride)[column];
      if (counts((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)) ++count;
    }
  cairo_surface_destroy(image);
  return count;
}

// The size of a PNG picture; none when it cannot be read.
inline std::optional<std::array<int, 2>> pictureSize(const fs::path& png) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  std::optional<std::array<int, 2>> size;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
    size = std::array<int, 2>{cairo_image_surface_get_width(image),
                              cairo_image_surface_get_height(image)};
  cairo_surface_destroy(image);
  return size;
}

// How many pixels of a window picture in the given share of its width and
// height are not the note page's white: what an earlier screen or a blank
// view left drawn over the page. -1 when the picture cannot be read.
inline int nonWhitePixels(const fs::path& png, double left, double top, double right,
                          double bottom) {
  const auto size = pictureSize(png);
  if (!size) return -1;
  const int x = static_cast<int>(left * (*size)[0]), y = static_cast<int>(top * (*size)[1]);
  return countPixels(png, x, y, static_cast<int>(right * (*size)[0]) - x,
                     static_cast<int>(bottom * (*size)[1]) - y, [](int red, int green, int blue) {
                       return red < 235 || green < 235 || blue < 235;
                     });
}

// How many pixels of the picture within the box (picture pixels) are ink:
// much darker than the note's white page. -1 when it cannot be read.
inline int inkPixels(const fs::path& png, int x, int y, int width, int height) {
  return countPixels(png, x, y, width, height,
                     [](int red, int green, int blue) { return red + green + blue < 3 * 160; });
}

// ---------------------------------------------------------------- recording
// The sound the recording tests play and how they read what the double
// holds of it.

// Runs pactl against the desktop session's sound server; its output, or
// none when it failed.
inline std::optional<std::string> pactl(std::vector<std::string> arguments,
                                        const std::string& name) {
  arguments.insert(arguments.begin(), "/usr/bin/pactl");
  const fs::path output = outputDir() / (name + "-pactl.out");
  Child child(std::move(arguments), {}, output);
  if (child.waitExit(kStepTimeout) != std::optional<int>(0)) return std::nullopt;
  return readFile(output);
}

// A microphone for the session's sound server, which has none of its own:
// a source playing a 440 Hz tone, made the default source while it lives.
class TestTone {
 public:
  TestTone() {
    auto loaded = pactl({"load-module", "module-virtual-source", "source_name=norvale_test_tone",
                         "master=norvale_null.monitor"},
                        "tone-load");
    if (loaded && pactl({"set-default-source", "norvale_test_tone"}, "tone-default"))
      module_ = loaded->substr(0, loaded->find('\n'));
  }
  ~TestTone() {
    if (module_.empty()) return;
    pactl({"set-default-source", "norvale_null.monitor"}, "tone-restore");
    pactl({"unload-module", module_}, "tone-unload");
  }
  bool ready() const { return !module_.empty(); }

 private:
  std::string module_;
};

// A user who chose earlier, in the settings, to keep recordings' audio: the
// fixture account's stored capture preferences at `url` say both sources and
// RETAIN, in the desktop session's preference store, until the end of the
// test.
class RetainingUser {
 public:
  explicit RetainingUser(const std::string& url)
      : scope_(NativeSessionClient::normalizedOrigin(url) + "|" + kUser) {
    JSONFileUserDefaults defaults(file());
    CapturePreferences retain = *CapturePreferences::fromPayload(
        json{{"sources", {"MIC", "SYSTEM"}}, {"policy", "RETAIN"}});
    seeded_ = CapturePreferencesStore(defaults).save(retain, scope_, kWorkspace);
  }
  ~RetainingUser() {
    JSONFileUserDefaults defaults(file());
    if (std::optional<std::string> key = CapturePreferencesStore::key(scope_, kWorkspace))
      defaults.removeValue(*key);
  }

  bool seeded() const { return seeded_; }

  // Where the program keeps the spools of retained recordings.
  static fs::path spoolRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return fs::path(data ? data : "") / "jp.quorel.foundation" / "NorvaleJP-AudioSpool";
  }

 private:
  // The program's preference file in this desktop session.
  static fs::path file() {
    return JSONFileUserDefaults::defaultPath(processLaunchEnvironment()).value_or(fs::path());
  }

  std::string scope_;
  bool seeded_ = false;
};

// Whether the session's keyring holds the spool key of capture session `sid`.
inline bool spoolKeyStored(const std::string& sid) {
  Child lookup(
      {"/usr/bin/secret-tool", "lookup", "service", "jp.norvale-jp.audio-spool", "account", sid},
      {}, outputDir() / "spool-key-lookup.out");
  return lookup.waitExit(kStepTimeout) == std::optional<int>(0);
}

// The capture session the double saw requests for first.
// Samples of each source the service took so far in session `sid`, by
// source name.
inline std::map<std::string, std::uint64_t> samplesHeard(const servicedouble::ServiceStores& stores,
                                                         const std::string& sid) {
  std::map<std::string, std::uint64_t> samples;
  for (const auto& [key, ranges] : stores.captureStreams->ledger(sid))
    for (const auto& range : ranges) samples[key.first] += range.next - range.first;
  return samples;
}

inline std::string firstCaptureSession(const servicedouble::ServiceDouble& service) {
  const std::string prefix = "/v1/capture-sessions/";
  for (const auto& request : service.requests())
    if (request.path.starts_with(prefix) && request.path.size() >= prefix.size() + 36)
      return request.path.substr(prefix.size(), 36);
  return "";
}

// The requests the double received, one "METHOD path" a line, for
// failure messages.
inline std::string requestLog(const servicedouble::ServiceDouble& service) {
  std::ostringstream lines;
  for (const auto& request : service.requests())
    lines << request.method << " " << request.path << "\n";
  return lines.str();
}

// How the chunks the double holds fail to tile each source's timeline from
// the first sample the live stream took (where the capture began on the
// session's timeline, not its 0) to some N with no overlap, and with no
// hole inside a segment; empty when they do. A hole is allowed only where
// the capture itself restarted (a new segment, as after an input recovery
// on a loaded machine) and the live stream heard nothing either: no audio
// the service took live is missing from the retained copy. `ends` receives
// each source's N.
inline std::string tilingFault(
    const std::map<std::uint64_t, servicedouble::RetainedChunkStore::Chunk>& ledger,
    const servicedouble::CaptureStreamStore& live, const std::string& sid,
    std::map<std::string, std::uint64_t>& ends) {
  struct Piece {
    std::uint64_t first;
    std::uint64_t next;
    std::string segment;
    bool operator<(const Piece& other) const { return first < other.first; }
  };
  std::map<std::string, std::vector<Piece>> pieces;
  for (const auto& entry : ledger) {
    const servicedouble::RetainedChunkStore::Chunk& chunk = entry.second;
    pieces[chunk.source].push_back(
        {chunk.firstSample, chunk.firstSample + chunk.sampleCount, chunk.segmentID});
  }
  std::ostringstream fault;
  for (auto& [source, list] : pieces) {
    std::sort(list.begin(), list.end());
    const std::vector<servicedouble::CaptureStreamStore::Range> heard = live.admitted(sid, source);
    if (heard.empty()) {
      fault << source << ": the live stream took none of it ";
      continue;
    }
    std::uint64_t end = heard.front().first;
    const std::string* segment = nullptr;
    for (const Piece& piece : list) {
      if (piece.first < end) {
        fault << source << ": overlap at " << end << " (" << piece.first << ") ";
      } else if (piece.first > end) {
        const bool heardThere = std::any_of(heard.begin(), heard.end(), [&](const auto& range) {
          return range.first < piece.first && end < range.next;
        });
        const bool restarted = segment && *segment != piece.segment;
        if (heardThere || !restarted) {
          fault << source << ": hole at " << end << " (" << piece.first << ")"
                << (heardThere ? " heard live" : "") << (restarted ? "" : " within a segment")
                << " ";
        }
      }
      end = std::max(end, piece.next);
      segment = &piece.segment;
    }
    ends[source] = end;
  }
  return fault.str();
}

// The chunks the double holds and the ranges the live stream admitted, per
// source, for failure messages.
inline std::string ledgerText(
    const std::map<std::uint64_t, servicedouble::RetainedChunkStore::Chunk>& ledger,
    const servicedouble::CaptureStreamStore& live, const std::string& sid) {
  std::ostringstream text;
  std::set<std::string> sources;
  for (const auto& [seq, chunk] : ledger) {
    text << seq << " " << chunk.source << " " << chunk.segmentID.substr(0, 8) << " "
         << chunk.firstSample << "+" << chunk.sampleCount << (chunk.recovered ? " recovered" : "")
         << "\n";
    sources.insert(chunk.source);
  }
  for (const std::string& source : sources) {
    text << source << " live:";
    for (const auto& range : live.admitted(sid, source))
      text << " " << range.first << "-" << range.next;
    text << "\n";
  }
  // How the live stream went: each connection of the session, and what the
  // double refused.
  for (const auto& connection : live.connections()) {
    if (connection.sessionID != sid) continue;
    text << "connection: authorised " << connection.authorised << ", frames " << connection.frames
         << ", close " << connection.closeCode << ", sent";
    for (const auto& [type, count] : connection.received) text << " " << type << "=" << count;
    text << "\n";
  }
  for (const std::string& violation : live.violations()) text << "violation: " << violation << "\n";
  return text.str();
}

// The server's own sine generator playing `hz` into the session's null
// sink, so other applications' sound (its monitor) and the test microphone
// (made from that monitor) both carry the tone. Unloaded on destruction.
class ServerSine {
 public:
  explicit ServerSine(int hz) {
    auto loaded = pactl(
        {"load-module", "module-sine", "sink=norvale_null", "frequency=" + std::to_string(hz)},
        "sine-load");
    if (loaded) module_ = loaded->substr(0, loaded->find('\n'));
  }
  ~ServerSine() {
    if (!module_.empty()) pactl({"unload-module", module_}, "sine-unload");
  }
  bool ready() const { return !module_.empty(); }

 private:
  std::string module_;
};

// How the audio the double holds departs from one steady sine of `hz` at
// 24 kHz: within each chunk, and across the boundary into the next chunk of
// its source and segment that starts where it ended, every sample must
// follow the tone's recurrence s[n] = 2cos(w)s[n-1] - s[n-2] within a few
// steps, so a sample lost, repeated or out of order shows; empty when it
// does. The first 10 ms of each unbroken stretch are the resampler settling
// and are not checked. A source listed in `mayBeSilent` that carries no
// signal at all is left out (its silence is the capture's, not the
// spool's). `checked` counts the samples checked.
inline std::string toneFault(
    const std::map<std::uint64_t, servicedouble::RetainedChunkStore::Chunk>& ledger, double hz,
    const std::set<std::string>& mayBeSilent, std::size_t& checked) {
  std::map<std::string, std::vector<const servicedouble::RetainedChunkStore::Chunk*>> bySource;
  for (const auto& [seq, chunk] : ledger) bySource[chunk.source].push_back(&chunk);
  const double twoCos = 2 * std::cos(2 * M_PI * hz / 24000);
  constexpr std::size_t settling = 240;
  std::ostringstream fault;
  checked = 0;
  for (auto& [source, chunks] : bySource) {
    std::sort(chunks.begin(), chunks.end(),
              [](const auto* a, const auto* b) { return a->firstSample < b->firstSample; });
    std::vector<double> run;  // the samples of one unbroken stretch
    const auto checkRun = [&] {
      if (run.size() <= settling + 2) return;
      double peak = 0;
      for (std::size_t n = settling; n < run.size(); ++n) peak = std::max(peak, std::abs(run[n]));
      if (peak == 0 && mayBeSilent.count(source)) {
        std::cout << source << ": silent, not checked against the tone" << std::endl;
        return;
      }
      if (peak < 1000) {
        fault << source << ": no tone (peak " << peak << ") ";
        return;
      }
      const double tolerance = std::max(8.0, peak * 0.01);
      std::size_t faults = 0;
      for (std::size_t n = settling + 2; n < run.size(); ++n) {
        const double residual = run[n] - (twoCos * run[n - 1] - run[n - 2]);
        if (std::abs(residual) > tolerance && faults++ < 3) {
          fault << source << ": sample " << n << " of a stretch off the tone by " << residual
                << " ";
        }
      }
      if (faults > 0) fault << source << ": " << faults << " samples off the tone ";
      checked += run.size() - settling;
    };
    const servicedouble::RetainedChunkStore::Chunk* previous = nullptr;
    for (const auto* chunk : chunks) {
      const bool continues = previous && previous->segmentID == chunk->segmentID &&
                             previous->firstSample + previous->sampleCount == chunk->firstSample;
      if (!continues) {
        checkRun();
        run.clear();
      }
      for (std::size_t i = 0; i + 1 < chunk->body.size(); i += 2) {
        run.push_back(
            static_cast<std::int16_t>(static_cast<std::uint8_t>(chunk->body[i]) |
                                      (static_cast<std::uint8_t>(chunk->body[i + 1]) << 8)));
      }
      previous = chunk;
    }
    checkRun();
  }
  return fault.str();
}

// The chunk files of capture session `sid`'s spool, by sequence.
inline std::set<std::uint64_t> spooledChunks(const fs::path& spoolRoot, const std::string& sid) {
  std::set<std::uint64_t> chunks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(spoolRoot / sid, error)) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".sealed") && name.find_first_not_of("0123456789") == name.size() - 7)
      chunks.insert(std::stoull(name.substr(0, name.size() - 7)));
  }
  return chunks;
}

// Checks every frame the live stream admits, as it arrives, against one
// steady sine of `hz` at 24 kHz: within a frame and across into the next
// frame of its source and segment that starts where it ended, each sample
// must follow the tone's recurrence s[n] = 2cos(w)s[n-1] - s[n-2], so that a
// sample lost, repeated, out of order or distorted shows. The samples of
// frames marked as an input gap are counted, not checked; the first 10 ms
// after a segment starts or a gap ends are the resampler settling, and the
// last 10 ms before the stop, a gap or a new segment its flush: both are
// counted apart. A stretch that carries no tone (peak under 1000) is a fault,
// except one of a source in `mayBeSilent` that is all zeros.
class LiveToneWatch {
 public:
  struct Figures {
    std::uint64_t samples = 0;
    std::uint64_t checked = 0;
    std::uint64_t settling = 0;
    std::uint64_t ending = 0;
    std::uint64_t silent = 0;
    std::uint64_t offTone = 0;
    std::uint64_t gapSamples = 0;
    std::uint64_t gapRuns = 0;
    std::uint64_t longestGapSamples = 0;
    // Frames that did not start where the source's previous one ended.
    std::uint64_t jumps = 0;
    // The longest wait between two frames of the source at the service.
    std::chrono::milliseconds longestPause{0};
    std::string faults;
  };

  LiveToneWatch(double hz, std::set<std::string> mayBeSilent)
      : twoCos_(2 * std::cos(2 * M_PI * hz / 24000)), mayBeSilent_(std::move(mayBeSilent)) {}

  void take(const servicedouble::CaptureStreamStore::AdmittedFrame& frame) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    Source& source = sources_[frame.source];
    Figures& figures = source.figures;
    const std::uint64_t count = frame.pcm16LE.size() / 2;
    if (source.lastArrival)
      figures.longestPause = std::max(
          figures.longestPause,
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *source.lastArrival));
    source.lastArrival = now;
    const bool continues =
        source.started && source.segment == frame.segment && source.next == frame.firstSample;
    if (source.started && source.next != frame.firstSample) ++figures.jumps;
    figures.samples += count;
    if (frame.inputGap) {
      endStretch(frame.source, source);
      source.gapRun = continues && source.lastWasGap ? source.gapRun + count : count;
      if (source.gapRun == count) ++figures.gapRuns;
      figures.gapSamples += count;
      figures.longestGapSamples = std::max(figures.longestGapSamples, source.gapRun);
    } else {
      if (!continues || source.lastWasGap) endStretch(frame.source, source);
      std::vector<double> samples(count);
      for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(frame.pcm16LE[2 * i]) |
                                      (static_cast<std::uint8_t>(frame.pcm16LE[2 * i + 1]) << 8));
      checkFrame(frame, source, samples);
    }
    source.started = true;
    source.segment = frame.segment;
    source.next = frame.firstSample + count;
    source.lastWasGap = frame.inputGap;
  }

  // Every source's figures, its last stretch closed.
  std::map<std::string, Figures> finish() {
    std::lock_guard lock(mutex_);
    std::map<std::string, Figures> all;
    for (auto& [name, source] : sources_) {
      Figures& figures = source.figures;
      endStretch(name, source);
      figures.offTone = source.offToneBeyondKept;
      for (const auto& [sample, residual] : source.offTone) {
        if (figures.offTone++ < 3)
          figures.faults += name + ": sample " + std::to_string(sample) + " off the tone by " +
                            std::to_string(residual) + "; ";
      }
      if (figures.offTone > 0)
        figures.faults += name + ": " + std::to_string(figures.offTone) + " samples off the tone; ";
      all[name] = figures;
    }
    return all;
  }

 private:
  static constexpr std::uint64_t kSettling = 240;

  struct Source {
    Figures figures;
    bool started = false;
    bool lastWasGap = false;
    std::string segment;
    std::uint64_t next = 0;
    std::uint64_t gapRun = 0;
    std::optional<std::chrono::steady_clock::time_point> lastArrival;
    // The stretch under way: its length, peak, last two samples, and its
    // samples checked so far, which count as checked or silent once its
    // peak is known at its end.
    std::uint64_t stretchLength = 0;
    std::uint64_t stretchPastSettling = 0;
    double peak = 0;
    double previous = 0;
    double beforePrevious = 0;
    // Where samples left the tone, and by how much (the first many).
    std::vector<std::pair<std::uint64_t, double>> offTone;
    std::uint64_t offToneBeyondKept = 0;
  };

  void checkFrame(const servicedouble::CaptureStreamStore::AdmittedFrame& frame, Source& source,
                  const std::vector<double>& samples) {
    Figures& figures = source.figures;
    // The whole frame's peak first: a frame holds many periods, so the
    // tolerance is right from a stretch's first checked sample.
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (source.stretchLength + i >= kSettling)
        source.peak = std::max(source.peak, std::abs(samples[i]));
    const double tolerance = std::max(8.0, source.peak * 0.01);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint64_t n = source.stretchLength++;
      // The recurrence needs the two samples before.
      if (n < kSettling + 2) {
        ++figures.settling;
      } else {
        ++source.stretchPastSettling;
        const double residual = samples[i] - (twoCos_ * source.previous - source.beforePrevious);
        if (std::abs(residual) > tolerance) {
          if (source.offTone.size() < 100'000)
            source.offTone.emplace_back(frame.firstSample + i, residual);
          else
            ++source.offToneBeyondKept;
        }
      }
      source.beforePrevious = source.previous;
      source.previous = samples[i];
    }
  }

  void endStretch(const std::string& name, Source& source) {
    Figures& figures = source.figures;
    if (source.stretchPastSettling > 0) {
      // The last 10 ms of a stretch (before the stop, a marked gap or a new
      // segment) are the resampler's flush: counted apart.
      const std::uint64_t flush = std::min(kSettling, source.stretchPastSettling);
      figures.ending += flush;
      source.stretchPastSettling -= flush;
      const std::uint64_t end = source.next;
      std::erase_if(source.offTone, [&](const std::pair<std::uint64_t, double>& off) {
        return off.first < end && off.first + flush >= end;
      });
    }
    if (source.stretchPastSettling > 0) {
      if (source.peak == 0 && mayBeSilent_.count(name)) {
        figures.silent += source.stretchPastSettling;
      } else {
        figures.checked += source.stretchPastSettling;
        if (source.peak < 1000)
          figures.faults += name + ": a stretch of " + std::to_string(source.stretchLength) +
                            " samples without the tone (peak " + std::to_string(source.peak) +
                            "); ";
      }
    }
    source.stretchLength = 0;
    source.stretchPastSettling = 0;
    source.peak = 0;
  }

  const double twoCos_;
  const std::set<std::string> mayBeSilent_;
  std::mutex mutex_;
  std::map<std::string, Source> sources_;
};

inline std::size_t countRequests(const servicedouble::ServiceDouble& service,
                                 const std::string& method, const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : service.requests())
    if (request.method == method && request.path == path) ++count;
  return count;
}

// A sound-server client started from the shell that poses as another
// application through PULSE_PROP; stopped by its pid.
class PosingClient {
 public:
  PosingClient(const std::string& binary, const std::string& command) {
    pid_ = std::stoi(runShellForTesting("PULSE_PROP='application.process.binary=" + binary + "' " +
                                        command + " >/dev/null 2>&1 & echo $!"));
  }
  ~PosingClient() { stop(); }
  PosingClient(const PosingClient&) = delete;
  PosingClient& operator=(const PosingClient&) = delete;
  void stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    pid_ = 0;
  }

 private:
  int pid_ = 0;
};

// The _GTK_FRAME_EXTENTS of `window` (four longs, for XFree), or null.
inline const long* framesOf(Display* display, Window window) {
  const Atom extents = XInternAtom(display, "_GTK_FRAME_EXTENTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items,
                         &after, &data) != Success ||
      data == nullptr)
    return nullptr;
  if (format != 32 || items != 4) {
    XFree(data);
    return nullptr;
  }
  return reinterpret_cast<const long*>(data);
}

// The on-screen top-level window whose _NET_WM_NAME is `title`, as (x, y,
// width, height) of the screen, without the invisible borders of a window
// that draws its own decorations; none while there is none.
inline std::optional<std::array<int, 4>> screenWindowTitled(
    const std::string& title, std::optional<std::array<int, 2>> size) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<std::array<int, 4>> found;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        XWindowAttributes attributes;
        if (std::string(reinterpret_cast<char*>(data), items) == title &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found =
              std::array<int, 4>{attributes.x, attributes.y, attributes.width, attributes.height};
          // A window that draws its own decorations keeps invisible borders
          // around what is seen (left, right, top, bottom).
          const long* extents = framesOf(display, children[i]);
          if (extents != nullptr) {
            found =
                std::array<int, 4>{attributes.x + static_cast<int>(extents[0]),
                                   attributes.y + static_cast<int>(extents[2]),
                                   attributes.width - static_cast<int>(extents[0] + extents[1]),
                                   attributes.height - static_cast<int>(extents[2] + extents[3])};
            XFree(const_cast<long*>(extents));
          }
        }
        // Only a window of that size, when one is asked for.
        if (found && size && ((*found)[2] != (*size)[0] || (*found)[3] != (*size)[1]))
          found.reset();
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

inline std::optional<std::array<int, 4>> screenWindowTitled(const std::string& title) {
  return screenWindowTitled(title, std::nullopt);
}

inline std::optional<std::array<int, 4>> waitForScreenWindow(const std::string& title,
                                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto found = screenWindowTitled(title)) return found;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The widest shown top-level window titled "Zunka" (the main window; the
// reminder shares the title): x, y, width, height on the screen, its
// invisible borders included: where the program's pictures of the window
// (WriteSnapshot) and its widget coordinates start. None while it is not
// shown.
inline std::optional<std::array<int, 4>> mainWindowFrame() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<std::array<int, 4>> found;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format,
                             &items, &after, &data) != Success ||
          data == nullptr)
        continue;
      XWindowAttributes attributes;
      if (std::string(reinterpret_cast<char*>(data), items) == "Zunka" &&
          XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable && attributes.width > 400 &&
          (!found || attributes.width > (*found)[2]))
        found = std::array<int, 4>{attributes.x, attributes.y, attributes.width, attributes.height};
      XFree(data);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// The screen position of the main window's own top left corner (see above).
inline std::optional<std::array<int, 2>> mainWindowCorner() {
  const auto frame = mainWindowFrame();
  if (!frame) return std::nullopt;
  return std::array<int, 2>{(*frame)[0], (*frame)[1]};
}

// The ink of a picture of the main window (writeDrawnSnapshot) where the
// shell page's first element matching `selector` lies: what a person sees
// of it. -1 when the element, the window or the picture cannot be found.
inline int shellInkPixels(App& app, const fs::path& shot, const std::string& selector) {
  auto reply = app.call("ShellBox", g_variant_new("(s)", selector.c_str()), "(s)");
  const gchar* text = nullptr;
  if (reply) g_variant_get(reply.get(), "(&s)", &text);
  const json box = json::parse(text ? text : "null", nullptr, false);
  const json origin = app.report().value_or(json())["shellOrigin"];
  const auto corner = mainWindowCorner();
  if (!box.is_object() || !origin.is_array() || !corner) return -1;
  return inkPixels(
      shot, origin[0].get<int>() - (*corner)[0] + static_cast<int>(box["x"].get<double>()),
      origin[1].get<int>() - (*corner)[1] + static_cast<int>(box["y"].get<double>()),
      static_cast<int>(box["width"].get<double>()), static_cast<int>(box["height"].get<double>()));
}

// How many pixels of a window picture, in the given share of its width and
// height, are within a little of the colour 0xRRGGBB; -1 when the picture
// cannot be read.
inline int pixelsNear(const fs::path& png, double left, double top, double right, double bottom,
                      std::uint32_t colour) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return -1;
  }
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int wanted[] = {static_cast<int>(colour >> 16 & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                        static_cast<int>(colour & 0xFF)};
  int count = 0;
  for (int y = static_cast<int>(top * height); y < static_cast<int>(bottom * height); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = static_cast<int>(left * width); x < static_cast<int>(right * width); ++x) {
      const std::uint32_t pixel = row[x];
      const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
      if (std::abs(red - wanted[0]) < 24 && std::abs(green - wanted[1]) < 24 &&
          std::abs(blue - wanted[2]) < 24)
        ++count;
    }
  }
  cairo_surface_destroy(image);
  return count;
}

}  // namespace norvale::desktop
