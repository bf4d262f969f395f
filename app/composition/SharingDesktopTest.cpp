#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "service-double/AllRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SharingRoutes.h"

// The real program sharing a note: the note screen's 共有 opens the sharing
// sheet, whose GTK controls are driven by real input through the X server
// (the program's testing control finds them on the session bus). The double
// runs on a thread of the test, so its stores can be read.

namespace norvale {
namespace sharing_desktop_test {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kUser[] = "00000000-0000-4000-8000-00000000a001";
constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kAccessToken[] = "fixture-access-7f3c9d1e";
constexpr char kRefreshToken[] = "fixture-refresh-52ab86c4";
constexpr char kHanako[] = "00000000-0000-4000-8000-0000000d0001";
constexpr auto kStartTimeout = 120s;
constexpr auto kStepTimeout = 60s;
constexpr std::uintmax_t kDrawnWindowBytes = 20000;

fs::path outputDir() {
  return NORVALE_COMPOSITION_TEST_OUTPUT_DIR;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program as a child process with the testing control, its output in
// a file; killed if it outlives the test.
class SharingApp {
 public:
  SharingApp(const std::string& url, const std::string& name,
             std::map<std::string, std::string> extra = {})
      : output_(outputDir() / (name + "-app.out")) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string::npos)
        environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const char* name : {"NORVALE_LAUNCH_MODE", "NORVALE_UI_PROFILE", "NORVALE_WORKSPACE_MODE",
                             "NORVALE_TESTING_TLS_CA_FILE"})
      environment.erase(name);
    const std::map<std::string, std::string> launch = {
        {"NORVALE_SESSION_MODE", "fixture"},
        {"NORVALE_API_URL", url},
        {"NORVALE_USER_ID", kUser},
        {"NORVALE_WORKSPACE_ID", kWorkspace},
        {"NORVALE_ACCESS_TOKEN", kAccessToken},
        {"NORVALE_REFRESH_TOKEN", kRefreshToken},
        {"NORVALE_CREDENTIAL_STORAGE", "memory"},
        {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
        {"GDK_BACKEND", "x11"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"ASAN_OPTIONS", "detect_leaks=0"},
        {"G_MESSAGES_DEBUG", "norvale-app norvale-shell norvale-note"}};
    for (const auto& [name, value] : launch) environment[name] = value;
    for (const auto& [name, value] : extra) environment[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = NORVALE_APP_FOR_TESTING;
    char* argv[] = {program.data(), nullptr};
    const int fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(fd, 1);
      dup2(fd, 2);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(fd);
    GErrorPtr error;
    bus_ = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  }
  ~SharingApp() {
    if (!exited_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  const fs::path& output() const { return output_; }

  std::optional<int> terminate() {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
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
    auto reply = call(method, g_variant_new("(s)", argument.c_str()), "(b)");
    if (!reply) return false;
    gboolean value = FALSE;
    g_variant_get(reply.get(), "(b)", &value);
    return value == TRUE;
  }

  // Polls until `done` holds.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kStepTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(150ms);
    }
    ADD_FAILURE() << "the program never got there\n" << readFile(output_).substr(0, 4000);
    return false;
  }
  bool reportSays(const std::function<bool(const json&)>& done,
                  std::chrono::milliseconds timeout = kStepTimeout) {
    return until(
        [&] {
          const std::optional<json> now = report();
          return now && done(*now);
        },
        timeout);
  }
  // Clicks the control showing `text` once it is there and enabled.
  bool click(const std::string& text) {
    return until([&] { return ask("ClickWidget", text); });
  }
  // Real keys typed into the sheet's entry that shows `placeholder`; true
  // once the entry holds `text`.
  bool typeInto(const std::string& placeholder, const std::string& text) {
    auto reply = call("TypeInto", g_variant_new("(ss)", placeholder.c_str(), text.c_str()), "(b)");
    if (!reply) return false;
    gboolean value = FALSE;
    g_variant_get(reply.get(), "(b)", &value);
    return value == TRUE;
  }
  // Whether the shell page drew an element matching `selector` (within 20 s).
  bool pageShows(const std::string& selector) {
    auto reply = call("ShellWaitFor", g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return false;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    const json drawn = json::parse(text ? text : "", nullptr, false);
    return drawn.is_object() && drawn.value("found", false);
  }
  bool shows(const std::string& text) {
    return until([&] { return ask("ShowsText", text); });
  }
  // Where the widget showing `text` is on the screen: {x, y, width, height}.
  std::optional<json> box(const std::string& text) {
    auto reply = call("WidgetBox", g_variant_new("(s)", text.c_str()), "(s)");
    if (!reply) return std::nullopt;
    const gchar* value = nullptr;
    g_variant_get(reply.get(), "(&s)", &value);
    json parsed = json::parse(value ? value : "", nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  }

  bool writeDrawnSnapshot(const fs::path& path) {
    return until([&] {
      std::error_code error;
      return ask("WriteSnapshot", path.string()) && fs::file_size(path, error) > kDrawnWindowBytes;
    });
  }

 private:
  GVariantPtr call(const char* method, GVariant* parameters, const char* replyType) {
    if (!bus_) return {};
    GErrorPtr error;
    return GVariantPtr::adopt(g_dbus_connection_call_sync(
        bus_.get(), "jp.quorel.foundation", "/jp/quorel/foundation/Testing",
        "jp.quorel.foundation.Testing", method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, error.out()));
  }

  fs::path output_;
  pid_t pid_ = -1;
  bool exited_ = false;
  GObjectPtr<GDBusConnection> bus_;
};

std::vector<servicedouble::RecordedRequest> requestsFor(const servicedouble::ServiceDouble& service,
                                                        const std::string& method,
                                                        const std::string& path) {
  std::vector<servicedouble::RecordedRequest> found;
  for (const auto& request : service.requests())
    if (request.method == method && request.path == path) found.push_back(request);
  return found;
}

// How well the text in a rectangle of the screen stands out: the greatest
// contrast ratio (as WCAG reckons it) between one of its pixels and the
// rectangle's most common colour, its background.
double textContrast(const json& box) {
  const auto shot = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(
      gdk_get_default_root_window(), box["x"].get<int>(), box["y"].get<int>(),
      box["width"].get<int>(), box["height"].get<int>()));
  if (!shot) return 0;
  const int channels = gdk_pixbuf_get_n_channels(shot.get());
  const int stride = gdk_pixbuf_get_rowstride(shot.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(shot.get());
  const auto luminance = [](std::uint32_t rgb) {
    const auto linear = [](double c) {
      c /= 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) +
           0.0722 * linear(rgb & 0xFF);
  };
  std::map<std::uint32_t, int> counts;
  for (int y = 0; y < gdk_pixbuf_get_height(shot.get()); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(shot.get()); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      ++counts[(std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]];
    }
  if (counts.empty()) return 0;
  const auto background = std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                            return a.second < b.second;
                          })->first;
  const double back = luminance(background);
  double best = 1;
  for (const auto& [rgb, count] : counts) {
    const double each = luminance(rgb);
    best = std::max(best, (std::max(each, back) + 0.05) / (std::min(each, back) + 0.05));
  }
  return best;
}

// What the test process reads from the desktop's clipboard (the program
// owns it and answers while this waits).
std::string clipboardText() {
  const GCharPtr text =
      GCharPtr::adopt(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
  return text ? text.get() : "";
}

TEST(SharingDesktopTest, FixtureModeSharesANoteWithAPersonAndByItsLink) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  fs::create_directories(outputDir());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  identity.accessToken = kAccessToken;
  identity.refreshToken = kRefreshToken;
  servicedouble::seedFixture(*stores.accounts, *stores.access, *stores.meetings, identity);
  servicedouble::seedFixtureSharing(*stores.sharing);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  // The seed's link is on the workspace; the test starts from a private one.
  stores.sharing->setLink(meeting, "PRIVATE");

  SharingApp app(double_.baseURL(), "sharing");
  ASSERT_TRUE(
      app.reportSays([](const json& r) { return r.value("revealed", false); }, kStartTimeout));
  ASSERT_TRUE(app.until([&] { return app.ask("OpenNote", meeting); }));
  ASSERT_TRUE(app.reportSays([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  ASSERT_TRUE(app.until(
      [&] { return app.ask("Click", ".note-page[data-active=true] button[data-action=SHARE]"); }));

  // The sheet lists the note's two direct shares and the link's state.
  ASSERT_TRUE(app.shows("ノートを共有"));
  ASSERT_TRUE(app.shows("相手を選んで権限を確認できます。"));
  EXPECT_TRUE(app.shows("リンクによる共有は無効です。"));
  EXPECT_EQ(requestsFor(double_.service(), "GET", "/v1/meetings/" + meeting + "/grants").size(),
            1u);
  const fs::path opened = outputDir() / "sharing-sheet.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(opened));
  std::cout << "sharing sheet: " << opened.string() << std::endl;

  // Typed into the search field by real keys: one query for the whole word.
  ASSERT_TRUE(app.typeInto("名前で検索（2文字以上）", "sato"));
  ASSERT_TRUE(app.shows("検索結果"));
  ASSERT_TRUE(app.click("000d0001 \u00B7 佐藤 花子"));
  ASSERT_TRUE(app.shows("この相手に許可する操作を選んでください。"));
  // The sheet fits the window: the person's controls, 共有を解除 and 保存
  // are all on screen without scrolling.
  for (const char* shown : {"音声をダウンロード", "共有を解除", "保存"})
    EXPECT_TRUE(app.ask("WholeInView", shown)) << shown;
  // The selected row's 未共有 reads against the selection's colour.
  std::this_thread::sleep_for(300ms);
  const std::optional<json> detail = app.box("未共有");
  ASSERT_TRUE(detail);
  const double contrast = textContrast(*detail);
  EXPECT_GE(contrast, 3.0) << "未共有 in the selected row: " << contrast << ":1";
  const fs::path chosen = outputDir() / "sharing-chosen.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(chosen));
  std::cout << "sharing, a person chosen: " << chosen.string() << std::endl;
  ASSERT_TRUE(app.click("ノートの共有権限"));
  ASSERT_TRUE(app.click("共同編集"));
  // The pop-up's menu goes before the next click, which it would take.
  ASSERT_TRUE(app.until([&] { return !app.ask("ShowsText", "共同編集"); }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app.click("文字起こしを閲覧"));
  std::this_thread::sleep_for(300ms);
  // One real click at 保存 where it is, with nothing to scroll first.
  ASSERT_TRUE(app.ask("ClickWidget", "保存"));
  ASSERT_TRUE(app.shows("共有設定を保存しました。"));

  const auto puts = requestsFor(double_.service(), "PUT", "/v1/grants");
  ASSERT_EQ(puts.size(), 1u);
  const json body = json::parse(puts[0].body, nullptr, false);
  EXPECT_EQ(body["principal"]["id"], kHanako) << puts[0].body;
  EXPECT_EQ(body["role"], "COLLABORATOR") << puts[0].body;
  EXPECT_EQ(body["capabilities"]["transcript_read"], true) << puts[0].body;
  EXPECT_EQ(body["capabilities"]["edit_note"], true) << puts[0].body;
  EXPECT_EQ(body["expected_version"], 0) << puts[0].body;
  const std::optional<std::string> key = puts[0].header("Idempotency-Key");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, crypto::UUID::parse(*key)->uppercaseString());
  const std::optional<json> grant = stores.sharing->grant(meeting, kHanako);
  ASSERT_TRUE(grant);
  EXPECT_EQ((*grant)["role"], "COLLABORATOR");
  std::set<std::string> queries;
  for (const auto& request : requestsFor(double_.service(), "POST", "/v1/share-targets/query"))
    queries.insert(json::parse(request.body, nullptr, false).value("query", "?"));
  EXPECT_EQ(queries, (std::set<std::string>{"", "sato"}));
  const fs::path saved = outputDir() / "sharing-saved.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(saved));
  std::cout << "sharing saved: " << saved.string() << std::endl;

  // The link for the workspace, then copied.
  ASSERT_TRUE(app.click("リンクの共有範囲"));
  ASSERT_TRUE(app.click("ワークスペース内"));
  ASSERT_TRUE(app.until([&] { return !app.ask("ShowsText", "ワークスペース内"); }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app.click("共有範囲を変更"));
  ASSERT_TRUE(app.shows("現在の設定でリンクを共有できます。"));
  const std::optional<json> link = stores.sharing->publicLink(meeting);
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["audience"], "WORKSPACE");
  ASSERT_TRUE(app.click("リンクをコピー"));
  ASSERT_TRUE(app.shows("リンクをコピーしました。"));
  const std::string copied = clipboardText();
  EXPECT_TRUE(copied.starts_with(double_.baseURL() + "/share#token=")) << copied;
  EXPECT_EQ(copied.size(), double_.baseURL().size() + 13 + 43) << copied;
  // The link the button copied is shown in the sheet.
  EXPECT_TRUE(app.ask("ShowsText", copied)) << copied;
  EXPECT_TRUE(app.ask("WholeInView", copied)) << copied;
  const fs::path linked = outputDir() / "sharing-link.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(linked));
  std::cout << "sharing link: " << linked.string() << std::endl;

  // 閉じる ends the sheet.
  ASSERT_TRUE(app.click("閉じる"));
  EXPECT_TRUE(app.until([&] { return !app.ask("ShowsText", "ノートを共有"); }));
  EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

// The settings screen's meeting offer block: a kind of application turned
// off, then offers altogether; both reach the stored preferences.
TEST(SharingDesktopTest, FixtureModeSettingsTurnMeetingOffersOffPerApplication) {
  fs::create_directories(outputDir());
  files::TemporaryDirectoryForTesting home;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  identity.accessToken = kAccessToken;
  identity.refreshToken = kRefreshToken;
  servicedouble::seedFixture(*stores.accounts, *stores.access, *stores.meetings, identity);
  SharingApp app(double_.baseURL(), "meeting-offer-settings",
                 {{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                  {"XDG_DATA_HOME", (home.path() / "data").string()}});
  ASSERT_TRUE(
      app.reportSays([](const json& r) { return r.value("revealed", false); }, kStartTimeout));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  const auto offers = [](const json& r) {
    return r["projected"]["settings"]["meetingActivityNotifications"];
  };
  ASSERT_TRUE(app.reportSays([&](const json& r) {
    return r["projected"]["screen"] == "SETTINGS" && offers(r)["available"] == true &&
           offers(r)["enabled"] == true;
  }));
  // The block sits at the page's end: a click on its heading brings it
  // into view (the page scrolls smoothly), then the switch is clicked.
  ASSERT_TRUE(
      app.until([&] { return app.ask("Click", ".settings-page [data-id=meetingActivity] h2"); }));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(
      app.until([&] { return app.ask("Click", ".settings-page [data-id=meetingActivity-ZOOM]"); }));
  ASSERT_TRUE(app.reportSays(
      [&](const json& r) { return offers(r)["disabledKinds"] == json::array({"ZOOM"}); }));
  // The page drew the stored choice before the next switch is used.
  ASSERT_TRUE(app.pageShows(".settings-page [data-id=meetingActivity-ZOOM]:not(:checked)"));
  ASSERT_TRUE(app.until(
      [&] { return app.ask("Click", ".settings-page [data-id=meetingActivityEnabled]"); }));
  ASSERT_TRUE(app.reportSays([&](const json& r) { return offers(r)["enabled"] == false; }));
  const fs::path shot = outputDir() / "settings-meeting-offers.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "meeting offer settings: " << shot.string() << std::endl;
  const json stored =
      json::parse(readFile(home.path() / "config" / "jp.quorel.foundation" / "preferences.json"),
                  nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["QuorelMeetingActivityNotificationsV1"],
            (json{{"schema_version", 1}, {"enabled", false}, {"disabled_kinds", {"ZOOM"}}}))
      << stored.dump();
  EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

}  // namespace sharing_desktop_test
}  // namespace norvale
