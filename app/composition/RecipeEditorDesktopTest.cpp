#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/libsecret/SecretServiceGenericPasswordStore.h"
#include "platform/preferences/JSONFileUserDefaults.h"
#include "service-double/AllRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/RecipeRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"

// The recipe editor in the real program: a local-mode launch of the build
// installed where a developer checkout keeps it (below the private HOME's
// download folder), signed in from the keyring, against the service double
// on the local service's port. Driven through the program's testing
// control on the session bus; clicks reach the pages through the X server
// and Japanese text through the test input method. Run inside
// scripts/desktop-session.

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kUser[] = "00000000-0000-4000-8000-00000000a001";
constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kAccessToken[] = "fixture-access-7f3c9d1e";
constexpr char kRefreshToken[] = "fixture-refresh-52ab86c4";
constexpr std::uint16_t kLocalPort = 4317;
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

bool portIsFree(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connections of an earlier run waiting out their close do not count.
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The program as a child process with its own environment, its output in a
// file; killed when the test ends without it having ended.
class Program {
 public:
  Program(const fs::path& executable, std::map<std::string, std::string> overrides,
          const fs::path& output)
      : output_(output) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string text(*entry);
      auto equals = text.find('=');
      if (equals != std::string::npos)
        environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const char* name :
         {"NORVALE_SESSION_MODE", "NORVALE_USER_ID", "NORVALE_ACCESS_TOKEN",
          "NORVALE_REFRESH_TOKEN", "NORVALE_CREDENTIAL_STORAGE", "NORVALE_UI_PROFILE",
          "NORVALE_WORKSPACE_MODE", "NORVALE_TESTING_TLS_CA_FILE"})
      environment.erase(name);
    overrides["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    overrides["GDK_BACKEND"] = "x11";
    overrides["LIBGL_ALWAYS_SOFTWARE"] = "1";
    overrides["ASAN_OPTIONS"] = "detect_leaks=0";
    overrides["G_MESSAGES_DEBUG"] = "norvale-app norvale-shell norvale-lifecycle";
    for (auto& [name, value] : overrides) environment[name] = value;
    std::vector<std::string> envText;
    for (auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
  ~Program() {
    if (!exited_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  const fs::path& output() const { return output_; }
  void signal(int number) { kill(pid_, number); }
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  GVariantPtr call(const char* method, GVariant* parameters, const char* replyType) {
    if (!bus_) return {};
    GErrorPtr error;
    return GVariantPtr::adopt(g_dbus_connection_call_sync(
        bus_.get(), "jp.quorel.foundation", "/jp/quorel/foundation/Testing",
        "jp.quorel.foundation.Testing", method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, error.out()));
  }
  std::optional<bool> answer(const char* method, GVariant* parameters) {
    auto reply = call(method, parameters, "(b)");
    if (!reply) return std::nullopt;
    gboolean value = FALSE;
    g_variant_get(reply.get(), "(b)", &value);
    return value == TRUE;
  }
  bool ask(const char* method, const std::string& argument) {
    return answer(method, g_variant_new("(s)", argument.c_str())).value_or(false);
  }
  json text(const char* method, const std::string& selector) {
    auto reply = call(method, g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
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
  std::optional<json> waitFor(const std::function<bool(const json&)>& done,
                              std::chrono::milliseconds timeout = kStepTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<json> last;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto now = report()) {
        last = now;
        if (done(*now)) return last;
      }
      if (waitExit(0ms)) break;
      std::this_thread::sleep_for(150ms);
    }
    const json projected = last ? last->value("projected", json()) : json();
    ADD_FAILURE() << "the program never got there; screen "
                  << (projected.is_object() ? projected.value("screen", json()).dump() : "?")
                  << ", status "
                  << (projected.is_object() ? projected.value("status", json()).dump() : "?")
                  << ", recipes "
                  << (projected.is_object()
                          ? projected.value("recipeState", json()).dump().substr(0, 1200)
                          : "?")
                  << ", sheet " << (last ? last->value("sheetTitle", json()).dump() : "?")
                  << ", projected " << projected.dump().substr(0, 1500) << "\n"
                  << readFile(output_).substr(0, 4000);
    return std::nullopt;
  }
  bool shellShows(const std::string& selector) {
    json drawn = text("ShellWaitFor", selector);
    return drawn.is_object() && drawn.value("found", false);
  }
  // Clicks the editor page's element once it is there and takes clicks.
  bool editorClick(const std::string& selector) {
    return waitFor([&](const json&) { return ask("RecipeEditorClick", selector); }).has_value();
  }
  // Clicks a field of the editor page and waits until the page gave it the
  // focus: the click travels through the X server, the composition does not.
  bool editorFocus(const std::string& selector) {
    if (!editorClick(selector)) return false;
    auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!text("RecipeEditorText", selector + ":focus").is_null()) return true;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << selector << " never took the focus";
    return false;
  }
  bool editorCompose(const std::string& preedit, const std::string& commit) {
    return answer("RecipeEditorCompose", g_variant_new("(ss)", preedit.c_str(), commit.c_str()))
        .value_or(false);
  }
  // Waits until the editor page's element reads `expected`.
  bool editorReads(const std::string& selector, const json& expected) {
    auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = text("RecipeEditorText", selector);
      if (last == expected) return true;
      std::this_thread::sleep_for(150ms);
    }
    ADD_FAILURE() << selector << " read " << last.dump() << ", not " << expected.dump();
    return false;
  }
  bool snapshot(const fs::path& path) {
    auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      if (ask("WriteSnapshot", path.string()) && fs::file_size(path, error) > kDrawnWindowBytes)
        return true;
      std::this_thread::sleep_for(250ms);
    }
    ADD_FAILURE() << "the window never showed the page: " << path.string();
    return false;
  }

 private:
  fs::path output_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  GObjectPtr<GDBusConnection> bus_;
};

// The build put where a developer checkout's installation lives: a hard
// link when the folders share a file system (the program's own path is then
// this one), else a copy.
fs::path installBuild(const fs::path& home) {
  const fs::path bin = home / "Downloads" / "norvale-jp" / "work" / "installed" / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "norvale-jp";
  std::error_code error;
  fs::create_hard_link(NORVALE_APP_FOR_TESTING, program, error);
  if (error) fs::copy_file(NORVALE_APP_FOR_TESTING, program);
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  return program;
}

const json& recipes(const json& report) {
  return report["projected"]["recipeState"];
}

// The double on the local service's port with the fixture's user, and a
// private HOME where the build is installed and (unless `signedIn` is
// false) the user signed in before.
struct InstalledRun {
  explicit InstalledRun(bool signedIn = true)
      : double_(kLocalPort), stores(servicedouble::installAllRoutes(double_.service())) {
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    identity.accessToken = kAccessToken;
    identity.refreshToken = kRefreshToken;
    servicedouble::seedFixture(*stores.accounts, *stores.access, *stores.meetings, identity);
    program = installBuild(home.path());
    if (!signedIn) return;
    // Signed in before: the user of this origin in the preferences, the
    // refresh token in the keyring.
    JSONFileUserDefaults defaults(home.path() / "config" / "jp.quorel.foundation" /
                                  "preferences.json");
    EXPECT_TRUE(StoredProductionAccount::write(defaults, origin, kUser));
    // The first-run guide was gone through on this machine before.
    EXPECT_TRUE(MeetingGuideProgress::markCompleted(defaults, origin + "|" + kUser));
    KeychainRefreshVault(std::make_shared<SecretServiceGenericPasswordStore>(), origin, kUser,
                         APIClient::productionRefreshService)
        .write(kRefreshToken);
  }
  std::unique_ptr<Program> start(const char* output) {
    return std::make_unique<Program>(
        program,
        std::map<std::string, std::string>{{"NORVALE_LAUNCH_MODE", "LOCAL"},
                                           {"NORVALE_API_URL", origin},
                                           {"NORVALE_WORKSPACE_ID", kWorkspace},
                                           {"HOME", home.path().string()},
                                           {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                                           {"XDG_CACHE_HOME", (home.path() / "cache").string()}},
        outputDir() / output);
  }

  const std::string origin = "http://127.0.0.1:" + std::to_string(kLocalPort);
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores;
  files::TemporaryDirectoryForTesting home;
  fs::path program;
};

// Until the program shows the note list, signed in, then (when given) the
// note of `meeting`, then the recipes screen with its list.
std::optional<json> openRecipesScreen(Program& app,
                                      const std::optional<std::string>& meeting = std::nullopt) {
  if (!app.waitFor(
          [](const json& r) {
            return r.value("revealed", false) && r["projected"].is_object() &&
                   r["projected"]["screen"] == "LIST" &&
                   r["projected"]["startup"]["phase"] == "READY";
          },
          kStartTimeout))
    return std::nullopt;
  if (meeting) {
    if (!app.waitFor([&](const json&) { return app.ask("OpenNote", *meeting); }) ||
        !app.waitFor([&](const json& r) {
          // Shown and settled, as a person would see it before the click.
          return r["projected"]["screen"] == "NOTE" && r["noteMeetingID"] == *meeting &&
                 r["noteEditorStage"] == "APPLIED";
        }))
      return std::nullopt;
  }
  // The note's own band when a note is shown (the list stays drawn behind).
  const std::string opener =
      meeting ? ".note-pills [data-action=OPEN_RECIPES]" : ".list-panel [data-action=OPEN_RECIPES]";
  // Clicked once, as soon as it is drawn.
  if (!app.waitFor([&](const json&) { return app.ask("Click", opener); })) return std::nullopt;
  if (!app.waitFor([](const json& r) { return r["projected"]["screen"] == "RECIPES"; }))
    return std::nullopt;
  return app.waitFor([](const json& r) {
    const json& s = recipes(r);
    return s.is_object() && s["loading"] == false && !s["items"].empty() && s["canCreate"] == true;
  });
}

TEST(RecipeEditorDesktopTest, TheInstalledBuildCreatesARecipeResolvesAConflictAndGoesBack) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
  fs::create_directories(outputDir());
  ASSERT_TRUE(portIsFree(kLocalPort)) << "port " << kLocalPort << " is taken";
  InstalledRun run;
  const servicedouble::ServiceStores& stores = run.stores;
  std::unique_ptr<Program> started = run.start("recipe-editor-app.out");
  Program& app = *started;
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.snapshot(path));
    std::cout << "recipe editor: " << path.string() << std::endl;
  };
  const std::optional<json> listed = openRecipesScreen(app);
  ASSERT_TRUE(listed);
  // Editing is offered here: no unavailability sentence.
  EXPECT_NE(recipes(*listed)["status"], "この接続ではレシピ編集の端末保存を利用できません。");

  // 新規作成: the editor pane covers the screen, in Japanese.
  ASSERT_TRUE(app.ask("Click", "[data-action=NEW_RECIPE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["recipeEditor"].is_object() && r["recipeEditor"]["revealed"] == true;
  }));
  EXPECT_TRUE(app.editorReads(".editor-title", "新しいレシピ"));
  EXPECT_FALSE(app.ask("Click", "[data-action=CLOSE_RECIPES]"));  // the screen is inert
  ASSERT_TRUE(app.editorFocus("input[name=name]"));
  ASSERT_TRUE(app.editorCompose("ぎじろくのまとめ", "議事録のまとめ"));
  ASSERT_TRUE(app.editorFocus("textarea[name=prompt]"));
  ASSERT_TRUE(app.editorCompose("ようてんをみっつ", "要点を三つにまとめてください"));
  EXPECT_TRUE(app.editorReads("input[name=name]", "議事録のまとめ"));
  shot("recipe-editor-new.png");

  const int before = stores.recipes->creations();
  ASSERT_TRUE(app.editorClick("button.save"));
  ASSERT_TRUE(app.editorReads(".status", "保存しました。"));
  EXPECT_EQ(stores.recipes->creations(), before + 1);
  const std::vector<std::string> ids = stores.recipes->idsNamed("議事録のまとめ");
  ASSERT_EQ(ids.size(), 1u);
  const json saved = json::parse(stores.recipes->itemText(ids[0]));
  EXPECT_EQ(saved["contents"]["prompt"], "要点を三つにまとめてください");
  shot("recipe-editor-saved.png");

  // Another device changes it; the next save meets the conflict and the
  // user's version wins.
  ASSERT_TRUE(stores.recipes->changeDescription(ids[0], "別の端末での説明"));
  ASSERT_TRUE(app.editorFocus("textarea[name=description]"));
  ASSERT_TRUE(app.editorCompose("せつめい", "自分の説明"));
  ASSERT_TRUE(app.editorReads("textarea[name=description]", "自分の説明"));
  std::this_thread::sleep_for(500ms);  // the draft is committed after a pause
  ASSERT_TRUE(app.editorClick("button.save"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.text("RecipeEditorText", ".save-state") == json("他の場所で変更されています");
  }));
  shot("recipe-editor-conflict.png");
  ASSERT_TRUE(app.editorClick(".conflict-views [data-view=SERVER]"));
  ASSERT_TRUE(app.editorReads("textarea[name=description]", "別の端末での説明"));
  ASSERT_TRUE(app.editorClick(".resolve-merged"));
  ASSERT_TRUE(app.editorReads("textarea[name=description]", "自分の説明"));
  ASSERT_TRUE(app.editorClick("button.save"));
  ASSERT_TRUE(app.editorReads(".status", "保存しました。"));
  const json resolved = json::parse(stores.recipes->itemText(ids[0]));
  EXPECT_EQ(resolved["contents"]["description"], "自分の説明");
  EXPECT_EQ(resolved["version"], 3);

  // 閉じる: the list shows the new recipe under マイレシピ.
  ASSERT_TRUE(app.editorClick("button.close"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["recipeEditor"].is_null(); }));
  // The keyboard focus is back on the control that opened the editor.
  EXPECT_TRUE(app.waitFor(
      [&](const json&) {
        auto reply = app.call("ShellFocus", nullptr, "(s)");
        if (!reply) return false;
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        const json focus = json::parse(text ? text : "", nullptr, false);
        return focus.is_object() && focus["action"] == "NEW_RECIPE" && focus["hasFocus"] == true;
      },
      10s));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", ".recipe-tabs [data-view=MINE]"); }));
  ASSERT_TRUE(app.shellShows(".recipe-open[data-id=\"" + ids[0] + "\"]"));
  shot("recipe-editor-listed.png");

  // 戻る: back to the list the screen was entered from.
  ASSERT_TRUE(app.ask("Click", "[data-action=CLOSE_RECIPES]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return r["projected"]["screen"] == "LIST"; }));
  EXPECT_EQ(stores.recipes->creations(), before + 1);
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitExit(kStepTimeout), std::optional<int>(0));
}

// The idempotency keys of the creations the double received, in order.
std::vector<std::pair<std::string, std::string>> creationsSent(
    const servicedouble::ServiceDouble& service) {
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& request : service.requests()) {
    if (request.method != "POST" || request.path != "/v1/templates-recipes") continue;
    std::string key;
    for (const auto& [name, value] : request.headers)
      if (g_ascii_strcasecmp(name.c_str(), "Idempotency-Key") == 0) key = value;
    sent.push_back({key, request.body});
  }
  return sent;
}

TEST(RecipeEditorDesktopTest, ASaveCutShortByAKillIsSentAgainOnceWhenTheDraftIsOpenedAgain) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
  fs::create_directories(outputDir());
  ASSERT_TRUE(portIsFree(kLocalPort)) << "port " << kLocalPort << " is taken";
  InstalledRun run;
  const servicedouble::ServiceStores& stores = run.stores;
  const int before = stores.recipes->creations();
  {
    std::unique_ptr<Program> first = run.start("recipe-editor-killed.out");
    ASSERT_TRUE(openRecipesScreen(*first));
    ASSERT_TRUE(first->ask("Click", "[data-action=NEW_RECIPE]"));
    ASSERT_TRUE(first->waitFor([](const json& r) {
      return r["recipeEditor"].is_object() && r["recipeEditor"]["revealed"] == true;
    }));
    ASSERT_TRUE(first->editorFocus("input[name=name]"));
    ASSERT_TRUE(first->editorCompose("ていれいのまとめ", "定例のまとめ"));
    ASSERT_TRUE(first->editorFocus("textarea[name=prompt]"));
    ASSERT_TRUE(first->editorCompose("けってい", "決定事項を挙げてください"));
    ASSERT_TRUE(first->editorReads("textarea[name=prompt]", "決定事項を挙げてください"));
    // The creation is applied at once and its answer held back: the
    // program is killed while it waits.
    run.double_.service().script("POST", "/v1/templates-recipes",
                                 servicedouble::ScriptedReply::delayHandler(120s));
    ASSERT_TRUE(first->editorClick("button.save"));
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (stores.recipes->creations() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(stores.recipes->creations(), before + 1);
    first->signal(SIGKILL);
    EXPECT_EQ(first->waitExit(kStepTimeout), std::optional<int>(128 + SIGKILL));
  }
  ASSERT_EQ(creationsSent(run.double_.service()).size(), 1u);

  std::unique_ptr<Program> started = run.start("recipe-editor-recovered.out");
  Program& app = *started;
  // This time the screen is entered from a note, and 戻る goes back to it.
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  const std::optional<json> listed = openRecipesScreen(app, meeting);
  ASSERT_TRUE(listed);
  ASSERT_EQ(recipes(*listed)["draftInventory"].size(), 1u);
  // Nothing of the draft is told before its access is confirmed again.
  EXPECT_EQ(recipes(*listed)["draftInventory"][0]["state"], "UNVERIFIED");
  ASSERT_TRUE(app.shellShows(".recipe-draft-row [data-action=RECOVER_RECIPE_DRAFT]"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(app.snapshot(outputDir() / "recipe-editor-recover.png"));
  std::cout << "recipe editor: " << (outputDir() / "recipe-editor-recover.png").string()
            << std::endl;
  ASSERT_TRUE(app.ask("Click", ".recipe-draft-row [data-action=RECOVER_RECIPE_DRAFT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["recipeEditor"].is_object() && r["recipeEditor"]["revealed"] == true;
  }));
  ASSERT_TRUE(app.editorReads(".status", "保存しました。"));
  EXPECT_TRUE(app.editorReads("input[name=name]", "定例のまとめ"));
  // The same request again, byte for byte under its key, and still one
  // recipe at the double.
  const auto sent = creationsSent(run.double_.service());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].first.empty());
  EXPECT_EQ(sent[1].first, sent[0].first);
  EXPECT_EQ(sent[1].second, sent[0].second);
  EXPECT_EQ(stores.recipes->creations(), before + 1);
  EXPECT_EQ(stores.recipes->idsNamed("定例のまとめ").size(), 1u);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(app.snapshot(outputDir() / "recipe-editor-recovered.png"));
  std::cout << "recipe editor: " << (outputDir() / "recipe-editor-recovered.png").string()
            << std::endl;

  // 閉じる, then 戻る: back to the note the screen was entered from.
  ASSERT_TRUE(app.editorClick("button.close"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["recipeEditor"].is_null(); }));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=CLOSE_RECIPES]"); }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "NOTE" && r["noteMeetingID"] == meeting &&
           r["noteEditorStage"] == "APPLIED";
  }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(app.snapshot(outputDir() / "recipe-editor-back-to-note.png"));
  std::cout << "recipe editor: " << (outputDir() / "recipe-editor-back-to-note.png").string()
            << std::endl;
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitExit(kStepTimeout), std::optional<int>(0));
}

// The output of `command` run by the shell, and whether it succeeded.
std::pair<bool, std::string> runTool(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {false, output};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  return {pclose(pipe) == 0, output};
}

// scripts/run --local's way in: the developer checkout the sign-in tool
// names is the one the program looks for, and the login results it writes
// start the installed build's local-mode launch signed in, with recipe
// editing offered.
TEST(RecipeEditorDesktopTest, TheLocalSignInToolStartsTheInstalledBuildSignedIn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
  fs::create_directories(outputDir());
  ASSERT_TRUE(portIsFree(kLocalPort)) << "port " << kLocalPort << " is taken";
  InstalledRun run(false);
  const std::string environment = "HOME='" + run.home.path().string() + "' XDG_CONFIG_HOME='" +
                                  (run.home.path() / "config").string() + "' ";
  const std::string tool = NORVALE_LOCAL_SIGN_IN_FOR_TESTING;
  const auto [named, checkout] = runTool(environment + tool + " --checkout");
  ASSERT_TRUE(named);
  EXPECT_EQ(checkout, (run.home.path() / "Downloads" / "norvale-jp").string() + "\n");
  ASSERT_TRUE(
      runTool(environment + tool + " " + run.origin + " " + kUser + " " + kRefreshToken).first);
  std::unique_ptr<Program> started = run.start("recipe-editor-local-sign-in.out");
  Program& app = *started;
  const std::optional<json> listed = openRecipesScreen(app);
  ASSERT_TRUE(listed);
  EXPECT_EQ(recipes(*listed)["canCreate"], true);
  EXPECT_NE(recipes(*listed)["status"], "この接続ではレシピ編集の端末保存を利用できません。");
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitExit(kStepTimeout), std::optional<int>(0));
}

// A small file system mounted over `folder`, in a mount namespace of this
// test process's own (the program it starts next shares it; nothing of it
// reaches the machine's), so that the drafts folder can be filled up as a
// full disk would be. Not mounted where the test may not make a mount
// namespace (an unprivileged user, a container): error() says why.
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, std::size_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (unshare(CLONE_NEWNS) != 0) {
      error_ = std::string("unshare: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = std::string("making / private: ") + std::strerror(errno);
    } else if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Writes a filler file until the file system has no room left.
  bool fill() {
    const int fd =
        open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    bool full = false;
    while (!full) {
      const ssize_t written = write(fd, block.data(), block.size());
      full = written < 0 && errno == ENOSPC;
      if (written < 0 && !full) break;
    }
    close(fd);
    return full;
  }
  void free() {
    std::error_code error;
    fs::remove(folder_ / "filler", error);
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// Seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// With the drafts folder's disk full, an editor whose draft cannot be stored
// no longer traps the person: 閉じる and Ctrl+Q ask, saying the disk is full;
// 編集に戻る keeps the editor, 破棄して閉じる ends the program within
// seconds; after a termination signal, with nobody to answer the question,
// the program ends within ten seconds of the signal.
TEST(RecipeEditorDesktopTest, OnAFullDiskTheEditorAsksAndQuitAndASignalStillEndTheProgram) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
  fs::create_directories(outputDir());
  ASSERT_TRUE(portIsFree(kLocalPort)) << "port " << kLocalPort << " is taken";
  InstalledRun run;
  const fs::path drafts = run.home.path() / "Downloads" / "norvale-jp" / "RecipeDrafts";
  fs::create_directories(drafts);
  SmallDisk disk(drafts, 512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system for the drafts: " << disk.error();
  const auto shot = [](Program& app, const char* name) {
    std::this_thread::sleep_for(1s);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.snapshot(path));
    std::cout << "recipe editor: " << path.string() << std::endl;
  };
  const auto editorOpen = [](const json& r) {
    return r["recipeEditor"].is_object() && r["recipeEditor"]["revealed"] == true;
  };
  const auto alertUp = [](const json& r) { return r["alertsUp"] == 1; };
  const auto noAlert = [](const json& r) { return r["alertsUp"] == 0; };
  // A new recipe typed and stored, then the disk full and more typed.
  const auto typeOnAFullDisk = [&](Program& app, const std::string& name) {
    ASSERT_TRUE(openRecipesScreen(app));
    ASSERT_TRUE(app.ask("Click", "[data-action=NEW_RECIPE]"));
    ASSERT_TRUE(app.waitFor(editorOpen));
    ASSERT_TRUE(app.editorFocus("input[name=name]"));
    ASSERT_TRUE(app.editorCompose("なまえ", name));
    ASSERT_TRUE(app.editorFocus("textarea[name=prompt]"));
    ASSERT_TRUE(app.editorCompose("ようてん", "要点をまとめてください"));
    ASSERT_TRUE(app.editorReads(".save-state", "このPCに保存済み"));
    ASSERT_TRUE(disk.fill());
    ASSERT_TRUE(app.editorFocus("textarea[name=description]"));
    ASSERT_TRUE(app.editorCompose("せつめい", "保存できない説明"));
    // The badge says why at once; the status line keeps its sentence.
    ASSERT_TRUE(app.editorReads(".save-state", "保存できません（ディスクの空き不足）"));
    EXPECT_TRUE(app.editorReads(".status", "入力内容と保存状態を確認してください。"));
  };

  {
    std::unique_ptr<Program> started = run.start("recipe-editor-disk-full.out");
    Program& app = *started;
    ASSERT_NO_FATAL_FAILURE(typeOnAFullDisk(app, "いっぱいのディスク"));
    // 閉じる asks; back to the editor, which stays with what was typed.
    ASSERT_TRUE(app.editorClick("button.close"));
    ASSERT_TRUE(app.waitFor(alertUp));
    // It says why: the disk the drafts are kept on is full.
    EXPECT_TRUE(app.ask("ShowsText",
                        "ディスクの空き容量が足りません。このまま閉じると、保存できなかった変更は"
                        "失われます。最後にこのPCに保存した下書きは残ります。"));
    shot(app, "recipe-editor-disk-full-alert.png");
    ASSERT_TRUE(app.ask("ClickButton", "編集に戻る"));
    ASSERT_TRUE(app.waitFor(noAlert));
    EXPECT_TRUE(app.editorReads("textarea[name=description]", "保存できない説明"));
    ASSERT_TRUE(app.waitFor(editorOpen));
    // Ctrl+Q asks too; 破棄して閉じる ends the program.
    ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
    ASSERT_TRUE(app.waitFor(alertUp));
    ASSERT_TRUE(app.ask("ClickButton", "破棄して閉じる"));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(app.waitExit(10s), std::optional<int>(0)) << readFile(app.output()).substr(0, 4000);
    std::cout << "recipe editor: ended " << secondsSince(answered) << " s after 破棄して閉じる"
              << std::endl;
  }

  disk.free();
  {
    std::unique_ptr<Program> started = run.start("recipe-editor-disk-full-signal.out");
    Program& app = *started;
    ASSERT_NO_FATAL_FAILURE(typeOnAFullDisk(app, "シグナルで終了"));
    app.signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    // The question is up and nobody answers it: the program ends within
    // ten seconds of the signal all the same.
    ASSERT_TRUE(app.waitFor(alertUp, 7s));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        10s - (std::chrono::steady_clock::now() - signalled));
    EXPECT_EQ(app.waitExit(left), std::optional<int>(0)) << readFile(app.output()).substr(0, 4000);
    std::cout << "recipe editor: ended " << secondsSince(signalled) << " s after SIGTERM"
              << std::endl;
  }

  // 下書きを破棄 → 破棄 on the full disk: the discard cannot be recorded, and
  // each question says before its press that the draft as last stored
  // stays on this PC; closing so keeps it.
  disk.free();
  {
    std::unique_ptr<Program> started = run.start("recipe-editor-disk-full-discard.out");
    Program& app = *started;
    ASSERT_NO_FATAL_FAILURE(typeOnAFullDisk(app, "破棄できない下書き"));
    ASSERT_TRUE(app.editorClick("button.discard"));
    ASSERT_TRUE(app.editorReads(".confirm-ok", "破棄"));
    const json asked = app.text("RecipeEditorText", ".confirm-text");
    EXPECT_TRUE(asked.is_string() &&
                asked.get<std::string>().ends_with(
                    "破棄を記録できないときは、最後にこのPCに保存した下書きがこのPCに残ります。"))
        << asked.dump();
    ASSERT_TRUE(app.editorClick(".confirm-ok"));
    ASSERT_TRUE(app.waitFor(alertUp));
    EXPECT_TRUE(app.ask("ShowsText", "下書きを破棄できません"));
    EXPECT_TRUE(app.ask("ShowsText",
                        "ディスクの空き容量が足りません。破棄を記録できなかったため、閉じても最後に"
                        "このPCに保存した下書きはこのPCに残ります。"));
    shot(app, "recipe-editor-disk-full-discard.png");
    ASSERT_TRUE(app.ask("ClickButton", "下書きを残して閉じる"));
    ASSERT_TRUE(app.waitFor(noAlert));
    ASSERT_TRUE(app.waitFor([](const json& r) {
      return !r["recipeEditor"].is_object() || r["recipeEditor"]["revealed"] != true;
    }));
    EXPECT_TRUE(app.waitFor([](const json& r) {
      return recipes(r)["status"] ==
             "編集画面を閉じました。保存できなかった変更は破棄し、最後にこのPCに保存した下書きを"
             "残しています。";
    }));
    shot(app, "recipe-editor-disk-full-discard-after.png");
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(kStepTimeout), std::optional<int>(0));
  }
}

}  // namespace
}  // namespace norvale
