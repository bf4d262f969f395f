/*
 * Holds the surface it was given and notes mounting and focus in public fields, so a test can
 * check them without a window.
 */
#pragma once

#include <memory>
#include <utility>

#include "platform/ui/EditorPaneMount.h"

namespace norvale {

// An EditorPaneMount that records what it was told.
class FakeEditorPaneMount final : public EditorPaneMount {
 public:
  explicit FakeEditorPaneMount(std::shared_ptr<PaneSurface> surface)
      : surface_(std::move(surface)) {}

  std::shared_ptr<PaneSurface> surface() const override { return surface_; }
  void mount() override {
    isMounted = true;
    // Goes up on each call, even when already mounted; unmount() leaves it alone.
    mounts += 1;
  }
  void unmount() override { isMounted = false; }
  bool mounted() const override { return isMounted; }
  void focus() override { focuses += 1; }

  bool isMounted = false;
  int mounts = 0;
  int focuses = 0;

 private:
  std::shared_ptr<PaneSurface> surface_;
};

}  // namespace norvale
