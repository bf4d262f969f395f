/*
 * Drives a ShellOverlayWebView through whole file drags with a fake indicator and a fake editor in
 * place of the real ones. The fixture's install() gives the view callbacks that read the fixture's
 * fields at call time, so a test changes a field and the next drag sees it. Results are read from
 * three places: the view's answers, the indicator's state and the drops the editor recorded. An
 * empty optional from the view means the drag is left to the web view, which differs from a
 * refusal such as false or DragOperation::none. The last test covers offersFileURLs alone, without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/shell/host/ShellOverlayWebView.h"
#include "platform/ui/NoteImageDropEditor.h"

namespace norvale {
namespace {

class RecordingOverlay final : public NoteImageDropOverlay {
 public:
  std::optional<NoteImageDropPresentation> presentation() const override { return presentation_; }
  void setPresentation(std::optional<NoteImageDropPresentation> p) override { presentation_ = p; }
  bool isHidden() const override { return hidden_; }
  void setHidden(bool hidden) override { hidden_ = hidden; }
  void setNeedsDisplay() override { ++redraws; }
  int redraws = 0;

 private:
  // Starts as busy and visible, the opposite of what installation must leave, so the checks after
  // install() cannot pass on untouched defaults.
  std::optional<NoteImageDropPresentation> presentation_ = NoteImageDropPresentation::busy;
  bool hidden_ = false;
};

// By default an editor that is ready and takes every drop; a test spoils one property to see its
// effect alone.
class StubEditor final : public NoteImageDropEditor {
 public:
  bool webCreated() const override { return created; }
  bool loaded() const override { return isLoaded; }
  bool stopped() const override { return isStopped; }
  std::optional<NoteImageDropPresentation> noteImageDropPresentation() const override {
    return presentation;
  }
  // The drop is recorded before the answer is given, so a refused drop still counts in `drops`.
  bool dropNoteImage(const std::vector<std::string>& fileURLs) override {
    drops.push_back(fileURLs);
    return takes;
  }
  bool created = true;
  bool isLoaded = true;
  bool isStopped = false;
  std::optional<NoteImageDropPresentation> presentation = NoteImageDropPresentation::accepting;
  bool takes = true;
  std::vector<std::vector<std::string>> drops;
};

// The drag that should succeed. Fields not set here keep FileDrag's own defaults, and the refusal
// cases start from it and change one thing.
FileDrag fileDrag() {
  FileDrag drag;
  drag.carriesFileURLs = true;
  drag.allowsCopy = true;
  drag.location = {300, 400};
  return drag;
}

class ShellOverlayWebViewTest : public ::testing::Test {
 protected:
  void install() {
    view_.installNoteImageDrop(
        overlay_, [this] { return editorShown_ ? &editor_ : nullptr; },
        [this](UIPoint point) {
          // Keeps the probed point and the view's flag as they were during the hit test, since the
          // flag is down again once the drag call returns.
          probed_ = point;
          probeSawResolving_ = view_.resolvingPointerHit();
          return hit_;
        });
  }

  ShellOverlayWebView view_;
  std::shared_ptr<RecordingOverlay> overlay_ = std::make_shared<RecordingOverlay>();
  StubEditor editor_;
  bool editorShown_ = true;
  DropHit hit_ = DropHit::shellView;
  std::optional<UIPoint> probed_;
  bool probeSawResolving_ = false;
};

TEST_F(ShellOverlayWebViewTest, OnlyFileDragsAfterInstallationAreTakenOver) {
  // With no callbacks installed even a file drag must give an empty answer, not
  // DragOperation::none.
  EXPECT_FALSE(view_.dragMoved(fileDrag())) << "not installed yet";
  install();
  EXPECT_TRUE(overlay_->isHidden());
  EXPECT_FALSE(overlay_->presentation());
  FileDrag text = fileDrag();
  text.carriesFileURLs = false;
  EXPECT_FALSE(view_.dragMoved(text));
  EXPECT_FALSE(view_.prepareDrop(text));
  EXPECT_FALSE(view_.performDrop(text, {"file:///tmp/a.png"}));
  EXPECT_FALSE(view_.dragLeft(&text));
  // A null drag carries no types to judge by, so with no file drag in progress the answer is
  // false; after an accepted move the same call gives true.
  EXPECT_FALSE(view_.dragLeft(nullptr));
  EXPECT_FALSE(view_.wantsPeriodicDraggingUpdates());
  EXPECT_TRUE(editor_.drops.empty());
}

TEST_F(ShellOverlayWebViewTest, AnAcceptingEditorShowsTheIndicatorAndTakesTheFileURLsOnly) {
  install();
  EXPECT_EQ(view_.dragMoved(fileDrag()), DragOperation::copy);
  EXPECT_EQ(probed_, (UIPoint{300, 400}));
  EXPECT_TRUE(view_.handlingFileDrag());
  EXPECT_EQ(view_.wantsPeriodicDraggingUpdates(), true);
  EXPECT_EQ(overlay_->presentation(), NoteImageDropPresentation::accepting);
  EXPECT_FALSE(overlay_->isHidden());
  // The first move has already drawn the indicator, so the count taken here must stay the same
  // when an identical move follows.
  int redraws = overlay_->redraws;
  view_.dragMoved(fileDrag());
  EXPECT_EQ(overlay_->redraws, redraws) << "an unchanged indicator is left alone";

  EXPECT_EQ(view_.prepareDrop(fileDrag()), true);
  // Five items go in and two come out. "filex:/d" and "file" show that the scheme must match up to
  // its colon, and "FILE:" that case is ignored; the survivors keep their order and spelling.
  EXPECT_EQ(view_.performDrop(fileDrag(), {"file:///tmp/a.png", "https://example.com/b.png",
                                           "FILE:///tmp/c.png", "filex:/d", "file"}),
            true);
  ASSERT_EQ(editor_.drops.size(), 1u);
  EXPECT_EQ(editor_.drops[0], (std::vector<std::string>{"file:///tmp/a.png", "FILE:///tmp/c.png"}));
  EXPECT_TRUE(overlay_->isHidden());
  EXPECT_FALSE(view_.handlingFileDrag());

  // The editor's own refusal is the answer.
  editor_.takes = false;
  // No move or prepareDrop precedes this call, so performDrop has to find the editor by itself.
  // The count of 2 below shows that the editor was asked and its false passed on.
  EXPECT_EQ(view_.performDrop(fileDrag(), {"file:///tmp/a.png", "file:///tmp/b.png"}), false);
  EXPECT_EQ(editor_.drops.size(), 2u);
}

TEST_F(ShellOverlayWebViewTest, DragsThatCannotReachAnEditorOfferNothing) {
  struct Case {
    const char* what;
    // A plain function pointer, which only lambdas without captures convert to; whatever a case
    // may change therefore comes in by reference.
    void (*change)(FileDrag&, StubEditor&, DropHit&, bool& shown);
  };
  const Case cases[] = {
      {"started in this application",
       [](FileDrag& d, StubEditor&, DropHit&, bool&) { d.fromThisApplication = true; }},
      {"copy not allowed", [](FileDrag& d, StubEditor&, DropHit&, bool&) { d.allowsCopy = false; }},
      {"another window",
       [](FileDrag& d, StubEditor&, DropHit&, bool&) { d.overViewWindow = false; }},
      {"a panel covers the note",
       [](FileDrag&, StubEditor&, DropHit& h, bool&) { h = DropHit::other; }},
      {"nothing under the point",
       [](FileDrag&, StubEditor&, DropHit& h, bool&) { h = DropHit::none; }},
      {"no editor", [](FileDrag&, StubEditor&, DropHit&, bool& shown) { shown = false; }},
      {"editor not loaded", [](FileDrag&, StubEditor& e, DropHit&, bool&) { e.isLoaded = false; }},
      {"editor web view not made",
       [](FileDrag&, StubEditor& e, DropHit&, bool&) { e.created = false; }},
      {"editor stopped", [](FileDrag&, StubEditor& e, DropHit&, bool&) { e.isStopped = true; }},
      {"editor cannot receive",
       [](FileDrag&, StubEditor& e, DropHit&, bool&) { e.presentation.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases run on one fixture, so the editor, its visibility and the hit are put back first;
    // otherwise one case's change would make the later ones refuse for the wrong reason.
    editor_ = StubEditor();
    editorShown_ = true;
    // A hit on the editor itself is as good as one on the shell page, so each refusal below comes
    // from the case's own change.
    hit_ = DropHit::editorView;
    install();
    FileDrag drag = fileDrag();
    c.change(drag, editor_, hit_, editorShown_);
    EXPECT_EQ(view_.dragMoved(drag), DragOperation::none);
    EXPECT_TRUE(view_.handlingFileDrag()) << "still handled here, never by the page";
    EXPECT_TRUE(overlay_->isHidden());
    EXPECT_EQ(view_.prepareDrop(drag), false);
    EXPECT_EQ(view_.performDrop(drag, {"file:///tmp/a.png"}), false);
    EXPECT_TRUE(editor_.drops.empty());
  }
}

TEST_F(ShellOverlayWebViewTest, AReadOnlyOrBusyEditorShowsItsStateButRefusesTheDrop) {
  // Here the indicator and the drag answer part ways: the state is shown to the user, while the
  // operation stays none because only an accepting editor can take the files.
  for (auto state : {NoteImageDropPresentation::readOnly, NoteImageDropPresentation::busy}) {
    editor_.presentation = state;
    install();
    EXPECT_EQ(view_.dragMoved(fileDrag()), DragOperation::none);
    EXPECT_EQ(overlay_->presentation(), state);
    EXPECT_FALSE(overlay_->isHidden());
    EXPECT_EQ(view_.prepareDrop(fileDrag()), false);
    EXPECT_TRUE(overlay_->isHidden()) << "a refused drop hides the indicator";
    EXPECT_FALSE(view_.handlingFileDrag());
    // prepareDrop has already ended the drag, so this checks that a drop arriving anyway is judged
    // afresh and never reaches the editor.
    EXPECT_EQ(view_.performDrop(fileDrag(), {"file:///tmp/a.png"}), false);
  }
  EXPECT_TRUE(editor_.drops.empty());
}

TEST_F(ShellOverlayWebViewTest, LeavingClearsTheIndicatorAndAGoneIndicatorIsHarmless) {
  install();
  view_.dragMoved(fileDrag());
  // True although the drag is null, because the move before it left a file drag in progress.
  EXPECT_TRUE(view_.dragLeft(nullptr));
  EXPECT_TRUE(overlay_->isHidden());
  EXPECT_FALSE(overlay_->presentation());
  EXPECT_FALSE(view_.handlingFileDrag());
  // Not handling, but the drag is a file drag this view would take.
  FileDrag drag = fileDrag();
  EXPECT_TRUE(view_.dragLeft(&drag));

  // The fixture held the last strong reference, so the view's weak one now expires. Moves and
  // drops must go on working without an indicator.
  overlay_.reset();
  EXPECT_EQ(view_.dragMoved(fileDrag()), DragOperation::copy);
  EXPECT_EQ(view_.performDrop(fileDrag(), {"file:///tmp/a.png"}), true);
}

TEST_F(ShellOverlayWebViewTest, TheDropProbeCountsAsPointerMotion) {
  std::vector<std::optional<PointerInput>> asked;
  view_.passesNoteInput = [&](UIPoint, std::optional<PointerInput> input) {
    asked.push_back(input);
    return true;
  };
  view_.installNoteImageDrop(
      overlay_, [this] { return &editor_; },
      [this](UIPoint point) {
        // Asks with a press on purpose: during a probe the view has to replace it with motion
        // before the rule hears it.
        return view_.passesPointer(point, PointerInput::press) ? DropHit::editorView
                                                               : DropHit::shellView;
      });
  EXPECT_TRUE(view_.passesPointer({1, 1}, PointerInput::press));
  EXPECT_EQ(view_.dragMoved(fileDrag()), DragOperation::copy);
  EXPECT_TRUE(view_.passesPointer({1, 1}, std::nullopt));
  // The direct press arrives as given, the probe's press arrives as motion, and a missing input
  // stays missing. The single motion also shows that one move probes once.
  EXPECT_EQ(asked, (std::vector<std::optional<PointerInput>>{PointerInput::press,
                                                             PointerInput::motion, std::nullopt}));
  EXPECT_FALSE(view_.resolvingPointerHit());

  // A probe inside a probe leaves the flag set until the outer one ends.
  std::vector<bool> during;
  view_.installNoteImageDrop(
      overlay_, [this] { return &editor_; },
      [&](UIPoint) {
        during.push_back(view_.resolvingPointerHit());
        // Only the first probe starts another move. The inner probe finds one entry already
        // recorded, adds its own, sees size 2 and stops, so the nesting is one deep.
        if (during.size() == 1) view_.dragMoved(fileDrag());
        during.push_back(view_.resolvingPointerHit());
        return DropHit::shellView;
      });
  view_.dragMoved(fileDrag());
  // In order: outer start, inner start, inner end, outer end. If the inner probe lowered the flag
  // instead of restoring its earlier value, the last entry would be false.
  EXPECT_EQ(during, (std::vector<bool>{true, true, true, true}));
  EXPECT_FALSE(view_.resolvingPointerHit());
}

// "text/uri-list" is needed for a yes, and either browser link type turns it into a no, wherever
// it stands in the list. Other types beside it change nothing, and an empty list offers no files.
TEST(FileDropTypes, UriListsCountAsFilesUnlessABrowserMarksThemAsLinks) {
  EXPECT_TRUE(offersFileURLs({"x-special/gnome-copied-files", "text/uri-list"}));
  EXPECT_TRUE(offersFileURLs({"text/uri-list"}));
  EXPECT_FALSE(offersFileURLs({"text/uri-list", "_NETSCAPE_URL", "text/plain"}));
  EXPECT_FALSE(offersFileURLs({"text/x-moz-url", "text/uri-list"}));
  EXPECT_FALSE(offersFileURLs({"text/plain", "text/html", "image/png"}));
  EXPECT_FALSE(offersFileURLs({}));
}

}  // namespace
}  // namespace norvale
