#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/images/actions/NativeNoteImageEditorHost.h"

namespace norvale {

class EditorNoteEnvironment;
class EditorHost;
class NativeNoteImageDecoding;
class NativeNoteImageEditor;
class NativeNoteImagePool;
class SaveFileChooser;

// The note editor's image actions in the application: the page's preview,
// copy and download requests reach one NativeNoteImageEditor, configured
// for the note the editor shows whenever a request or refresh finds it
// configured for another (a new client, account, note, kind or editor
// binding). Previews come from the application's one image pool, whose
// entries all retire when the service client changes. Image commands go on
// to the host's image authoring. Made once per editor host and owned by it;
// it serves as the host of the image editor it owns, which therefore never
// outlives it. Main thread.
class EditorNoteImageActions final : public EditorNoteImages, private NativeNoteImageEditorHost {
 public:
  struct Shared {
    std::shared_ptr<NativeNoteImagePool> pool;
    std::shared_ptr<NativeNoteImageDecoding> decoder;
    // The save dialog over the main window; null while there is none.
    std::function<std::shared_ptr<SaveFileChooser>()> chooser;
  };

  // The maker of a host's image actions for EditorHostFactory::Parts;
  // every host's actions share `environment`.
  static std::function<std::shared_ptr<EditorNoteImages>(EditorHost&)> maker(
      std::shared_ptr<EditorNoteEnvironment> environment,
      std::function<std::shared_ptr<SaveFileChooser>()> chooser);

  EditorNoteImageActions(std::shared_ptr<EditorNoteEnvironment> environment, EditorHost& host,
                         std::shared_ptr<Shared> shared);
  ~EditorNoteImageActions() override;

  URLSchemeRegistration scheme() override;
  void receive(const std::string& messageID, const nlohmann::json& payload,
               bool duplicate) override;
  void receiveCommand(const std::string& messageID, const nlohmann::json& payload,
                      bool duplicate) override;
  bool authoringBusy() const override { return false; }
  void refresh() override;
  void retire(bool clearCache) override;
  void reset() override;

 private:
  // --- NativeNoteImageEditorHost: the editor host and the note it shows ---
  std::optional<NativeNoteImageEditorContext> imageContext() override;
  bool imageWebViewCurrent(std::uint64_t view) override;
  void sendImageFrame(const std::string& type, const nlohmann::json& payload) override;
  void imageStatus(const std::string& text) override;
  void imagePreviewNotice(const NoteImagePreviewNoticeEvent& notice) override;
  std::shared_ptr<SaveFileChooser> imageSaveChooser() override;

  // Configures the editor for the note on screen unless it already is.
  void follow();
  // Images of another service client are no one's now: every entry of the
  // pool retires once the client changed.
  void retireForeignPreviews();

  std::shared_ptr<EditorNoteEnvironment> environment_;
  EditorHost& host_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<NativeNoteImageEditor> editor_;
  std::string configuredFor_;
  // The environment and meeting the editor was last configured for.
  WeakPtr<EditorNoteEnvironment> weak_;
  std::string meetingID_;
  std::uint64_t clientSerial_ = 0;
};

}  // namespace norvale
