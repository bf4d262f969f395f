#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "features/notes/editor/host/ControlCursorMirrors.h"

namespace norvale {

class NoteControlCursorMirror;
class WebView;
class WebViewGeometry;

// The application's two control cursor mirrors over real web views: `note`
// targets the editor's web view, `shell` the shell's. Web views are found by
// the identities the plan names through `webViewOf` (none: that view is not
// there, and a target that is not there has no mirror). Main thread only.
class WebControlCursorMirrors final : public ControlCursorMirrors {
 public:
  using WebViewLookup = std::function<std::shared_ptr<WebView>(std::uint64_t identity)>;

  WebControlCursorMirrors(WebViewGeometry& geometry, WebViewLookup webViewOf);
  ~WebControlCursorMirrors() override;

  void apply(const CursorMirrorPlan& plan, std::uint64_t shellWeb,
             std::optional<std::uint64_t> editorWeb) override;

  const NoteControlCursorMirror* noteMirror() const { return note_.get(); }
  const NoteControlCursorMirror* shellMirror() const { return shell_.get(); }

 private:
  void place(std::unique_ptr<NoteControlCursorMirror>& mirror, bool editorTarget,
             const std::optional<std::vector<MirrorSource>>& sources,
             std::optional<std::uint64_t> targetIdentity, std::uint64_t& keptIdentity);

  WebViewGeometry& geometry_;
  WebViewLookup webViewOf_;
  std::unique_ptr<NoteControlCursorMirror> note_;
  std::uint64_t noteTarget_ = 0;
  std::unique_ptr<NoteControlCursorMirror> shell_;
  std::uint64_t shellTarget_ = 0;
};

}  // namespace norvale
