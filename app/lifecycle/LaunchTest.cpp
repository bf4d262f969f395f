/*
 * Checks what happens around launch: reading the environment into settings, choosing the window
 * profile, scrubbing tokens from an environment block, and building and enabling the main menu.
 * Most tests are tables whose cases carry a name or value that is printed on failure. The scrubber
 * is tested on a private block, whose raw bytes can be inspected afterwards, and once on the real
 * process environment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/lifecycle/EnvironmentScrubber.h"
#include "app/lifecycle/LaunchInputs.h"
#include "app/lifecycle/MainMenuModel.h"
#include "app/lifecycle/MenuValidation.h"

namespace norvale {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// Each case lists only the variables it sets and checks the fields that matter to it; the first
// sets none and so pins down every default.
TEST(LaunchInputs, EnvironmentTable) {
  const std::string user = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct Case {
    const char* name;
    Variables variables;
    std::function<void(const LaunchInputs&)> check;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"nothing set",
            {},
            [](const LaunchInputs& in) {
              EXPECT_EQ(in.workspace, "");
              EXPECT_EQ(in.credentialStorage, "keychain");
              EXPECT_EQ(in.userID, "");
              EXPECT_EQ(in.accessToken, "");
              EXPECT_EQ(in.refreshToken, std::nullopt);
              EXPECT_FALSE(in.fixtureMode);
              EXPECT_EQ(in.apiURL, "http://127.0.0.1:4317");
              EXPECT_EQ(in.accessExpiresIn, 900);
              EXPECT_EQ(in.uiProfile, std::nullopt);
            }},
           {"fixture session",
            {{"NORVALE_SESSION_MODE", "fixture"},
             {"NORVALE_USER_ID", user},
             {"NORVALE_WORKSPACE_ID", "w"},
             {"NORVALE_CREDENTIAL_STORAGE", "memory"},
             {"NORVALE_ACCESS_TOKEN", "a"},
             {"NORVALE_REFRESH_TOKEN", ""},
             {"NORVALE_API_URL", "http://127.0.0.1:9000"},
             {"NORVALE_ACCESS_EXPIRES_IN", "60"},
             {"NORVALE_UI_PROFILE", "narrow-dark"}},
            [](const LaunchInputs& in) {
              EXPECT_TRUE(in.fixtureMode);
              // An upper-case user id is kept in lower case.
              EXPECT_EQ(in.userID, "0f8fad5b-d9cb-469f-a165-70867728950e");
              EXPECT_EQ(in.workspace, "w");
              EXPECT_EQ(in.credentialStorage, "memory");
              EXPECT_EQ(in.accessToken, "a");
              // The variable is set but empty, which must stay an empty string; the first case
              // expects nullopt for an absent one.
              EXPECT_EQ(in.refreshToken, "");
              EXPECT_EQ(in.apiURL, "http://127.0.0.1:9000");
              EXPECT_EQ(in.accessExpiresIn, 60);
              EXPECT_EQ(in.uiProfile, "narrow-dark");
            }},
           {"capital mode",
            {{"NORVALE_SESSION_MODE", "Fixture"}},
            [](const LaunchInputs& in) { EXPECT_FALSE(in.fixtureMode); }},
           {"trailing blank",
            {{"NORVALE_SESSION_MODE", "fixture "}},
            [](const LaunchInputs& in) { EXPECT_FALSE(in.fixtureMode); }},
           {"user id not a UUID",
            {{"NORVALE_USER_ID", "{0f8fad5b-d9cb-469f-a165-70867728950e}"}},
            [](const LaunchInputs& in) { EXPECT_EQ(in.userID, ""); }},
           {"bad lifetimes",
            {{"NORVALE_ACCESS_EXPIRES_IN", "15m"}},
            [](const LaunchInputs& in) { EXPECT_EQ(in.accessExpiresIn, 900); }},
           {"blank lifetime",
            {{"NORVALE_ACCESS_EXPIRES_IN", " 60"}},
            [](const LaunchInputs& in) { EXPECT_EQ(in.accessExpiresIn, 900); }},
           {"fractional lifetime",
            {{"NORVALE_ACCESS_EXPIRES_IN", "60.0"}},
            [](const LaunchInputs& in) { EXPECT_EQ(in.accessExpiresIn, 900); }},
           {"overflowing lifetime",
            {{"NORVALE_ACCESS_EXPIRES_IN", "99999999999999999999"}},
            [](const LaunchInputs& in) { EXPECT_EQ(in.accessExpiresIn, 900); }},
           {"signed lifetime",
            {{"NORVALE_ACCESS_EXPIRES_IN", "+120"}},
            [](const LaunchInputs& in) { EXPECT_EQ(in.accessExpiresIn, 120); }},
       }) {
    // The checks run inside lambdas that do not know their case, so the trace adds its name to any
    // failure.
    SCOPED_TRACE(c.name);
    // The variables come from the case's own map, so the cases neither change the process
    // environment nor affect one another.
    c.check(readLaunchInputs(launchEnvironmentFrom(c.variables)));
  }
}

// A profile that is not honoured has the size of a wide one, 1200 by 840, so the size alone cannot
// tell them apart; the known flag and the missing appearance do. "narrow-darker" and "Narrow-dark"
// show that the whole text must match, including its case.
TEST(LaunchInputs, UIProfileOnlyInFixtureModeAndOnlyForTheFourValues) {
  struct Case {
    std::optional<std::string> value;
    bool fixture;
    bool known;
    UISize size;
    std::optional<Appearance> appearance;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"narrow-dark", true, true, {960, 640}, Appearance::dark},
           {"narrow-light", true, true, {960, 640}, Appearance::light},
           {"wide-dark", true, true, {1200, 840}, Appearance::dark},
           {"narrow-dark", false, false, {1200, 840}, std::nullopt},
           {"narrow-darker", true, false, {1200, 840}, std::nullopt},
           {"Narrow-dark", true, false, {1200, 840}, std::nullopt},
           {std::nullopt, true, false, {1200, 840}, std::nullopt},
       }) {
    const UIProfile profile = parseUIProfile(c.value, c.fixture);
    EXPECT_EQ(profile.known, c.known) << c.value.value_or("none");
    EXPECT_EQ(profile.size(), c.size) << c.value.value_or("none");
    EXPECT_EQ(profile.appearanceOverride(), c.appearance) << c.value.value_or("none");
  }
}

// An environment block laid out as the kernel hands it over: one buffer of
// NUL-terminated entries and an array of pointers into it.
class Block {
 public:
  // Collects all the bytes first and remembers only offsets, because the buffer may move each time
  // it grows and would leave earlier pointers dangling.
  explicit Block(std::vector<std::string> entries) {
    for (const std::string& entry : entries) {
      offsets_.push_back(buffer_.size());
      buffer_.insert(buffer_.end(), entry.begin(), entry.end());
      buffer_.push_back('\0');
    }
    // The buffer has its final size now, so the addresses taken here stay valid.
    for (std::size_t offset : offsets_) pointers_.push_back(buffer_.data() + offset);
    // The scrubber and entries() both stop at this null pointer, so it is needed even for an empty
    // block.
    pointers_.push_back(nullptr);
  }
  char** environment() { return pointers_.data(); }
  // Returns the whole buffer with its NUL bytes, including entries that are no longer in the
  // pointer array. Without that a test could not tell a wiped entry from one merely unlinked.
  std::string bytes() const { return std::string(buffer_.begin(), buffer_.end()); }
  // Follows the pointers up to the null, which is the view a reader of the environment has after
  // scrubbing.
  std::vector<std::string> entries() const {
    std::vector<std::string> result;
    for (char* const* p = pointers_.data(); *p != nullptr; ++p) result.emplace_back(*p);
    return result;
  }

 private:
  std::vector<char> buffer_;
  std::vector<std::size_t> offsets_;
  // Points into buffer_, which must not grow after construction. The pointers of a copied Block
  // would still refer to the bytes of the source.
  std::vector<char*> pointers_;
};

// Seven entries go in and three are scrubbed, which leaves four in their old order. The repeated
// token, the longer name that starts like a token, and the entry without an equals sign are the
// edge cases.
TEST(EnvironmentScrubber, TokensAreCopiedThenWipedAndRemoved) {
  Block block({"HOME=/home/u", "NORVALE_ACCESS_TOKEN=secret-access", "PATH=/bin",
               "NORVALE_REFRESH_TOKEN=secret-refresh", "NORVALE_ACCESS_TOKEN=second-copy",
               "NORVALE_ACCESS_TOKEN_EXTRA=kept", "NOEQUALS"});
  // ABSENT matches no entry and must not appear in the result, not even with an empty value.
  const std::string_view names[] = {kAccessTokenVariable, kRefreshTokenVariable, "ABSENT"};
  const auto values = scrubEnvironment(block.environment(), names);
  // Of the two access tokens only the first value is returned; the byte check further down shows
  // that the second was wiped all the same.
  EXPECT_EQ(values,
            (std::map<std::string, std::string>{{"NORVALE_ACCESS_TOKEN", "secret-access"},
                                                {"NORVALE_REFRESH_TOKEN", "secret-refresh"}}));
  EXPECT_EQ(block.entries(),
            (std::vector<std::string>{"HOME=/home/u", "PATH=/bin",
                                      "NORVALE_ACCESS_TOKEN_EXTRA=kept", "NOEQUALS"}));
  const std::string bytes = block.bytes();
  // The access token's name is searched with its equals sign, since the bare name is also the
  // start of the kept NORVALE_ACCESS_TOKEN_EXTRA and would still be found.
  for (const char* gone : {"secret-access", "secret-refresh", "second-copy",
                           "NORVALE_REFRESH_TOKEN", "NORVALE_ACCESS_TOKEN="}) {
    EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(bytes.find("HOME=/home/u"), std::string::npos);
  // A null block is allowed and gives an empty map.
  EXPECT_TRUE(scrubEnvironment(nullptr, names).empty());
}

TEST(EnvironmentScrubber, TheProcessEnvironmentLosesTheVariable) {
  // setenv stores its own copy of the string, so the scrubber overwrites that copy and not the
  // literal. The test must end here if it fails, as at() below would throw for a missing name.
  ASSERT_EQ(::setenv("NORVALE_SCRUB_TEST", "value", 1), 0);
  const std::string_view names[] = {"NORVALE_SCRUB_TEST"};
  const auto values = scrubProcessEnvironment(names);
  EXPECT_EQ(values.at("NORVALE_SCRUB_TEST"), "value");
  // The entry is gone from the array getenv searches, so the variable reads as unset and not as
  // empty.
  EXPECT_EQ(::getenv("NORVALE_SCRUB_TEST"), nullptr);
}

// The result holds views. The callers compare them within the expression that creates the menu, so
// the items are still alive.
std::vector<std::string_view> titles(const std::vector<MainMenuItem>& items) {
  std::vector<std::string_view> result;
  for (const MainMenuItem& item : items) result.push_back(item.title);
  return result;
}

// With the first argument true, the second makes no difference and the menu has four items. With
// it false there are six, and the second argument adds the update item just before the last, which
// makes seven.
TEST(MainMenuModel, OrderPerMode) {
  using T = std::vector<std::string_view>;
  EXPECT_EQ(titles(mainMenuItems(true, false)),
            (T{"設定…", "録音を停止", "開発用接続情報…", "終了"}));
  EXPECT_EQ(titles(mainMenuItems(true, true)),
            (T{"設定…", "録音を停止", "開発用接続情報…", "終了"}));
  EXPECT_EQ(titles(mainMenuItems(false, true)),
            (T{"設定…", "録音を停止", "ログイン…", "ログアウト", "試用者の管理…",
               "アップデートを確認…", "終了"}));
  EXPECT_EQ(titles(mainMenuItems(false, false)),
            (T{"設定…", "録音を停止", "ログイン…", "ログアウト", "試用者の管理…", "終了"}));
  const auto items = mainMenuItems(false, false);
  EXPECT_EQ(items.front().accelerator, "<Primary>comma");
  // Index 2 is the login item only in this menu; with the first argument true, the development
  // item stands there.
  EXPECT_EQ(items[2].accelerator, "<Primary>l");
  EXPECT_EQ(items.back().accelerator, "<Primary>q");
  EXPECT_EQ(items[1].accelerator, std::nullopt);
  // Takes the seven-item menu and looks up each item's action string, which must lead back to the
  // command the item carries.
  for (const MainMenuItem& item : mainMenuItems(false, true)) {
    EXPECT_EQ(mainMenuCommand(item.action), item.command);
  }
  EXPECT_EQ(mainMenuCommand("unknown"), std::nullopt);
}

TEST(MenuValidation, Table) {
  using C = MainMenuCommand;
  using Phase = NativeStartupCoordinator::Phase;
  // The common starting point is a finished start-up with an active session; the other inputs keep
  // their defaults. Each case then shows the effect of the few fields it changes.
  const auto base = [] {
    MenuValidationInputs in;
    in.startup = Phase::ready;
    in.session = SessionState::active;
    return in;
  };
  struct Case {
    const char* name;
    MenuValidationInputs in;
    C command;
    bool enabled;
  };
  // Edits a fresh copy of the base, so no change reaches another case.
  const auto with = [&](auto edit) {
    MenuValidationInputs in = base();
    edit(in);
    return in;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"settings with a usable session", base(), C::settings, true},
           {"settings while refreshing",
            with([](auto& i) { i.session = SessionState::refreshing; }), C::settings, true},
           {"settings with a storage failure",
            with([](auto& i) { i.session = SessionState::storageFailure; }), C::settings, false},
           {"settings under the guide", with([](auto& i) { i.guideShown = true; }), C::settings,
            false},
           {"pilot management under the guide", with([](auto& i) { i.guideShown = true; }),
            C::pilotManagement, false},
           {"pilot management without a session", with([](auto& i) { i.session.reset(); }),
            C::pilotManagement, true},
           {"logout", base(), C::logout, true},
           {"logout under the guide", with([](auto& i) { i.guideShown = true; }), C::logout, true},
           {"logout while refreshing", with([](auto& i) { i.session = SessionState::refreshing; }),
            C::logout, true},
           {"logout after a storage failure",
            with([](auto& i) { i.session = SessionState::storageFailure; }), C::logout, true},
           {"logout while settings are open", with([](auto& i) { i.settingsOpen = true; }),
            C::logout, false},
           {"logout in flight", with([](auto& i) { i.logoutInFlight = true; }), C::logout, false},
           {"logout in fixture mode (no start-up)", with([](auto& i) {
              // The session stays active here, so it is the fixture flag or the missing start-up
              // that disables the logout.
              i.fixtureMode = true;
              i.startup.reset();
            }),
            C::logout, false},
           {"logout signed out", with([](auto& i) { i.session = SessionState::signedOut; }),
            C::logout, false},
           {"logout during workspace resolution", with([](auto& i) {
              // A workspace client without a session is enough for logging out. The same inputs
              // are used again for login, which must be disabled, so the two are never both
              // offered in this state.
              i.session.reset();
              i.workspaceClient = true;
            }),
            C::logout, true},
           {"login while waiting for the server", with([](auto& i) {
              // Waiting is the one phase of the three tried here without a session that allows a
              // login; checking and restoring do not.
              i.session.reset();
              i.startup = Phase::waiting;
            }),
            C::login, true},
           {"login while checking", with([](auto& i) {
              i.session.reset();
              i.startup = Phase::checking;
            }),
            C::login, false},
           {"login while restoring", with([](auto& i) {
              i.session.reset();
              i.startup = Phase::restoring;
            }),
            C::login, false},
           {"login with re-login required",
            with([](auto& i) { i.session = SessionState::reloginRequired; }), C::login, true},
           {"login with an active session", base(), C::login, false},
           {"login during workspace resolution", with([](auto& i) {
              // Without the workspace client, a missing session would not by itself rule out a
              // login, as the waiting case shows.
              i.session.reset();
              i.workspaceClient = true;
            }),
            C::login, false},
           {"login in fixture mode", with([](auto& i) {
              i.session.reset();
              i.fixtureMode = true;
            }),
            C::login, false},
           {"stop without a native stop", base(), C::stopRecording, false},
           {"stop with a native stop", with([](auto& i) { i.nativeStop = true; }), C::stopRecording,
            true},
           {"development always", with([](auto& i) { i.guideShown = true; }), C::development, true},
           {"quit always", with([](auto& i) { i.session.reset(); }), C::quit, true},
       }) {
    // Prints the case's name, since the two booleans alone would not say which row failed.
    EXPECT_EQ(validateMenuItem(c.command, c.in), c.enabled) << c.name;
  }
}

}  // namespace
}  // namespace norvale
