/*
 * Drives the cursor mirror against fake web views whose page calls stay pending until a test
 * answers or fails them, so the test decides the order of replies. A round runs from update or
 * refresh, through a measurement call to the sources that need one and their replies, to one
 * overlay call that gives the target the regions in its own coordinates. The scene shares one fake
 * geometry with the mirror, and a test changes a placement there to change what the mirror sees
 * next. The last test covers the holder of two mirrors, which keeps, replaces or drops them as a
 * plan asks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/notes/editor/host/NoteControlCursorMirror.h"
#include "features/notes/editor/host/WebControlCursorMirrors.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewGeometry.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Surface = MirrorSource::Surface;

// Builds both what a source answers and what the layer should hold. Cursor and radii are fixed, so
// two regions differ in position and size alone.
json mirrorRegion(double x, double y, double width, double height) {
  return {{"x", x},
          {"y", y},
          {"width", width},
          {"height", height},
          {"cursor", "pointer"},
          {"radii", json::array({0, 0, 0, 0})}};
}

// Width and height are the page's own idea of its size. They have to match the placement of the
// view, or the mirror refuses the whole reply.
json measurement(double width, double height, json regions) {
  return {{"width", width}, {"height", height}, {"regions", std::move(regions)}};
}

// An editor page (target) at (0, 0) of 800 x 600 and three source panes in
// window 1, with no replies yet.
struct MirrorScene {
  // Files the placement under the view's raw pointer, which is also how the tests later move,
  // resize or hide that view.
  std::shared_ptr<FakeWebView> make(const char* world, WebViewGeometry::Placement place) {
    WebViewConfiguration configuration;
    configuration.contentWorldName = world;
    auto web = std::make_shared<FakeWebView>(std::move(configuration));
    geometry.placements[web.get()] = place;
    return web;
  }

  // Declared before the views because their initializers call make, which writes into it.
  FakeWebViewGeometry geometry;
  // A placement reads window, x, y, width, height, so the audio panel below sits at (400, 300) and
  // measures 300 x 200.
  std::shared_ptr<FakeWebView> editor = make("NorvaleJPEditor", {1, 0, 0, 800, 600});
  std::shared_ptr<FakeWebView> shell = make("NorvaleJPShell", {1, 0, 0, 800, 200});
  std::shared_ptr<FakeWebView> audio = make("NorvaleJPAudio", {1, 400, 300, 300, 200});
  std::shared_ptr<FakeWebView> chat = make("QuorelChat", {1, 500, 0, 200, 600});
};

// The overlay calls sent to `web`, oldest first, as {regions, owner}.
std::vector<json> overlays(const FakeWebView& web) {
  // No test answers the editor's overlay calls, so they stay pending and serve as a log of the
  // layers sent.
  std::vector<json> calls;
  for (const auto& pending : web.pendingPageCalls())
    if (pending.call.body == NoteControlCursorMirror::kOverlayScript)
      calls.push_back(pending.call.arguments);
  return calls;
}

// The index of the pending source measurement of `web`.
std::optional<std::size_t> measureCall(const FakeWebView& web) {
  // Answering a call takes it out of the pending list and shifts the later ones down, so an index
  // has to be looked up again after each answer.
  const auto& calls = web.pendingPageCalls();
  for (std::size_t index = 0; index < calls.size(); ++index)
    if (calls[index].call.body == NoteControlCursorMirror::kSourceScript) return index;
  return std::nullopt;
}

// One layer goes out per round, after the last awaited reply, with each region moved from its
// source's coordinates to the target's.
TEST(NoteControlCursorMirror, JoinsTheSourcesRepliesIntoOneLayer) {
  MirrorScene scene;
  NoteControlCursorMirror mirror(scene.editor, NoteControlCursorMirror::TargetSurface::editor,
                                 scene.geometry);
  mirror.update({{scene.shell, Surface::shell}, {scene.audio, Surface::audio}});

  ASSERT_TRUE(measureCall(*scene.shell));
  ASSERT_TRUE(measureCall(*scene.audio));
  // The limit given to the page depends on the kind of source: 8 regions for the shell, 32 for the
  // audio panel.
  EXPECT_EQ(scene.shell->pendingPageCalls()[*measureCall(*scene.shell)].call.arguments,
            (json{{"kind", "shell"}, {"limit", 8}}));
  EXPECT_EQ(scene.audio->pendingPageCalls()[*measureCall(*scene.audio)].call.arguments,
            (json{{"kind", "audio"}, {"limit", 32}}));

  // The audio panel answers first although it is listed second. The shell's reply is still
  // awaited, so no layer may go out yet.
  scene.audio->answerPageCallForTesting(
      *measureCall(*scene.audio),
      measurement(300, 200, json::array({mirrorRegion(10, 10, 20, 20)})));
  EXPECT_TRUE(overlays(*scene.editor).empty());
  scene.shell->answerPageCallForTesting(
      *measureCall(*scene.shell), measurement(800, 200, json::array({mirrorRegion(5, 6, 30, 20)})));
  const std::vector<json> sent = overlays(*scene.editor);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["owner"], mirror.owner());
  // Regions stand in the order their replies came. The audio region at (10, 10) moves by the
  // panel's (400, 300) to (410, 310); the shell shares the editor's origin, so its region keeps
  // (5, 6).
  EXPECT_EQ(sent[0]["regions"],
            json::array({mirrorRegion(410, 310, 20, 20), mirrorRegion(5, 6, 30, 20)}));
}

// A bad reply is dropped whole, yet it ends the wait for that source. Otherwise one broken page
// would hold back the regions of the others.
TEST(NoteControlCursorMirror, ARefusedReplyContributesNothingButStillCounts) {
  struct Case {
    const char* name;
    std::function<void(MirrorScene&, std::size_t)> answerShell;
  };
  json nine = json::array();
  // The last region ends at 8 * 40 + 30 = 350, well inside the 800 wide shell, so the count of
  // nine against the limit of 8 is the one thing wrong.
  for (int index = 0; index < 9; ++index) nine.push_back(mirrorRegion(index * 40, 0, 30, 20));
  const Case cases[] = {
      {"width off by a point",
       [](MirrorScene& s, std::size_t i) {
         // The region itself would fit; the page's width of 801 against the placement's 800 is
         // enough to refuse it.
         s.shell->answerPageCallForTesting(
             i, measurement(801, 200, json::array({mirrorRegion(0, 0, 9, 9)})));
       }},
      {"nine regions from the shell",
       [nine](MirrorScene& s, std::size_t i) {
         s.shell->answerPageCallForTesting(i, measurement(800, 200, nine));
       }},
      {"the script failed",
       [](MirrorScene& s, std::size_t i) { s.shell->failPageCallForTesting(i, "TypeError"); }},
      {"the view was resized meanwhile",
       [](MirrorScene& s, std::size_t i) {
         // The height changes after the measurement was asked for, so a reply that was right at
         // that time (200) no longer matches the view (180).
         s.geometry.placements[s.shell.get()].height = 180;
         s.shell->answerPageCallForTesting(
             i, measurement(800, 200, json::array({mirrorRegion(0, 0, 9, 9)})));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorScene scene;
    NoteControlCursorMirror mirror(scene.editor, NoteControlCursorMirror::TargetSurface::editor,
                                   scene.geometry);
    mirror.update({{scene.shell, Surface::shell}, {scene.audio, Surface::audio}});
    // The shell is answered first, so the audio reply below completes the round. Were the refusal
    // not counted, no layer would be sent at all.
    c.answerShell(scene, *measureCall(*scene.shell));
    scene.audio->answerPageCallForTesting(
        *measureCall(*scene.audio),
        measurement(300, 200, json::array({mirrorRegion(10, 10, 20, 20)})));
    const std::vector<json> sent = overlays(*scene.editor);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["regions"], json::array({mirrorRegion(410, 310, 20, 20)}));
  }
}

TEST(NoteControlCursorMirror, CoveredControlsAreNotMirrored) {
  MirrorScene scene;
  // A native view lies over the shell's left half.
  scene.geometry.hits[scene.shell.get()] = [](double x, double) { return x >= 400; };
  // Each region below lies wholly on one side of x = 400: the first spans 10 to 40 and is covered,
  // the second spans 500 to 530 and is reachable.
  NoteControlCursorMirror mirror(scene.editor, NoteControlCursorMirror::TargetSurface::editor,
                                 scene.geometry);
  mirror.update({{scene.shell, Surface::shell}});
  scene.shell->answerPageCallForTesting(
      *measureCall(*scene.shell),
      measurement(800, 200,
                  json::array({mirrorRegion(10, 10, 30, 20), mirrorRegion(500, 10, 30, 20)})));
  const std::vector<json> sent = overlays(*scene.editor);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["regions"], json::array({mirrorRegion(500, 10, 30, 20)}));
}

TEST(NoteControlCursorMirror, WithoutVisibleSourcesTheLayerIsRemoved) {
  MirrorScene scene;
  // Two ways of not being visible to the target: the chat has no placement at all, and the audio
  // panel is in window 2 while the editor is in window 1.
  scene.geometry.placements.erase(scene.chat.get());
  scene.geometry.placements[scene.audio.get()].window = 2;
  NoteControlCursorMirror mirror(scene.editor, NoteControlCursorMirror::TargetSurface::editor,
                                 scene.geometry);
  mirror.update({{scene.chat, Surface::chat}, {scene.audio, Surface::audio}});
  EXPECT_FALSE(measureCall(*scene.chat));
  EXPECT_FALSE(measureCall(*scene.audio));
  // With no reply to wait for, the empty layer goes out during the update itself. It replaces
  // whatever the page showed before.
  const std::vector<json> sent = overlays(*scene.editor);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"regions", json::array()}, {"owner", mirror.owner()}}));

  // A hidden target keeps its layer: nothing is sent.
  scene.geometry.placements.erase(scene.editor.get());
  mirror.refresh();
  EXPECT_EQ(overlays(*scene.editor).size(), 1u);
}

// Replies belong to the round that asked for them. A late one from an older round must not put
// outdated positions on the target.
TEST(NoteControlCursorMirror, ANewerRefreshSupersedesTheOlderReplies) {
  MirrorScene scene;
  NoteControlCursorMirror mirror(scene.editor, NoteControlCursorMirror::TargetSurface::editor,
                                 scene.geometry);
  mirror.update({{scene.shell, Surface::shell}});
  // The first measurement is not withdrawn, so two calls are pending: the older at index 0 and the
  // newer at index 1.
  mirror.refresh();
  ASSERT_EQ(scene.shell->pendingPageCalls().size(), 2u);
  scene.shell->answerPageCallForTesting(
      0, measurement(800, 200, json::array({mirrorRegion(1, 1, 9, 9)})));
  EXPECT_TRUE(overlays(*scene.editor).empty());
  // Index 0 is now the newer call, since the older one left the list when it was answered.
  scene.shell->answerPageCallForTesting(
      0, measurement(800, 200, json::array({mirrorRegion(2, 2, 9, 9)})));
  const std::vector<json> sent = overlays(*scene.editor);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["regions"], json::array({mirrorRegion(2, 2, 9, 9)}));
}

// Each source measured once and answered: the shell with one region, the
// audio panel with one.
struct MeasuredScene : MirrorScene {
  MeasuredScene() {
    mirror.update({{shell, Surface::shell}, {audio, Surface::audio}});
    shell->answerPageCallForTesting(
        *measureCall(*shell), measurement(800, 200, json::array({mirrorRegion(5, 6, 30, 20)})));
    audio->answerPageCallForTesting(
        *measureCall(*audio), measurement(300, 200, json::array({mirrorRegion(10, 10, 20, 20)})));
  }
  NoteControlCursorMirror mirror{editor, NoteControlCursorMirror::TargetSurface::editor, geometry};
};

// Each case makes one change and then passes the same source list again. The mirror has to notice
// by itself what needs measuring and reuse the stored regions of the rest.
TEST(NoteControlCursorMirror, AnUpdateMeasuresOnlyTheSourcesThatChanged) {
  struct Case {
    const char* name;
    std::function<void(MeasuredScene&)> change;
    bool shellMeasured;
    bool audioMeasured;
    // The layer sent once the measurements are answered; none: nothing sent.
    std::optional<json> layer;
  };
  const json shellRegion = mirrorRegion(5, 6, 30, 20);
  const json audioRegion = mirrorRegion(410, 310, 20, 20);
  // On the second measurement the panel answers (20, 20) instead of (10, 10), which gives (420,
  // 320). A layer with this region therefore proves that the new reply was used.
  const json audioAgain = mirrorRegion(420, 320, 20, 20);
  // Regions are relative to the target. With the panel at x = 410 the new region lands at 20 + 410
  // = 430. With the editor at y = 4 the shell's region goes from 6 to 2 and the panel's to 20 +
  // 300 - 4 = 316, so a moved target has both sources measured again.
  const Case cases[] = {
      {"nothing changed", [](MeasuredScene&) {}, false, false, std::nullopt},
      {"the panel was sent new content",
       [](MeasuredScene& s) {
         // A call counts as changing the page unless it says otherwise, whatever its body does.
         PageFunctionCall call;
         call.body = "return true;";
         s.audio->callPageFunction(std::move(call), nullptr);
       },
       false, true, json::array({shellRegion, audioAgain})},
      {"a read of the panel changes nothing",
       [](MeasuredScene& s) {
         PageFunctionCall call;
         call.body = "return document.title;";
         // This flag alone keeps the call from causing a new measurement.
         call.changesPage = false;
         s.audio->callPageFunction(std::move(call), nullptr);
       },
       false, false, std::nullopt},
      {"the person scrolled the panel", [](MeasuredScene& s) { s.audio->inputForTesting(); }, false,
       true, json::array({shellRegion, audioAgain})},
      {"the panel loaded again",
       [](MeasuredScene& s) { s.audio->commitLoadForTesting("norvale-jp-audio://panel"); }, false,
       true, json::array({shellRegion, audioAgain})},
      {"the panel moved without a frame signal",
       [](MeasuredScene& s) { s.geometry.placements[s.audio.get()].x = 410; }, false, true,
       json::array({shellRegion, mirrorRegion(430, 320, 20, 20)})},
      {"the target moved", [](MeasuredScene& s) { s.geometry.placements[s.editor.get()].y = 4; },
       true, true, json::array({mirrorRegion(5, 2, 30, 20), mirrorRegion(420, 316, 20, 20)})},
      {"the panel went out of sight",
       [](MeasuredScene& s) { s.geometry.placements.erase(s.audio.get()); }, false, false,
       json::array({shellRegion})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasuredScene scene;
    ASSERT_EQ(overlays(*scene.editor).size(), 1u);
    EXPECT_EQ(overlays(*scene.editor)[0]["regions"], json::array({shellRegion, audioRegion}));
    c.change(scene);
    // A pending call the change itself made is not the mirror's.
    while (!scene.audio->pendingPageCalls().empty() && !measureCall(*scene.audio))
      scene.audio->failPageCallForTesting(0, "not the mirror's");

    scene.mirror.update({{scene.shell, Surface::shell}, {scene.audio, Surface::audio}});
    EXPECT_EQ(measureCall(*scene.shell).has_value(), c.shellMeasured);
    EXPECT_EQ(measureCall(*scene.audio).has_value(), c.audioMeasured);
    if (c.shellMeasured)
      scene.shell->answerPageCallForTesting(
          *measureCall(*scene.shell),
          measurement(800, 200, json::array({mirrorRegion(5, 6, 30, 20)})));
    if (c.audioMeasured)
      scene.audio->answerPageCallForTesting(
          *measureCall(*scene.audio),
          measurement(300, 200, json::array({mirrorRegion(20, 20, 20, 20)})));
    // When the panel went out of sight nothing was measured, yet the update already sent a second
    // layer, built from the shell's stored region.
    const std::vector<json> sent = overlays(*scene.editor);
    if (!c.layer) {
      // The one layer is the one from the scene's constructor; an unchanged layer is not sent
      // again.
      EXPECT_EQ(sent.size(), 1u);
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["regions"], *c.layer);
    // Measured again, it sends nothing more until the next change.
    scene.mirror.update({{scene.shell, Surface::shell}, {scene.audio, Surface::audio}});
    EXPECT_FALSE(measureCall(*scene.shell));
    EXPECT_FALSE(measureCall(*scene.audio));
    EXPECT_EQ(overlays(*scene.editor).size(), 2u);
  }
}

// One observer is held for the target and one for each listed source, and stop releases them all.
TEST(NoteControlCursorMirror, ObserversFollowTheSourceListAndStopEndsEverything) {
  MirrorScene scene;
  NoteControlCursorMirror mirror(scene.editor, NoteControlCursorMirror::TargetSurface::editor,
                                 scene.geometry);
  mirror.update({{scene.shell, Surface::shell}});
  EXPECT_EQ(scene.geometry.observerCount(), 2);  // the target and the shell
  // The same list while its measurement is awaited asks nothing more.
  mirror.update({{scene.shell, Surface::shell}});
  EXPECT_EQ(scene.geometry.observerCount(), 2);
  EXPECT_EQ(scene.shell->pendingPageCalls().size(), 1u);
  // The new source starts another round, and the shell, which has not answered yet, is asked
  // again. Its first call stays pending, hence two.
  mirror.update({{scene.shell, Surface::shell}, {scene.chat, Surface::chat}});
  EXPECT_EQ(scene.geometry.observerCount(), 3);
  EXPECT_EQ(scene.shell->pendingPageCalls().size(), 2u);

  // A move of the target measures again.
  scene.geometry.frameChangedForTesting(*scene.editor);
  EXPECT_EQ(scene.shell->pendingPageCalls().size(), 3u);
  EXPECT_EQ(scene.chat->pendingPageCalls().size(), 2u);

  mirror.stop();
  EXPECT_EQ(scene.geometry.observerCount(), 0);
  // No round was completed before, so this one call is the empty layer that stop sends to clear
  // the target.
  ASSERT_EQ(overlays(*scene.editor).size(), 1u);
  EXPECT_EQ(overlays(*scene.editor)[0]["regions"], json::array());
  // Late replies and later updates change nothing.
  while (!scene.shell->pendingPageCalls().empty())
    scene.shell->answerPageCallForTesting(0, measurement(800, 200, json::array()));
  // These replies carry the right sizes, so they are ignored because the mirror has stopped and
  // not because they were refused.
  while (!scene.chat->pendingPageCalls().empty())
    scene.chat->answerPageCallForTesting(0, measurement(200, 600, json::array()));
  mirror.update({{scene.audio, Surface::audio}});
  EXPECT_EQ(overlays(*scene.editor).size(), 1u);
  EXPECT_TRUE(scene.audio->pendingPageCalls().empty());
}

TEST(WebControlCursorMirrors, KeepsReplacesAndDropsMirrorsByTarget) {
  MirrorScene scene;
  // Same world and placement as the first editor, so the web view's identity is what tells the two
  // apart.
  auto otherEditor = scene.make("NorvaleJPEditor", {1, 0, 0, 800, 600});
  std::map<std::uint64_t, std::shared_ptr<WebView>> views = {
      {1, scene.shell}, {2, scene.editor}, {3, scene.audio}, {4, otherEditor}};
  WebControlCursorMirrors mirrors(scene.geometry, [&views](std::uint64_t identity) {
    auto found = views.find(identity);
    return found == views.end() ? nullptr : found->second;
  });
  CursorMirrorPlan plan;
  // Identity 9 has no view, so the lookup gives null for it. The mirror must still be made for the
  // other sources.
  plan.note =
      std::vector<MirrorSource>{{1, Surface::shell}, {3, Surface::audio}, {9, Surface::chat}};
  plan.shell = std::vector<MirrorSource>{{3, Surface::audio}};
  // The second argument names the shell mirror's target and the third the note mirror's, as
  // identities to look up.
  mirrors.apply(plan, 1, 2);
  ASSERT_NE(mirrors.noteMirror(), nullptr);
  ASSERT_NE(mirrors.shellMirror(), nullptr);
  EXPECT_EQ(mirrors.noteMirror()->target(), scene.editor.get());
  EXPECT_EQ(mirrors.shellMirror()->target(), scene.shell.get());
  const NoteControlCursorMirror* first = mirrors.noteMirror();
  // Copied as a string because the mirror it comes from is replaced below.
  const std::string owner = first->owner();

  mirrors.apply(plan, 1, 2);
  // The same pointer means the mirror was kept, along with its measurements and its owner name.
  EXPECT_EQ(mirrors.noteMirror(), first);

  // A new editor web view: the old mirror clears its layer, a new one starts.
  mirrors.apply(plan, 1, 4);
  ASSERT_NE(mirrors.noteMirror(), nullptr);
  EXPECT_EQ(mirrors.noteMirror()->target(), otherEditor.get());
  EXPECT_NE(mirrors.noteMirror()->owner(), owner);
  const std::vector<json> cleared = overlays(*scene.editor);
  // The count is left open, since earlier calls to this editor are of no interest; the last one
  // must be the empty layer under the old owner.
  ASSERT_FALSE(cleared.empty());
  EXPECT_EQ(cleared.back(), (json{{"regions", json::array()}, {"owner", owner}}));

  // An absent source list drops that mirror even though its target is still given, and leaves the
  // other one alone.
  plan.note.reset();
  mirrors.apply(plan, 1, 4);
  EXPECT_EQ(mirrors.noteMirror(), nullptr);
  EXPECT_NE(mirrors.shellMirror(), nullptr);
  mirrors.apply(plan, 1, std::nullopt);
  plan.shell.reset();
  mirrors.apply(plan, 1, std::nullopt);
  EXPECT_EQ(mirrors.shellMirror(), nullptr);
}

}  // namespace
}  // namespace norvale
