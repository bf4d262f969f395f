/*
 * Runs FolderDraftSaves against an in-memory pane that records what it is asked to do. Most tests
 * are tables: each case starts from a fresh pane with a draft that would be sent, changes one
 * thing, and compares the requests, messages and publications that follow. The pane's send makes a
 * request pending and accept clears it again, which lets a test walk through the two steps of a
 * settings save. Accepting does not touch the row, so a test that needs the folder to hold new
 * values sets them itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/folders/rules/FolderDraftSaves.h"
#include "features/folders/rules/FolderDraftSavesHost.h"
#include "features/folders/rules/FolderHTTP.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr char kSavedFolder[] = "00000000-0000-4000-8000-00000000d001";
constexpr char kParentFolder[] = "00000000-0000-4000-8000-00000000d002";
constexpr char kParentSpace[] = "00000000-0000-4000-8000-00000000d003";

// Must match the text in saveDialog exactly, as the tests compare whole messages.
constexpr char kNameRefused[] =
    "フォルダ名を保存できません。制御文字を除き、1〜100文字で入力してください。（確認コード: "
    "INVALID_CONTAINER_CHANGE）";

// With a single scalar passed in, `times` is the scalar count, while the byte count depends on the
// scalar: 100 of 「あ」 are 300 bytes, 100 of 😀 are 400.
std::string repeated(const std::string& scalar, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += scalar;
  return text;
}

// The pane with a dialog open on folder 「企画」 (icon 📁, no description),
// which the user may rename and describe.
class SavingPane final : public FolderDraftSavesHost {
 public:
  // The row carries the display values and the rights that settingsCanSave reads; the record
  // carries the capability that continueWithMetadata reads. A case can therefore withdraw one and
  // leave the other in place.
  SavingPane() {
    row = {{"id", kSavedFolder}, {"name", "企画"},    {"icon", "📁"},
           {"description", ""},  {"canRename", true}, {"hierarchy", {{"canUpdateMetadata", true}}}};
    record = {{"id", kSavedFolder},
              {"version", 3},
              {"kind", "FOLDER"},
              {"capabilities", {{"can_update_metadata", true}}}};
    typed.name = "企画";
    typed.icon = "📁";
    typed.revision = 4;
    typed.dialogRevision = 2;
  }

  bool active() const override { return shown; }
  bool loading() const override { return reading; }
  bool changeIdle() const override { return idle; }
  // Points into the optional, so the result holds only until accept or the next send.
  const FolderPaneIntent* pendingChange() const override { return pending ? &*pending : nullptr; }
  FolderSaveDraft draft() const override {
    FolderSaveDraft draft = typed;
    // Worked out afresh on each read, so the `dirty` value set in `typed` has no effect. The name
    // is compared trimmed, the icon and description as typed.
    draft.dirty = json(FolderHTTP::trim(typed.name)) != row["name"] ||
                  json(typed.icon) != row["icon"] || json(typed.description) != row["description"];
    return draft;
  }
  // One flag hides the row from both dialogRow and openRow, so no case here tells the two apart.
  const json* dialogRow() const override { return rowShown ? &row : nullptr; }
  const json* openRow() const override { return rowShown ? &row : nullptr; }
  const json* openRecord() const override { return recordRead ? &record : nullptr; }
  const json* createParent() const override { return parent ? &*parent : nullptr; }
  // Holds no icon or description, so where a test finds these in a sent body, sendMetadata put
  // them there.
  json changeBody(const std::string& action, const json* folder,
                  const std::optional<std::string>& space) const override {
    return {{"action", action},
            {"id", folder ? (*folder)["id"] : json(nullptr)},
            {"space_id", space ? json(*space) : json(nullptr)},
            {"name", FolderHTTP::trim(typed.name)}};
  }
  void fieldSaving(const std::string& field) override { saving.insert(field); }
  void clearFailedFields() override { failedCleared = true; }
  void beginProgress(std::int64_t total) override { progress = total; }
  void send(FolderPaneIntent intent) override {
    // Copied first and moved second; the other way round, the pending change would be left with
    // moved-from strings.
    pending = intent;
    sent.push_back(std::move(intent));
    // A sent change makes the pane busy until accept, so a second settings save would be refused
    // in between.
    idle = false;
  }
  void showMessage(std::string text) override { message = std::move(text); }
  void publish() override { ++publications; }

  // The settings dialog with `name`, `icon` and `description` typed.
  void typeSettings(std::string name, std::string icon, std::string description) {
    typed.dialog = FolderPaneDialog::settings;
    typed.name = std::move(name);
    typed.icon = std::move(icon);
    typed.description = std::move(description);
  }
  // The pending change accepted and read back.
  void accept() {
    pending.reset();
    idle = true;
  }

  bool shown = true;
  bool reading = false;
  bool idle = true;
  bool rowShown = true;
  bool recordRead = true;
  // Setting this directly gives a pending change that was never sent and leaves `idle` true, which
  // singles out the pendingChange checks.
  std::optional<FolderPaneIntent> pending;
  FolderSaveDraft typed;
  json row;
  json record;
  std::optional<json> parent;

  std::vector<FolderPaneIntent> sent;
  // Collects over both changes of a settings save and is never emptied, so at the end it shows the
  // union of the marked fields.
  std::set<std::string> saving;
  bool failedCleared = false;
  // Stays unset until beginProgress is called, which differs from a total of zero.
  std::optional<std::int64_t> progress;
  std::string message;
  int publications = 0;
};

TEST(FolderDraftSavesTest, ARenamedNameIsSentOnlyWhenItMayBeSaved) {
  struct Case {
    const char* what;
    std::string name;
    bool sent;
  };
  // The lengths sit on both sides of the limit, 100 and 101 scalars, and the controls on both
  // sides of 0x9F. The 400-byte name shows that the byte limit admits 100 scalars of the longest
  // encoding. Since 「企画」 is the confirmed name, the accepted names all differ from it; an equal
  // one would not be sent either.
  const std::vector<Case> cases = {
      {"a new name", "企画2027", true},
      {"trimmed", "  企画2027\u3000", true},
      {"empty", "", false},
      {"blank", " \u3000\t", false},
      {"100 scalars", repeated("あ", 100), true},
      {"101 scalars", repeated("あ", 101), false},
      {"100 four-byte scalars, 400 bytes", repeated("😀", 100), true},
      {"a C0 control", "企\x01画", false},
      {"delete", "企画\x7F", false},
      {"a C1 control", "企\u0085画", false},
      {"the last C1 control", "企\u009F画", false},
      {"just past the controls", "企\u00A0画", true},
      {"not UTF-8", "企\xFF画", false},
  };
  for (const Case& c : cases) {
    SavingPane pane;
    pane.typed.dialog = FolderPaneDialog::rename;
    pane.typed.name = c.name;
    FolderDraftSaves saves("workspace", pane);
    saves.saveDialog();
    // An assertion that stops the test, because front() below needs an element.
    ASSERT_EQ(pane.sent.size(), c.sent ? 1u : 0u) << c.what;
    if (c.sent) {
      const FolderPaneIntent& intent = pane.sent.front();
      EXPECT_EQ(intent.kind, FolderPaneChangeKind::rename) << c.what;
      EXPECT_EQ(intent.path, "/v1/containers/changes") << c.what;
      EXPECT_EQ(intent.body["action"], "RENAME") << c.what;
      EXPECT_EQ(intent.body["id"], kSavedFolder) << c.what;
      // The revision of the draft in the pane's constructor, carried through unchanged.
      EXPECT_EQ(intent.draftRevision, 4) << c.what;
      EXPECT_FALSE(intent.close) << c.what << ": a rename stays open until it is read back";
      EXPECT_EQ(pane.progress, 1) << c.what;
      EXPECT_FALSE(intent.key.empty()) << c.what;
    } else {
      // A refused name is reported before the dialog's row is looked at, with one publish to show
      // the message.
      EXPECT_EQ(pane.message, kNameRefused) << c.what;
      EXPECT_EQ(pane.publications, 1) << c.what;
    }
  }
}

TEST(FolderDraftSavesTest, ARenameWaitsForItsFolderAndThePane) {
  struct Case {
    const char* what;
    std::function<void(SavingPane&)> arrange;
    std::string message;
    int publications;
  };
  // Two outcomes publish and three do not: a missing right is explained, an unchanged name only
  // refreshes the pane, and a pending change, a reading pane or a missing row end the call
  // silently.
  const std::vector<Case> cases = {
      {"not allowed", [](SavingPane& p) { p.row["canRename"] = false; },
       "フォルダ名を変更する権限がありません。入力を保持しています。最新状態を確認するか、編集を"
       "取り消して閉じてください。（確認コード: CONTAINER_PERMISSION_DENIED）",
       1},
      {"the name it has, once trimmed", [](SavingPane& p) { p.typed.name = " 企画 "; }, "", 1},
      {"a change pending",
       [](SavingPane& p) {
         // Only the presence of a pending change matters to saveDialog, so the body is left empty.
         p.pending = FolderPaneIntent{"k", "/v1/containers/changes", json{}};
       },
       "", 0},
      {"the pane reading", [](SavingPane& p) { p.reading = true; }, "", 0},
      {"its folder gone", [](SavingPane& p) { p.rowShown = false; }, "", 0},
  };
  for (const Case& c : cases) {
    SavingPane pane;
    pane.typed.dialog = FolderPaneDialog::rename;
    pane.typed.name = "企画2027";
    // Runs after the valid new name is typed, so that a case can replace the name as well as the
    // pane's state.
    c.arrange(pane);
    const std::size_t before = pane.pending ? 1 : 0;
    FolderDraftSaves saves("workspace", pane);
    saves.saveDialog();
    EXPECT_EQ(pane.sent.size(), 0u) << c.what;
    // Shows that a change already pending is still there and that no new one has appeared.
    EXPECT_EQ(pane.pending ? 1u : 0u, before) << c.what;
    EXPECT_EQ(pane.message, c.message) << c.what;
    EXPECT_EQ(pane.publications, c.publications) << c.what;
  }
}

TEST(FolderDraftSavesTest, ANewFolderGoesThroughThePersonalSpaceOrIntoItsParent) {
  SavingPane top;
  // The two numbers are the dialog's revision and the draft's; it is the second, 7, that comes
  // back as draftRevision.
  top.typed = {FolderPaneDialog::create, 1, 7, "新規", "", "", false, false};
  FolderDraftSaves topSaves("workspace-1", top);
  topSaves.saveDialog();
  ASSERT_EQ(top.sent.size(), 1u);
  EXPECT_EQ(top.sent[0].kind, FolderPaneChangeKind::bootstrap);
  EXPECT_EQ(top.sent[0].path, "/v1/containers/personal-space");
  // Compares the whole body, so a draft field slipping into this request would fail here.
  EXPECT_EQ(top.sent[0].body, json({{"workspace_id", "workspace-1"}}));
  EXPECT_EQ(top.sent[0].draftRevision, 7);
  EXPECT_TRUE(top.sent[0].close);
  EXPECT_EQ(top.progress, 1);

  SavingPane child;
  child.typed = {FolderPaneDialog::create, 1, 8, "子", "", "", false, false};
  // The presence of a parent is what turns the same dialog from a personal-space request into a
  // CREATE change.
  child.parent = json{{"id", kParentFolder}, {"space_id", kParentSpace}};
  FolderDraftSaves childSaves("workspace-1", child);
  childSaves.saveDialog();
  ASSERT_EQ(child.sent.size(), 1u);
  EXPECT_EQ(child.sent[0].kind, FolderPaneChangeKind::createChild);
  EXPECT_EQ(child.sent[0].path, "/v1/containers/changes");
  EXPECT_EQ(child.sent[0].body["action"], "CREATE");
  EXPECT_EQ(child.sent[0].body["parent_id"], kParentFolder);
  EXPECT_EQ(child.sent[0].body["space_id"], kParentSpace);
  EXPECT_TRUE(child.sent[0].close);
  // The keys are generated for each request, so two saves must not share one.
  EXPECT_NE(child.sent[0].key, top.sent[0].key);

  // An icon the service would refuse keeps the dialog open with the draft.
  SavingPane refused;
  // The name is valid, so the call gets past the name check and stops at the check of the whole
  // draft, which has a message of its own.
  refused.typed = {FolderPaneDialog::create, 1, 9, "新規", "\x01", "", false, false};
  FolderDraftSaves refusedSaves("workspace-1", refused);
  refusedSaves.saveDialog();
  EXPECT_TRUE(refused.sent.empty());
  EXPECT_EQ(refused.message,
            "フォルダの入力内容を確認してください。（確認コード: INVALID_CONTAINER_CHANGE）");
  EXPECT_EQ(refused.publications, 1);

  // The settings dialog saves through its own step.
  SavingPane settings;
  // The name is valid here too, so nothing but the dialog's kind keeps the request from being
  // sent.
  settings.typeSettings("新規", "", "");
  FolderDraftSaves settingsSaves("workspace-1", settings);
  settingsSaves.saveDialog();
  EXPECT_TRUE(settings.sent.empty());
}

TEST(FolderDraftSavesTest, SettingsMaySaveOnlyAChangedDraftTheUserMaySave) {
  struct Case {
    const char* what;
    std::function<void(SavingPane&)> arrange;
    bool canSave;
  };
  // The base draft changes the name and the icon and leaves the description empty, so it needs
  // both rights. Putting one of the two back to its confirmed value shows that the right for an
  // unchanged field is not asked for.
  const std::vector<Case> cases = {
      {"a new name and icon", [](SavingPane&) {}, true},
      {"the pane hidden", [](SavingPane& p) { p.shown = false; }, false},
      {"another dialog", [](SavingPane& p) { p.typed.dialog = FolderPaneDialog::rename; }, false},
      {"a change under way", [](SavingPane& p) { p.idle = false; }, false},
      {"the pane reading", [](SavingPane& p) { p.reading = true; }, false},
      {"still composing", [](SavingPane& p) { p.typed.composing = true; }, false},
      {"nothing changed", [](SavingPane& p) { p.typeSettings("企画", "📁", ""); }, false},
      {"a refused description", [](SavingPane& p) { p.typed.description = "\x02"; }, false},
      {"no hierarchy", [](SavingPane& p) { p.row.erase("hierarchy"); }, false},
      {"the folder not open", [](SavingPane& p) { p.rowShown = false; }, false},
      {"a new name, not renamable", [](SavingPane& p) { p.row["canRename"] = false; }, false},
      {"only the icon, not renamable",
       [](SavingPane& p) {
         p.typed.name = "企画";
         p.row["canRename"] = false;
       },
       true},
      {"new icon, metadata fixed",
       [](SavingPane& p) { p.row["hierarchy"]["canUpdateMetadata"] = false; }, false},
      {"only the name, metadata fixed",
       [](SavingPane& p) {
         p.typed.icon = "📁";
         p.row["hierarchy"]["canUpdateMetadata"] = false;
       },
       true},
  };
  for (const Case& c : cases) {
    SavingPane pane;
    pane.typeSettings("企画2027", "📂", "");
    c.arrange(pane);
    FolderDraftSaves saves("workspace", pane);
    EXPECT_EQ(saves.settingsCanSave(), c.canSave) << c.what;
    // The record is present and nothing is pending in these cases, so saveSettings has to agree
    // with settingsCanSave.
    saves.saveSettings();
    EXPECT_EQ(!pane.sent.empty(), c.canSave) << c.what;
    if (!c.canSave) EXPECT_EQ(pane.publications, 1) << c.what;
  }
}

TEST(FolderDraftSavesTest, SettingsSendANewNameFirstThenOnlyTheChangedMetadata) {
  struct Case {
    const char* what;
    std::string name, icon, description;
    std::int64_t total;
    std::vector<FolderPaneChangeKind> kinds;
    // Compared only when the last request is a metadata change, so the first case leaves both
    // values empty. A null in the other cases is the expected sign of an unchanged field.
    json icons;         // the icon sent by the metadata change, if any
    json descriptions;  // the description sent by it
    std::set<std::string> saving;
  };
  const std::vector<Case> cases = {
      {"the name",
       "企画2027",
       "📁",
       "",
       1,
       {FolderPaneChangeKind::settingsRename},
       {},
       {},
       {"name"}},
      {"the icon",
       "企画",
       "📂",
       "",
       1,
       {FolderPaneChangeKind::updateMetadata},
       "📂",
       nullptr,
       {"icon"}},
      {"the description",
       "企画",
       "📁",
       "週次の企画会議",
       1,
       {FolderPaneChangeKind::updateMetadata},
       nullptr,
       "週次の企画会議",
       {"description"}},
      {"all three",
       "企画2027",
       "📂",
       "週次",
       2,
       {FolderPaneChangeKind::settingsRename, FolderPaneChangeKind::updateMetadata},
       "📂",
       "週次",
       {"name", "icon", "description"}},
  };
  for (const Case& c : cases) {
    SavingPane pane;
    pane.typeSettings(c.name, c.icon, c.description);
    FolderDraftSaves saves("workspace", pane);
    saves.saveSettings();
    ASSERT_FALSE(pane.sent.empty()) << c.what;
    EXPECT_TRUE(pane.failedCleared) << c.what;
    // Two only when both the name and the metadata changed. The check comes before the second
    // request, so the total must be known when the save begins.
    EXPECT_EQ(pane.progress, c.total) << c.what;
    if (pane.sent[0].kind == FolderPaneChangeKind::settingsRename) {
      EXPECT_EQ(pane.sent[0].body["name"], c.name) << c.what;
      pane.accept();
      // With only the name changed the plan has no metadata, so the call returns false and no
      // second request is made.
      EXPECT_EQ(saves.continueWithMetadata(), c.kinds.size() == 2) << c.what;
    }
    ASSERT_EQ(pane.sent.size(), c.kinds.size()) << c.what;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(pane.sent[i].kind, c.kinds[i]) << c.what << " " << i;
      // Both requests carry the revision that was planned, 4, although they are sent at different
      // times.
      EXPECT_EQ(pane.sent[i].draftRevision, 4) << c.what << " " << i;
      EXPECT_FALSE(pane.sent[i].close) << c.what << " " << i;
    }
    const FolderPaneIntent& last = pane.sent.back();
    if (last.kind == FolderPaneChangeKind::updateMetadata) {
      EXPECT_EQ(last.body["action"], "UPDATE_METADATA") << c.what;
      EXPECT_EQ(last.body["icon"], c.icons) << c.what;
      EXPECT_EQ(last.body["description"], c.descriptions) << c.what;
    }
    EXPECT_EQ(pane.saving, c.saving) << c.what;
    // The plan answers with all three values, including the unchanged ones, and still does after
    // the last request.
    EXPECT_EQ(saves.plannedValues(),
              (std::map<std::string, std::string>{
                  {"name", c.name}, {"icon", c.icon}, {"description", c.description}}))
        << c.what;
  }
}

TEST(FolderDraftSavesTest, TheMetadataFollowsTheRenameOnlyWhileThePlanHolds) {
  struct Case {
    const char* what;
    std::function<void(SavingPane&)> meanwhile;
    bool follows;
  };
  // The cases alter one part of what the plan is checked against: the dialog, either revision,
  // composing, a field's value, the record or its capability. Revisions and values are varied
  // apart, so neither check can stand in for the other.
  const std::vector<Case> cases = {
      {"nothing changed", [](SavingPane&) {}, true},
      {"the dialog closed", [](SavingPane& p) { p.typed.dialog = FolderPaneDialog::none; }, false},
      {"the dialog reopened", [](SavingPane& p) { ++p.typed.dialogRevision; }, false},
      {"typed on", [](SavingPane& p) { ++p.typed.revision; }, false},
      {"composing", [](SavingPane& p) { p.typed.composing = true; }, false},
      {"another name", [](SavingPane& p) { p.typed.name = "企画2028"; }, false},
      {"another icon", [](SavingPane& p) { p.typed.icon = "🗂"; }, false},
      {"another description", [](SavingPane& p) { p.typed.description = "別"; }, false},
      {"the record gone", [](SavingPane& p) { p.recordRead = false; }, false},
      {"the metadata fixed since",
       [](SavingPane& p) { p.record["capabilities"]["can_update_metadata"] = false; }, false},
      {"the folder holds it already",
       [](SavingPane& p) {
         // Both fields have to match; with only one of them already in the row, the other would
         // still be sent.
         p.row["icon"] = "📂";
         p.row["description"] = "週次";
       },
       false},
  };
  for (const Case& c : cases) {
    SavingPane pane;
    pane.typeSettings("企画2027", "📂", "週次");
    FolderDraftSaves saves("workspace", pane);
    saves.saveSettings();
    // Only the rename has gone out so far, although the draft changes all three fields.
    ASSERT_EQ(pane.sent.size(), 1u) << c.what;
    pane.accept();
    c.meanwhile(pane);
    EXPECT_EQ(saves.continueWithMetadata(), c.follows) << c.what;
    EXPECT_EQ(pane.sent.size(), c.follows ? 2u : 1u) << c.what;
  }
  // Once the plan is dropped nothing follows.
  SavingPane pane;
  pane.typeSettings("企画2027", "📂", "週次");
  FolderDraftSaves saves("workspace", pane);
  saves.saveSettings();
  pane.accept();
  // The draft and the record still match, so the dropped plan alone is what stops the second step.
  saves.dropPlan();
  EXPECT_FALSE(saves.continueWithMetadata());
  EXPECT_EQ(pane.sent.size(), 1u);
}

TEST(FolderDraftSavesTest, WithoutAPlanThePendingChangeSaysWhatIsBeingSaved) {
  SavingPane pane;
  FolderDraftSaves saves("workspace", pane);
  EXPECT_TRUE(saves.plannedValues().empty());
  // The null icon must not appear among the values, nor the description, which the body lacks.
  pane.pending = FolderPaneIntent{"k", "/v1/containers/changes",
                                  json{{"name", "企画2027"}, {"icon", nullptr}}};
  EXPECT_EQ(saves.plannedValues(), (std::map<std::string, std::string>{{"name", "企画2027"}}));
  // A settings save under way is refused, the pane told again.
  pane.typeSettings("企画2027", "📂", "");
  // The pane still reports itself idle, so settingsCanSave passes and the refusal comes from the
  // pending change that saveSettings checks for itself.
  saves.saveSettings();
  EXPECT_TRUE(pane.sent.empty());
  EXPECT_EQ(pane.publications, 1);
}

}  // namespace
}  // namespace norvale
