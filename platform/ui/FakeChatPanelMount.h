/*
 * Stands in for the window side of the chat panel. Calls from the panel's logic land in public
 * fields, while the on…() methods carry a test's events the other way, to whichever listener is
 * set at that moment. Nothing here runs on a clock: a placement takes effect at once, and an
 * animated morph stays pending until finishMorph() or cancelMorph() ends it, or another morph()
 * replaces it.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ui/ChatPanelMount.h"

namespace norvale {

// A ChatPanelMount that records what it was told; a test plays the window's
// presses, the grip's drags, resizes and closing to its listener, as the
// window would (nothing while none is set).
class FakeChatPanelMount final : public ChatPanelMount {
 public:
  explicit FakeChatPanelMount(std::shared_ptr<PaneSurface> surface)
      : surface_(std::move(surface)) {}

  void onPointerPress(bool outsideCard) {
    if (auto* heard = listener()) heard->pointerPressed(outsideCard);
  }
  void onWindowClosing() {
    if (auto* heard = listener()) heard->windowClosing();
  }
  void onResizeBegin(double y) {
    if (auto* heard = listener()) heard->resizeBegan(y);
  }
  void onResizeMove(double y) {
    if (auto* heard = listener()) heard->resizeMoved(y);
  }
  void onResizeEnd() {
    if (auto* heard = listener()) heard->resizeEnded();
  }
  void onContentResized() {
    if (auto* heard = listener()) heard->contentResized();
  }
  void onMoveEnded() {
    if (auto* heard = listener()) heard->moveEnded();
  }

  std::shared_ptr<PaneSurface> surface() const override { return surface_; }
  void mount() override {
    isMounted = true;
    // Counts calls, not the current state: mount, unmount, mount leaves 2.
    mounts += 1;
  }
  void unmount() override { isMounted = false; }
  bool mounted() const override { return isMounted; }
  void setHidden(bool value) override { isHidden = value; }
  bool hidden() const override { return isHidden; }
  std::optional<UISize> contentSize() const override { return content; }
  void place(UIRect value, bool animate) override {
    // Even an animated placement stores its target straight away, so frame() returns the final
    // rectangle and moving() stays false; `placements` keeps whether animation was asked for.
    placed = value;
    placements.push_back({value, animate});
  }
  UIRect frame() const override { return placed; }
  bool moving() const override { return false; }
  void setResizeHandleShown(bool shown) override { handleShown = shown; }
  void setViewHeight(std::optional<double> height) override { viewHeight = height; }
  void morph(UIRect source, bool opening, bool animate, std::function<void()> completion) override {
    morphs.push_back({source, opening, animate});
    // A morph that was still pending loses its completion here without it being run.
    morphCompletion = {};
    if (!animate) {
      // Without animation the completion runs inside morph() itself, and morphing() already reads
      // false for it.
      if (completion) completion();
      return;
    }
    morphCompletion = std::move(completion);
  }
  void finishMorph() override {
    // The completion is moved out and the field cleared before the call, so a completion that
    // starts another animated morph keeps its new one. The explicit clear is needed because a
    // moved-from std::function may still hold something.
    auto completion = std::move(morphCompletion);
    morphCompletion = {};
    if (completion) completion();
  }
  void cancelMorph() override { morphCompletion = {}; }
  // Derived from the stored completion, so an animated morph given an empty one does not read as
  // running.
  bool morphing() const override { return static_cast<bool>(morphCompletion); }
  void setFooterBackdrop(std::optional<FooterBackdropBand> band) override { backdrop = band; }
  void focus() override { focuses += 1; }
  void setEmbedded(bool value) override { embedded = value; }
  void enter(bool animate) override { entries.push_back(animate); }
  bool entering() const override { return false; }

  struct Morph {
    UIRect source;
    bool opening = false;
    bool animated = false;
  };
  std::vector<Morph> morphs;
  // The running morph's completion; finishMorph() ends it as its time would.
  std::function<void()> morphCompletion;
  struct Placement {
    UIRect frame;
    bool animated = false;
  };
  std::optional<UISize> content = UISize{1200, 800};
  bool isMounted = false;
  bool isHidden = false;
  bool handleShown = false;
  std::optional<double> viewHeight;
  std::optional<FooterBackdropBand> backdrop;
  bool embedded = false;
  std::vector<bool> entries;
  int mounts = 0;
  int focuses = 0;
  UIRect placed;
  std::vector<Placement> placements;

 private:
  std::shared_ptr<PaneSurface> surface_;
};

}  // namespace norvale
