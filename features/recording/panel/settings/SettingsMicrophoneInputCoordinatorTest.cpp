/*
 * Drives the coordinator through a fake host and checks the JSON section it publishes and the host
 * calls it makes. A test changes a plain Owner struct, OwnerHost reads it and counts on it, and
 * the coordinator sees the owner only through that host. The usual path is make(), refresh() to
 * obtain tokens, then select() with a token and the revision of that reading. Table tests put a
 * fresh Owner in place for each case, so settings and counters do not carry over. Everything runs
 * synchronously; a live switch ends when the test calls the completion it kept.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/crypto/UUID.h"
#include "features/recording/panel/settings/SettingsMicrophoneHost.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"

namespace norvale {
namespace microphone_input_test {

using nlohmann::json;
using Mode = NativeMicrophoneMode;

// Messages are compared as exact text, so a new wording in the coordinator has to be repeated
// here.
constexpr char kListFailed[] = "マイク一覧を取得できませんでした。もう一度更新してください。";
constexpr char kSaved[] = "保存しました。次の録音から適用します。";
constexpr char kSaveFailed[] = "マイクの設定を保存できませんでした。もう一度お試しください。";
constexpr char kResolveFailed[] =
    "マイクを確認できませんでした。一覧を更新して選び直してください。";

// Lists may repeat the default id: the accepted list of 256 devices below has id 1 throughout and
// differs only in its UIDs.
NativeMicrophoneDevice device(std::string uid, std::string label, std::uint32_t id = 1) {
  return {{std::move(uid), id}, std::move(label)};
}

// The owner's side: a device list, stored preferences and a context epoch
// the test moves, with every call counted.
struct Owner {
  using LiveCompletion = SettingsMicrophoneHost::LiveCompletion;
  bool canAct = true;
  std::int64_t epoch = 7;
  // mic-b stands second, so a test that chooses it would notice a token lookup that merely took
  // the first entry.
  std::vector<NativeMicrophoneDevice> devices{device("mic-a", "内蔵マイク"),
                                              device("mic-b", "USB マイク", 2)};
  bool catalogThrows = false;
  int catalogCalls = 0;
  CapturePreferences stored;
  // When false, save() answers false and `stored` keeps its old value.
  bool saveSucceeds = true;
  // Stores something else than asked, as a store that lost the write.
  bool saveStoresOther = false;
  // Attempts in order, failed ones included; empty means that save() was not called at all.
  std::vector<CapturePreferences> saves;
  std::optional<std::string> resolveAnswer;  // none: resolve answers the asked UID
  bool resolveThrows = false;
  int changes = 0;
  // Every call the section made of its host.
  int hostCalls = 0;
  // Unset: a change is counted; no recording waits for a microphone; no
  // recording takes a choice.
  std::function<void()> onChange;
  std::function<bool()> needsLive;
  std::function<bool(const CapturePreferences&, LiveCompletion)> applyLive;
};

// Passes the coordinator's calls on to an Owner it does not own. The Owner has to outlive it, and
// a change to the Owner's fields takes effect at the next call.
class OwnerHost final : public SettingsMicrophoneHost {
 public:
  explicit OwnerHost(Owner& owner) : owner_(owner) {}

  bool canAct() override { return heard().canAct; }
  std::int64_t contextEpoch() override { return heard().epoch; }
  CapturePreferences preferences() override { return heard().stored; }
  bool save(const CapturePreferences& p) override {
    Owner& o = heard();
    o.saves.push_back(p);
    // With `saveStoresOther` the call still answers true but leaves AUTO without a UID behind, so
    // only reading the preferences back reveals the loss.
    if (o.saveSucceeds)
      o.stored = o.saveStoresOther ? p.selectingMicrophone("AUTO", std::nullopt) : p;
    return o.saveSucceeds;
  }
  std::vector<NativeMicrophoneDevice> catalog() override {
    Owner& o = heard();
    // Counted before the throw, so a failed reading counts too.
    o.catalogCalls += 1;
    if (o.catalogThrows) throw std::runtime_error("no sound server");
    return o.devices;
  }
  NativeMicrophoneRoute resolve(const std::optional<std::string>& uid) override {
    Owner& o = heard();
    if (o.resolveThrows) throw std::runtime_error("gone");
    // Without `resolveAnswer` the asked UID comes back and the device resolves to itself; with it
    // the caller gets a UID it did not ask for. A missing UID becomes an empty string.
    return NativeMicrophoneRoute{o.resolveAnswer.value_or(uid.value_or("")), 9};
  }
  void microphoneSectionChanged() override {
    Owner& o = heard();
    // A set `onChange` replaces the count, so `changes` stands still while a test listens itself.
    if (o.onChange)
      o.onChange();
    else
      o.changes += 1;
  }
  bool needsLiveMicrophoneSelection() override {
    Owner& o = heard();
    return o.needsLive && o.needsLive();
  }
  bool applyLive(const CapturePreferences& p, LiveCompletion completion) override {
    Owner& o = heard();
    // Unset, this answers false and the completion goes unused, and the coordinator then stores
    // the choice through save() at once. Set, the function takes over the completion and its
    // answer says whether the recording took the choice.
    return o.applyLive && o.applyLive(p, std::move(completion));
  }

 private:
  // Every override goes through here, so `hostCalls` also includes the canAct() and contextEpoch()
  // checks, not just the calls that do work.
  Owner& heard() {
    owner_.hostCalls += 1;
    return owner_;
  }
  Owner& owner_;
};

class MicrophoneInput : public ::testing::Test {
 protected:
  // The coordinator owns the host, but the host only refers to `owner`. As a fixture member,
  // `owner` outlives the coordinators held in a test body.
  std::unique_ptr<SettingsMicrophoneInputCoordinator> make(std::int64_t initialRevision = 0) {
    return std::make_unique<SettingsMicrophoneInputCoordinator>(std::make_shared<OwnerHost>(owner),
                                                                initialRevision);
  }
  // The token the current reading gave the device labelled `label`.
  std::string tokenOf(SettingsMicrophoneInputCoordinator& c, const std::string& label) {
    // Reads value() rather than snapshot(): it asks the host nothing, so a lookup neither raises
    // `hostCalls` nor sets off a pending reset.
    for (const json& entry : c.value()["devices"])
      if (entry["label"] == label) return entry["token"];
    // Marks the test as failed but lets it run on with an empty token.
    ADD_FAILURE() << "no device " << label;
    return {};
  }

  // Tests reset it by assignment instead of making a new object, so the reference inside a host
  // stays valid.
  Owner owner;
};

TEST_F(MicrophoneInput, ARefreshListsTheDevicesUnderNewTokensOfTheNextRevision) {
  // A refresh takes the next revision, so a start at 4 is published as 5.
  auto c = make(4);
  c->refresh();
  const json v = c->snapshot();
  EXPECT_EQ(v["loaded"], true);
  EXPECT_EQ(v["loading"], false);
  EXPECT_EQ(v["revision"], 5);
  EXPECT_EQ(v["selection"], "DEFAULT");
  EXPECT_EQ(v["selectedToken"], nullptr);
  EXPECT_EQ(v["message"], "");
  ASSERT_EQ(v["devices"].size(), 2u);
  EXPECT_EQ(v["devices"][0]["label"], "内蔵マイク");
  EXPECT_EQ(v["devices"][1]["label"], "USB マイク");
  for (const json& entry : v["devices"]) {
    // The two keys are the label and the token.
    EXPECT_EQ(entry.size(), 2u) << "no UID reaches the page";
    EXPECT_TRUE(crypto::UUID::isCanonical(entry["token"].get<std::string>()));
  }
  EXPECT_EQ(owner.changes, 2) << "loading, then loaded";

  const std::string first = tokenOf(*c, "USB マイク");
  c->refresh();
  EXPECT_EQ(c->value()["revision"], 6);
  // The devices did not change, yet the second reading gives them new tokens.
  EXPECT_NE(tokenOf(*c, "USB マイク"), first);
  // A choice made from the first reading is stale now.
  c->select(Mode::device, first, 5);
  // Here the token and revision 5 are both old; MalformedOrStaleChoicesChangeNothing tries a wrong
  // revision and a wrong token separately.
  EXPECT_TRUE(owner.saves.empty());
}

TEST_F(MicrophoneInput, AListBreakingALimitIsRefusedWhole) {
  auto many = [](std::size_t count) {
    std::vector<NativeMicrophoneDevice> list;
    for (std::size_t i = 0; i < count; ++i)
      list.push_back(device("mic-" + std::to_string(i), "マイク " + std::to_string(i)));
    return list;
  };
  struct Case {
    const char* name;
    std::vector<NativeMicrophoneDevice> devices;
    bool accepted;
  };
  const std::string emoji = "\xF0\x9F\x8E\xA4";  // one scalar, two UTF-16 units
  std::string label128;
  // 128 copies make 256 UTF-16 units but 512 bytes, so this label passes only when units are
  // counted, not bytes. One more "a" gives 257 units in just 129 scalars and is refused, so
  // scalars are not the measure either.
  for (int i = 0; i < 128; ++i) label128 += emoji;
  // The size limits come in pairs, the last accepted value and the first refused one. In the
  // shared UID case either device would pass alone, yet the result is no devices rather than the
  // first of the two.
  const std::vector<Case> cases{
      {"256 devices", many(256), true},
      {"257 devices", many(257), false},
      {"a shared UID", {device("same", "A"), device("same", "B")}, false},
      {"a UID of 512 bytes", {device(std::string(512, 'u'), "A")}, true},
      {"a UID of 513 bytes", {device(std::string(513, 'u'), "A")}, false},
      {"an empty UID", {device("", "A")}, false},
      {"a UID with DEL", {device("mic\x7F", "A")}, false},
      {"a label of 256 UTF-16 units", {device("m", label128)}, true},
      {"a label of 257 UTF-16 units", {device("m", label128 + "a")}, false},
      {"a label with a tab", {device("m", "USB\tマイク")}, false},
      {"an empty label", {device("m", "")}, false},
      {"a label that is not UTF-8", {device("m", "\xC3")}, false},
  };
  for (const Case& test : cases) {
    owner = Owner{};
    owner.devices = test.devices;
    // mic-a is in none of the lists, so even an accepted list leaves the stored device missing and
    // may carry a message about that. The accepted branch therefore rules out only kListFailed.
    owner.stored = CapturePreferences{}.selectingMicrophone("DEVICE", "mic-a");
    auto c = make();
    c->refresh();
    const json v = c->snapshot();
    // A refused list still ends the reading: the section counts as loaded, not as loading or
    // untouched.
    EXPECT_EQ(v["loaded"], true) << test.name;
    EXPECT_EQ(v["loading"], false) << test.name;
    if (test.accepted) {
      EXPECT_EQ(v["devices"].size(), test.devices.size()) << test.name;
      EXPECT_NE(v["message"], kListFailed) << test.name;
    } else {
      EXPECT_EQ(v["devices"], json::array()) << test.name;
      EXPECT_EQ(v["message"], kListFailed) << test.name;
      // Without tokens the stored device cannot be shown as chosen.
      EXPECT_EQ(v["selection"], "UNAVAILABLE") << test.name;
    }
  }
}

TEST_F(MicrophoneInput, ACatalogueThatThrowsShowsTheStoredModeWithNoDevices) {
  owner.catalogThrows = true;
  owner.stored = CapturePreferences{}.selectingMicrophone("AUTO", std::nullopt);
  auto c = make();
  c->refresh();
  EXPECT_EQ(c->value()["devices"], json::array());
  // AUTO names no device, so it can be shown without a list; a stored DEVICE would turn to
  // UNAVAILABLE.
  EXPECT_EQ(c->value()["selection"], "AUTO");
  EXPECT_EQ(c->value()["message"], kListFailed);
  // The failed reading uses up a revision as well, from 0 to 1.
  EXPECT_EQ(c->value()["revision"], 1);
}

TEST_F(MicrophoneInput, TheShownSelectionFollowsTheStoredPreferences) {
  struct Case {
    const char* name;
    CapturePreferences stored;
    std::vector<NativeMicrophoneDevice> devices;
    bool recordingLostItsMicrophone;
    const char* selection;
    bool tokenOfB;
    const char* message;
  };
  const auto list = Owner{}.devices;
  // DEVICE without a UID contradicts itself. It is shown as UNAVAILABLE like a missing device, but
  // with a message of its own.
  CapturePreferences invalid = CapturePreferences{}.selectingMicrophone("DEVICE", std::nullopt);
  // DEFAULT stays DEFAULT with no devices, and only the message changes. In the last row mic-b is
  // both stored and present, so the recording's need alone turns DEVICE into UNAVAILABLE and drops
  // the token.
  const std::vector<Case> cases{
      {"default", {}, list, false, "DEFAULT", false, ""},
      {"default, no devices",
       {},
       {},
       false,
       "DEFAULT",
       false,
       "使用できるマイクが見つかりません。接続して一覧を更新してください。"},
      {"automatic", CapturePreferences{}.selectingMicrophone("AUTO", std::nullopt), list, false,
       "AUTO", false, ""},
      {"a present device", CapturePreferences{}.selectingMicrophone("DEVICE", "mic-b"), list, false,
       "DEVICE", true, ""},
      {"a missing device", CapturePreferences{}.selectingMicrophone("DEVICE", "mic-z"), list, false,
       "UNAVAILABLE", false,
       "選択したマイクが見つかりません。接続を確認するか、別のマイクを選んでください。"},
      {"a damaged preference", invalid, list, false, "UNAVAILABLE", false,
       "マイクの設定を確認できませんでした。選び直してください。"},
      {"a recording that lost its microphone",
       CapturePreferences{}.selectingMicrophone("DEVICE", "mic-b"), list, true, "UNAVAILABLE",
       false, "マイク音声を収録できません。接続を確認し、マイクを選び直してください。"},
  };
  for (const Case& test : cases) {
    owner = Owner{};
    owner.stored = test.stored;
    owner.devices = test.devices;
    auto c = make();
    const bool lost = test.recordingLostItsMicrophone;
    // Set before refresh(), because the selection that the refresh publishes depends on it.
    owner.needsLive = [lost] { return lost; };
    c->refresh();
    const json v = c->snapshot();
    EXPECT_EQ(v["selection"], test.selection) << test.name;
    if (test.tokenOfB)
      EXPECT_EQ(v["selectedToken"], tokenOf(*c, "USB マイク")) << test.name;
    else
      EXPECT_EQ(v["selectedToken"], nullptr) << test.name;
    EXPECT_EQ(v["message"], test.message) << test.name;
  }
}

TEST_F(MicrophoneInput, AChoiceIsStoredAndReadBack) {
  struct Case {
    const char* name;
    bool saveSucceeds;
    bool saveStoresOther;
    const char* message;
  };
  // In the third row save() answers true, but the preferences then read AUTO, so the message has
  // to report a failure despite that answer.
  const std::vector<Case> cases{
      {"stored", true, false, kSaved},
      {"the store fails", false, false, kSaveFailed},
      {"the store reads back something else", true, true, kSaveFailed},
  };
  for (const Case& test : cases) {
    owner = Owner{};
    owner.saveSucceeds = test.saveSucceeds;
    owner.saveStoresOther = test.saveStoresOther;
    auto c = make();
    c->refresh();
    const std::string token = tokenOf(*c, "USB マイク");
    // The refresh has already announced its own changes; counting from here shows that a choice
    // adds exactly one, stored or not.
    const int before = owner.changes;
    c->select(Mode::device, token, c->revision());
    ASSERT_EQ(owner.saves.size(), 1u) << test.name;
    EXPECT_EQ(owner.saves[0].microphoneMode, "DEVICE") << test.name;
    EXPECT_EQ(owner.saves[0].microphoneUID, "mic-b") << test.name;
    EXPECT_EQ(c->value()["message"], test.message) << test.name;
    EXPECT_EQ(owner.changes, before + 1) << test.name;
    if (test.saveSucceeds && !test.saveStoresOther) {
      EXPECT_EQ(c->value()["selection"], "DEVICE") << test.name;
      EXPECT_EQ(c->value()["selectedToken"], token) << test.name;
    }
  }
  // Without a token the default input is chosen.
  owner = Owner{};
  // Starts from a stored device, so the DEFAULT at the end comes from the choice and not from a
  // fresh Owner, which has DEFAULT anyway.
  owner.stored = CapturePreferences{}.selectingMicrophone("DEVICE", "mic-a");
  auto c = make();
  c->refresh();
  c->select(std::nullopt, c->revision());
  ASSERT_EQ(owner.saves.size(), 1u);
  EXPECT_EQ(owner.saves[0].microphoneMode, "DEFAULT");
  EXPECT_EQ(owner.saves[0].microphoneUID, std::nullopt);
  EXPECT_EQ(c->value()["selection"], "DEFAULT");
}

TEST_F(MicrophoneInput, MalformedOrStaleChoicesChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(SettingsMicrophoneInputCoordinator&, const std::string& token)> act;
  };
  // One refresh has brought the revision to 1, so the older and newer rows ask with 0 and 2 and an
  // otherwise good token. The revision must match exactly; a newer one is no better than an older
  // one.
  const std::vector<Case> cases{
      {"device without a token",
       [](auto& c, auto&) { c.select(Mode::device, std::nullopt, c.revision()); }},
      {"automatic with a token",
       [](auto& c, auto& token) { c.select(Mode::automatic, token, c.revision()); }},
      {"default with a token",
       [](auto& c, auto& token) { c.select(Mode::systemDefault, token, c.revision()); }},
      {"an older revision",
       [](auto& c, auto& token) { c.select(Mode::device, token, c.revision() - 1); }},
      {"a newer revision",
       [](auto& c, auto& token) { c.select(Mode::device, token, c.revision() + 1); }},
      {"an unknown token",
       [](auto& c, auto&) {
         // Well formed but never handed out, so it is the lookup that refuses it, not its format.
         c.select(Mode::device, crypto::UUID::random().lowercaseString(), c.revision());
       }},
  };
  for (const Case& test : cases) {
    owner = Owner{};
    auto c = make();
    c->refresh();
    const std::string token = tokenOf(*c, "内蔵マイク");
    const json before = c->value();
    const int changes = owner.changes;
    test.act(*c, token);
    EXPECT_TRUE(owner.saves.empty()) << test.name;
    // Compares the whole section, so a refused choice may not even leave a message.
    EXPECT_EQ(c->value(), before) << test.name;
    EXPECT_EQ(owner.changes, changes) << test.name;
  }
  // Nothing was read yet: no choice counts.
  owner = Owner{};
  auto c = make();
  // The mode needs no token and revision 0 matches the new coordinator, so the only thing against
  // this choice is that no list has been loaded.
  c->select(Mode::automatic, std::nullopt, 0);
  EXPECT_TRUE(owner.saves.empty());
}

TEST_F(MicrophoneInput, ADeviceThatDoesNotResolveToItselfIsNotStored) {
  // The first pass resolves mic-b to another UID, the second throws; both must end in the same
  // message with nothing saved.
  for (int throws = 0; throws < 2; ++throws) {
    owner = Owner{};
    if (throws)
      owner.resolveThrows = true;
    else
      owner.resolveAnswer = "mic-other";
    auto c = make();
    c->refresh();
    c->select(Mode::device, tokenOf(*c, "USB マイク"), c->revision());
    EXPECT_TRUE(owner.saves.empty()) << throws;
    EXPECT_EQ(c->value()["message"], kResolveFailed) << throws;
    EXPECT_EQ(c->value()["selection"], "DEFAULT") << throws;
  }
}

TEST_F(MicrophoneInput, ARunningRecordingTakesTheChoiceAndAnswersLater) {
  struct Case {
    const char* name;
    bool switched;
    bool saveSucceeds;
    const char* message;
    std::size_t saves;
  };
  // The recording's own message is shown in the first and third rows, while in the second the
  // failed save replaces it. A switch that did not happen is not saved either, hence 0.
  const std::vector<Case> cases{
      {"switched and stored", true, true, "マイクを切り替えました。", 1},
      {"switched, not stored", true, false,
       "マイクは切り替わりましたが、次回の録音用に設定を保存できませんでした。", 1},
      {"not switched", false, true, "マイクを切り替えられませんでした。", 0},
  };
  for (const Case& test : cases) {
    owner = Owner{};
    owner.saveSucceeds = test.saveSucceeds;
    auto c = make();
    std::vector<CapturePreferences> offered;
    Owner::LiveCompletion answer;
    owner.applyLive = [&](const CapturePreferences& p, Owner::LiveCompletion completion) {
      offered.push_back(p);
      // Keeping the completion leaves the switch pending until the test calls it.
      answer = std::move(completion);
      return true;
    };
    c->refresh();
    c->select(Mode::device, tokenOf(*c, "USB マイク"), c->revision());
    ASSERT_EQ(offered.size(), 1u) << test.name;
    EXPECT_EQ(offered[0].microphoneUID, "mic-b") << test.name;
    EXPECT_TRUE(owner.saves.empty()) << "the recording answers first: " << test.name;
    EXPECT_EQ(c->value()["loading"], true) << test.name;
    EXPECT_EQ(c->value()["message"], "マイクを切り替えています…") << test.name;
    // Nothing else may run while the switch hands over.
    c->refresh();
    // Still the 1 from the first refresh: a pending switch counts as the one running operation, so
    // this refresh was dropped.
    EXPECT_EQ(owner.catalogCalls, 1) << test.name;

    answer(test.switched,
           test.switched ? "マイクを切り替えました。" : "マイクを切り替えられませんでした。");
    EXPECT_EQ(owner.saves.size(), test.saves) << test.name;
    EXPECT_EQ(c->value()["loading"], false) << test.name;
    EXPECT_EQ(c->value()["message"], test.message) << test.name;
    // The selection follows the stored preferences, not the running recording, so a switch that
    // could not be saved still shows DEFAULT.
    const bool nowDevice = test.switched && test.saveSucceeds;
    EXPECT_EQ(c->value()["selection"], nowDevice ? "DEVICE" : "DEFAULT") << test.name;
  }
}

TEST_F(MicrophoneInput, ALateLiveAnswerAfterCloseOrAContextChangeIsIgnored) {
  // The first pass moves the epoch, the second closes the coordinator.
  for (int closeIt = 0; closeIt < 2; ++closeIt) {
    owner = Owner{};
    auto c = make();
    Owner::LiveCompletion answer;
    owner.applyLive = [&](const CapturePreferences&, Owner::LiveCompletion completion) {
      answer = std::move(completion);
      return true;
    };
    c->refresh();
    c->select(Mode::device, tokenOf(*c, "USB マイク"), c->revision());
    // Taken after the choice, so that the announcement of the pending switch is not counted
    // against the late answer.
    const int changes = owner.changes;
    if (closeIt)
      c->close();
    else
      owner.epoch += 1;
    // Reports success, which would lead to a save if the answer were still accepted.
    answer(true, "done");
    EXPECT_TRUE(owner.saves.empty()) << closeIt;
    EXPECT_EQ(owner.changes, changes) << "no callback: " << closeIt;
    EXPECT_EQ(c->snapshot()["loaded"], false) << closeIt;
  }
  // A coordinator already destroyed: the answer does nothing at all.
  owner = Owner{};
  auto c = make();
  Owner::LiveCompletion answer;
  owner.applyLive = [&](const CapturePreferences&, Owner::LiveCompletion completion) {
    answer = std::move(completion);
    return true;
  };
  c->refresh();
  c->select(Mode::automatic, std::nullopt, c->revision());
  // The completion outlives the coordinator here. It holds it only weakly, so the call below finds
  // nothing to act on.
  c.reset();
  answer(true, "done");
  EXPECT_TRUE(owner.saves.empty());
}

TEST_F(MicrophoneInput, AMovedContextEpochEmptiesTheSectionOnce) {
  auto c = make();
  c->refresh();
  const std::string token = tokenOf(*c, "内蔵マイク");
  const int changes = owner.changes;
  owner.epoch += 1;
  // The call that notices the moved epoch returns empty() as it is; the calls after it return the
  // reset value, which carries revision 1.
  EXPECT_EQ(c->snapshot(), SettingsMicrophoneInputCoordinator::empty());
  json emptied = SettingsMicrophoneInputCoordinator::empty();
  emptied["revision"] = 1;
  EXPECT_EQ(c->snapshot(), emptied) << "later readings keep the revision";
  EXPECT_EQ(owner.changes, changes) << "a reset is not announced";
  EXPECT_FALSE(c->closed());
  // Revision 1 still matches, so the choice fails because the reset emptied the reading that the
  // token belonged to.
  c->select(Mode::device, token, 1);
  EXPECT_TRUE(owner.saves.empty());
  // The page reads the list again and goes on.
  c->refresh();
  // Counting goes on from the kept revision, 1 to 2, so a choice made from the old reading cannot
  // match the new one.
  EXPECT_EQ(c->value()["revision"], 2);
  EXPECT_EQ(c->value()["devices"].size(), 2u);
}

TEST_F(MicrophoneInput, ASettledSectionReadsTheSameUntilItsNextChange) {
  auto c = make();
  c->refresh();
  owner.epoch += 1;
  // Takes the reset on itself, so the first snapshot() already carries the revision. Without this
  // call the first and second snapshots would differ, as in the test above.
  c->settle();
  const json first = c->snapshot();
  EXPECT_EQ(first["revision"], 1) << "the reset keeps the revision";
  EXPECT_EQ(first["devices"].size(), 0u);
  EXPECT_EQ(c->snapshot(), first);
  owner.canAct = false;
  c->settle();
  EXPECT_TRUE(c->closed());
  // Closing differs from a reset: the section reads as plain empty(), without the revision being
  // put back.
  EXPECT_EQ(c->snapshot(), SettingsMicrophoneInputCoordinator::empty());
  EXPECT_EQ(c->snapshot(), c->snapshot());
}

TEST_F(MicrophoneInput, AnOwnerThatLetsGoClosesItForGood) {
  auto c = make();
  c->refresh();
  owner.canAct = false;
  EXPECT_EQ(c->snapshot(), SettingsMicrophoneInputCoordinator::empty());
  EXPECT_TRUE(c->closed());
  // Taken after the close, since noticing it needed a canAct() call of its own.
  const int heard = owner.hostCalls;
  // Allowing it again must not reopen the coordinator; a closed one no longer asks.
  owner.canAct = true;
  c->refresh();
  EXPECT_EQ(owner.catalogCalls, 1);
  EXPECT_EQ(c->snapshot(), SettingsMicrophoneInputCoordinator::empty());
  EXPECT_EQ(owner.hostCalls, heard) << "the host hears nothing more";
}

TEST_F(MicrophoneInput, TheLastRevisionReadsNoMore) {
  // 2^53 - 1 is the ceiling for revisions. With no next revision to give, refresh() returns before
  // it reads the list or announces anything.
  auto c = make(9007199254740991);
  c->refresh();
  EXPECT_EQ(owner.catalogCalls, 0);
  EXPECT_EQ(owner.changes, 0);
  // One below the ceiling a refresh still runs and lands on it. The zero checks come first because
  // both coordinators share `owner` and its counters.
  auto below = make(9007199254740990);
  below->refresh();
  EXPECT_EQ(below->value()["revision"], 9007199254740991);
  auto clamped = make(-5);
  EXPECT_EQ(clamped->revision(), 0);
}

TEST_F(MicrophoneInput, AnOwnerCallbackReenteringDuringARefreshStartsNothing) {
  auto c = make();
  int reentered = 0;
  // Runs inside the outer refresh(), so the nested call meets an operation that has not finished.
  owner.onChange = [&] {
    reentered += 1;
    c->refresh();
  };
  c->refresh();
  EXPECT_EQ(owner.catalogCalls, 1);
  // The two calls are the loading and the loaded announcement. The nested refresh is refused in
  // both, so the operation still counts as running during its last announcement; otherwise each
  // nested refresh would start a reading that announces and nests again.
  EXPECT_EQ(reentered, 2);
  EXPECT_EQ(c->value()["revision"], 1);
}

}  // namespace microphone_input_test
}  // namespace norvale
