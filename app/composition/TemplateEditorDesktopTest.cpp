#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/composition/AppDesktopHarnessForTesting.h"

// The recording panel's summary template editor in the real program: a
// local-mode launch of the build installed in a developer checkout (the one
// launch that keeps template drafts), against the service double on the
// local service's port, driven by real input through the testing control.

namespace norvale {
namespace {

using namespace desktop;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TemplateEditorDesktopTest : public AppDesktopTest {};

// What the template drafts folder of the developer checkout holds, in files.
std::size_t templateDraftFiles(const LocalInstallation& local) {
  const fs::path root = local.checkout() / "TemplateDrafts";
  std::size_t files = 0;
  std::error_code error;
  if (fs::exists(root))
    for (const auto& entry : fs::recursive_directory_iterator(root, error))
      if (entry.is_regular_file()) ++files;
  return files;
}

// The recording panel's template editor in the installed developer build's
// local-mode launch against the double, by real input: the catalogue's 新規, a name, a meeting
// context and two sections typed through the test input method and autosaved, the template used
// (the editor closes and the catalogue shows it chosen), an own template edited over a save made
// elsewhere (the conflict resolved with this machine's text), the panel closed with the editor open
// (its saved draft removed), and a quit with the editor open.
TEST_F(TemplateEditorDesktopTest, TheInstalledBuildEditsASummaryTemplateInTheRecordingPanel) {
  ASSERT_TRUE(portIsFree(kProductionPort)) << "port " << kProductionPort << " is taken";
  LocalInstallation local;
  servicedouble::ServiceDoubleThread double_(kProductionPort);
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(local.launch(), "template-editor", local.program());
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto panelIs = [](const char* mode) {
    return [mode](const json& r) {
      const json& panel = r["audioPanel"];
      return panel.is_object() && panel["mode"] == mode && panel["presented"] == true;
    };
  };
  const auto text = [&](const char* selector) { return app.panelText(selector); };
  const auto draftFiles = [&] { return templateDraftFiles(local); };
  const auto posts = [&](const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : double_.service().requests())
      if (request.method == "POST" && request.path == path) ++count;
    return count;
  };
  const auto openCatalogue = [&] {
    EXPECT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
    EXPECT_TRUE(app.waitFor(panelIs("recording-details"), kStartTimeout));
    EXPECT_TRUE(app.panelClick("[data-key=tab-summary]"));
    EXPECT_TRUE(app.panelClick("[data-key=choose-template]:enabled"));
    EXPECT_TRUE(app.waitFor(panelIs("templates")));
  };
  // Types `words` into the field `selector` as a conversion.
  const auto typeInto = [&](const std::string& selector, const std::string& reading,
                            const std::string& words) {
    // The conversion goes to the field that has the focus by then; a
    // click that met the form moving (a field's error line coming or
    // going) is made again.
    const std::string focused = selector + ":focus";
    bool focus = false;
    for (int attempt = 0; attempt < 5 && !focus; ++attempt) {
      EXPECT_TRUE(app.panelClick(selector.c_str())) << selector;
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      while (!(focus = text(focused.c_str()).is_string()) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(focus) << selector;
    EXPECT_TRUE(app.panelCompose(reading, words)) << selector;
  };
  const auto saveState = [&] { return text(".template-save-state"); };

  openCatalogue();
  ASSERT_TRUE(app.panelClick("[data-key=template-new]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("template-editor")));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return text("[data-key=template-name]").is_string(); }));
  typeInto("[data-key=template-name]", "えいぎょうていれい", "営業定例");
  typeInto("[data-key=template-context]", "しゅうじのていれい", "週次の定例会議");
  typeInto(".template-section:nth-child(1) textarea", "かじょうがき", "箇条書きにする");
  typeInto(".template-section:nth-child(1) input", "けっていじこう", "決定事項");
  // As for the fields: a click that met the form moving is made again.
  bool added = false;
  for (int attempt = 0; attempt < 5 && !added; ++attempt) {
    ASSERT_TRUE(app.panelClick("[data-key=template-section-add]"));
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!(added = text(".template-section:nth-child(2) input").is_string()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(added) << text(".template-editor").dump() << " "
                     << app.writeDrawnSnapshot(outputDir() / "template-editor-failed.png");
  typeInto(".template-section:nth-child(2) input", "しゅくだい", "宿題");
  typeInto(".template-section:nth-child(2) textarea", "たんとうしゃ", "担当者と期限を添える");
  ASSERT_TRUE(app.waitFor([&](const json&) { return saveState() == "保存済み"; }))
      << saveState().dump() << " " << text(".template-editor").dump() << " "
      << app.writeDrawnSnapshot(outputDir() / "template-editor-failed.png");
  ASSERT_EQ(posts("/v1/templates-recipes"), 1u);
  // One creation (the first valid draft), then updates as typing went on:
  // the double holds what was typed last.
  std::optional<json> created;
  const auto savedLast = [&] {
    created = stores.summaries->summaryTemplateNamed("営業定例");
    return created && (*created)["contents"]["structure"]["sections"].size() == 2u &&
           (*created)["contents"]["structure"]["sections"][1]["instruction"] ==
               "担当者と期限を添える" &&
           saveState() == "保存済み";
  };
  ASSERT_TRUE(app.waitFor([&](const json&) { return savedLast(); }))
      << (created ? created->dump() : "none");
  EXPECT_EQ((*created)["contents"]["name"], "営業定例");
  ASSERT_EQ((*created)["contents"]["structure"]["sections"].size(), 2u) << created->dump();
  EXPECT_EQ((*created)["contents"]["structure"]["sections"][1]["title"], "宿題");
  EXPECT_EQ((*created)["contents"]["structure"]["meeting_context"], "週次の定例会議");
  EXPECT_EQ(text(".template-count"), "文字数 42 / 20000");
  std::this_thread::sleep_for(1s);
  const fs::path editorShot = outputDir() / "template-editor.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(editorShot));
  std::cout << "template editor: " << editorShot.string() << std::endl;
  EXPECT_EQ(draftFiles(), 1u);

  // Used: the editor closes, the catalogue shows it chosen and the
  // fully saved draft is gone.
  ASSERT_TRUE(app.panelClick("[data-key=template-select]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("templates")));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json chosen = text(".templates-tab > p");
    return chosen.is_string() && chosen.get<std::string>().find("営業定例") != std::string::npos;
  })) << text(".templates-tab").dump();
  EXPECT_EQ(draftFiles(), 0u);
  std::this_thread::sleep_for(1s);
  const fs::path catalogueShot = outputDir() / "template-catalogue.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(catalogueShot));
  std::cout << "template catalogue: " << catalogueShot.string() << std::endl;

  // An own template edited, then the panel closed with the editor open.
  ASSERT_TRUE(app.panelClick("[data-key=templates-MINE]:enabled"));
  ASSERT_TRUE(app.panelClick("[data-key^=template-edit-]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("template-editor")));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return text("[data-key=template-name]").is_string(); }));
  // Saved meanwhile elsewhere: this save meets the newer version, the
  // three versions are shown and this machine's is saved on the new base.
  std::string edited;
  for (const auto& request : double_.service().requests())
    if (request.method == "GET" && request.path.starts_with("/v1/templates-recipes/"))
      edited = request.path.substr(std::string("/v1/templates-recipes/").size());
  ASSERT_TRUE(stores.summaries->summaryTemplate(edited).has_value()) << edited;
  const json before = (*stores.summaries->summaryTemplate(edited))["version"];
  stores.summaries->renameSummaryTemplate(edited, "営業定例（共有）");
  typeInto("[data-key=template-description]", "せつめい", "営業部の定例");
  ASSERT_TRUE(app.waitFor([&](const json&) { return text(".template-conflict").is_string(); }))
      << saveState().dump();
  std::this_thread::sleep_for(1s);
  const fs::path conflictShot = outputDir() / "template-conflict.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(conflictShot));
  std::cout << "template conflict: " << conflictShot.string() << std::endl;
  ASSERT_TRUE(app.panelClick("[data-key=template-resolve-merged]:enabled"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return saveState() == "保存済み" && stores.summaries->templateCreations() == 1;
  }));
  // Their save, then this one on top of it.
  EXPECT_EQ((*stores.summaries->summaryTemplate(edited))["version"], before.get<int>() + 2);
  ASSERT_TRUE(app.waitFor([&](const json&) {
    for (const auto& request : double_.service().requests())
      if (request.method == "PUT" && request.body.find("営業部の定例") != std::string::npos)
        return true;
    return false;
  }));
  ASSERT_TRUE(app.waitFor([&](const json&) { return saveState() == "保存済み"; }));
  EXPECT_EQ(draftFiles(), 1u);
  ASSERT_TRUE(app.panelClick("[data-key=close]:enabled"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["audioPanel"].is_null(); }))
      << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(draftFiles(), 0u) << "a saved draft is removed when its editor closes";

  // A quit with the editor open waits for the page to hand over the
  // editor, then the application ends normally.
  openCatalogue();
  ASSERT_TRUE(app.panelClick("[data-key=template-new]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("template-editor")));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return text("[data-key=template-name]").is_string(); }));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0))
      << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(stores.summaries->templateCreations(), 1);
}

// Types `words` into the recording panel's field `selector` as a conversion
// of `reading` through the test input method; a click that met the form
// moving (a field's error line coming or going) is made again.
bool composeInPanelField(App& app, const std::string& selector, const std::string& reading,
                         const std::string& words) {
  const std::string focused = selector + ":focus";
  bool focus = false;
  for (int attempt = 0; attempt < 5 && !focus; ++attempt) {
    if (!app.panelClick(selector.c_str())) return false;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!(focus = app.panelText(focused.c_str()).is_string()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
  }
  return focus && app.panelCompose(reading, words);
}

// A template draft outlives the program. A quit pressed the moment a
// conversion ended still hands the typed name over (the page sends its
// last edit, then its close answer, and the exit goes on); the next run
// lists the draft and opens it with that name. A creation whose reply was
// cut off by a kill is reopened in the run after, held back until 再試行,
// which repeats the same request: the service creates the template once.
TEST_F(TemplateEditorDesktopTest, TheInstalledBuildKeepsATemplateDraftThroughAQuitAndAKill) {
  ASSERT_TRUE(portIsFree(kProductionPort)) << "port " << kProductionPort << " is taken";
  LocalInstallation local;
  servicedouble::ServiceDoubleThread double_(kProductionPort);
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  const auto panelIs = [](const char* mode) {
    return [mode](const json& r) {
      const json& panel = r["audioPanel"];
      return panel.is_object() && panel["mode"] == mode && panel["presented"] == true;
    };
  };
  const auto editorShown = [](const json& r) -> json {
    const json& panel = r["audioPanel"];
    return panel.is_object() ? panel["templateEditor"] : json();
  };
  const auto openCatalogue = [&](App& app) {
    ASSERT_TRUE(app.waitRevealed());
    ASSERT_TRUE(app.openNote(meeting));
    ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
    ASSERT_TRUE(app.waitFor(panelIs("recording-details"), kStartTimeout));
    ASSERT_TRUE(app.panelClick("[data-key=tab-summary]"));
    ASSERT_TRUE(app.panelClick("[data-key=choose-template]:enabled"));
    ASSERT_TRUE(app.waitFor(panelIs("templates")));
  };
  const auto openKeptDraft = [&](App& app) {
    ASSERT_NO_FATAL_FAILURE(openCatalogue(app));
    ASSERT_TRUE(app.panelClick("[data-key^=template-draft-]:enabled"));
    ASSERT_TRUE(app.waitFor(panelIs("template-editor")));
  };
  const auto creations = [&] {
    std::vector<servicedouble::RecordedRequest> found;
    for (const auto& request : double_.service().requests())
      if (request.method == "POST" && request.path == "/v1/templates-recipes")
        found.push_back(request);
    return found;
  };
  ASSERT_EQ(templateDraftFiles(local), 0u);

  {
    App app(local.launch(), "template-quit-typing", local.program());
    ASSERT_NO_FATAL_FAILURE(openCatalogue(app));
    ASSERT_TRUE(app.panelClick("[data-key=template-new]:enabled"));
    ASSERT_TRUE(app.waitFor(panelIs("template-editor")));
    ASSERT_TRUE(app.waitFor(
        [&](const json&) { return app.panelText("[data-key=template-name]").is_string(); }));
    ASSERT_TRUE(
        composeInPanelField(app, "[data-key=template-name]", "えいぎょうていれい", "営業定例"));
    ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
    EXPECT_EQ(app.child().waitExit(20s), std::optional<int>(0))
        << "the quit was refused: " << readFile(app.output()).substr(0, 4000);
  }
  EXPECT_EQ(templateDraftFiles(local), 1u) << "a draft never saved to the service is kept";
  EXPECT_TRUE(creations().empty()) << "a template without its sections is not sent";

  {
    App app(local.launch(), "template-killed", local.program());
    ASSERT_NO_FATAL_FAILURE(openKeptDraft(app));
    auto reopened = app.waitFor([&](const json& r) {
      const json editor = editorShown(r);
      return editor.is_object() && editor["fields"].is_object();
    });
    ASSERT_TRUE(reopened);
    EXPECT_EQ(editorShown(*reopened)["fields"]["name"], "営業定例")
        << "the name typed just before the quit";
    // The service applies the creation but its reply never comes back.
    double_.service().script("POST", "/v1/templates-recipes",
                             servicedouble::ScriptedReply::dropAfterHandling(120s));
    ASSERT_TRUE(composeInPanelField(app, "[data-key=template-context]", "しゅうじのていれい",
                                    "週次の定例会議"));
    ASSERT_TRUE(composeInPanelField(app, ".template-section:nth-child(1) input", "けっていじこう",
                                    "決定事項"));
    ASSERT_TRUE(composeInPanelField(app, ".template-section:nth-child(1) textarea", "かじょうがき",
                                    "箇条書きにする"));
    ASSERT_TRUE(app.waitFor([&](const json&) {
      return stores.summaries->templateCreations() == 1;
    })) << readFile(app.output()).substr(0, 4000);
    // Its answer is still awaited (or already given up as unknown).
    ASSERT_TRUE(app.waitFor([&](const json& r) {
      const json state = editorShown(r)["saveState"];
      return state == "SAVING" || state == "UNKNOWN";
    }));
    app.child().signal(SIGKILL);
    ASSERT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(128 + SIGKILL));
  }
  ASSERT_EQ(creations().size(), 1u);
  EXPECT_EQ(templateDraftFiles(local), 1u);

  {
    App app(local.launch(), "template-recovered", local.program());
    ASSERT_NO_FATAL_FAILURE(openKeptDraft(app));
    // A draft whose creation is in doubt is not shown as editable text
    // until that creation is settled.
    auto held = app.waitFor([&](const json& r) { return editorShown(r).is_object(); });
    ASSERT_TRUE(held) << readFile(app.output()).substr(0, 4000);
    EXPECT_TRUE(editorShown(*held)["fields"].is_null()) << editorShown(*held).dump();
    EXPECT_EQ(creations().size(), 1u) << "nothing is resent before 再試行";
    ASSERT_TRUE(app.panelClick("[data-key=template-retry]:enabled"));
    auto saved = app.waitFor([&](const json& r) {
      const json editor = editorShown(r);
      return editor.is_object() && editor["saveState"] == "SAVED";
    });
    ASSERT_TRUE(saved) << readFile(app.output()).substr(0, 4000);
    EXPECT_EQ(editorShown(*saved)["fields"]["name"], "営業定例");
    const auto posts = creations();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
    EXPECT_EQ(posts[0].body, posts[1].body);
    EXPECT_EQ(stores.summaries->templateCreations(), 1) << "the repeat is a replay";
    ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
    EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0))
        << outputTail(app.output());
  }
}

// How many times `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A new template's editor, as the user meets it: nothing is called wrong
// before the user has typed or left a field; every field, the three
// choices too, says what it is; a field left empty says so once the user
// has gone on to the next one (and the save state with it), and stops once
// it is filled. A name holding markup is shown as the text it is.
TEST_F(TemplateEditorDesktopTest, ANewTemplateComplainsOnlyOfTheFieldsTheUserLeft) {
  ASSERT_TRUE(portIsFree(kProductionPort)) << "port " << kProductionPort << " is taken";
  LocalInstallation local;
  servicedouble::ServiceDoubleThread double_(kProductionPort);
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(local.launch(), "template-field-errors", local.program());
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  const auto panelIs = [](const char* mode) {
    return [mode](const json& r) {
      const json& panel = r["audioPanel"];
      return panel.is_object() && panel["mode"] == mode && panel["presented"] == true;
    };
  };
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1s);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::cout << path.string() << std::endl;
  };
  const std::string complaint = "入力内容を確認してください";
  const auto editorText = [&] {
    const json text = app.panelText(".template-editor");
    return text.is_string() ? text.get<std::string>() : std::string();
  };
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(panelIs("recording-details"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-key=tab-summary]"));
  ASSERT_TRUE(app.panelClick("[data-key=choose-template]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("templates")));
  ASSERT_TRUE(app.panelClick("[data-key=template-new]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("template-editor")));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return app.panelText("[data-key=template-name]").is_string(); }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(occurrences(editorText(), complaint), 0u) << editorText();
  shot("template-editor-opened.png");

  // Each field's name, the selects' as well.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"template-name", "名前"},        {"template-description", "説明"},
      {"template-icon", "アイコン"},    {"template-category", "カテゴリ"},
      {"template-model", "要約モデル"}, {"template-context", "会議の前提"}};
  for (const auto& [key, label] : labels)
    EXPECT_EQ(app.panelText(("label.field:has([data-key=" + key + "]) > .field-label").c_str()),
              label)
        << key;

  // Into the name and out of it again, empty: the name is wrong, once.
  ASSERT_TRUE(composeInPanelField(app, "[data-key=template-description]", "せつめい", "説明文"));
  ASSERT_TRUE(app.panelClick("[data-key=template-name]"));
  ASSERT_TRUE(app.panelClick("[data-key=template-description]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("label.field:has([data-key=template-name]) + .field-error") ==
           complaint + "。";
  })) << editorText();
  EXPECT_EQ(app.panelText(".template-save-state"), complaint);
  EXPECT_EQ(occurrences(editorText(), complaint), 2u) << editorText();
  shot("template-editor-name-left.png");

  // A name with markup in it: the error goes and the name stays text.
  ASSERT_TRUE(composeInPanelField(app, "[data-key=template-name]", "ていれい", "<b>定例</b>"));
  ASSERT_TRUE(app.panelClick("[data-key=template-description]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("label.field:has([data-key=template-name]) + .field-error").is_null();
  })) << editorText();
  // The section is still empty but the user has not been in it.
  EXPECT_EQ(occurrences(editorText(), complaint), 0u) << editorText();
  EXPECT_TRUE(app.panelText(".template-editor b").is_null());
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() && panel["templateEditor"].is_object() &&
           panel["templateEditor"]["fields"].is_object() &&
           panel["templateEditor"]["fields"]["name"] == "<b>定例</b>";
  }));
  shot("template-editor-named.png");
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

}  // namespace
}  // namespace norvale
