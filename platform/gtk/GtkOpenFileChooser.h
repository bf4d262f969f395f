#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/FileChooser.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

class ModalRegistry;

// GtkFileChooserNative in open mode over the window `parent` gives, modal to
// it and registered as an application-modal surface while it is up. It
// opens in the folder of the last accepted choice, else the home folder.
// One instance serves the whole application so that folder is shared; the
// registry outlives it. Main thread only.
class GtkOpenFileChooser final : public FileChooser {
 public:
  GtkOpenFileChooser(ModalRegistry& modals, std::function<GtkWindow*()> parent);
  Task<std::vector<std::filesystem::path>> choose(Request request) override;

  const std::optional<std::string>& lastFolder() const { return *lastFolder_; }
  // The folder the next dialog opens in, as if a choice had been made there.
  void startInForTesting(std::string folder) { *lastFolder_ = std::move(folder); }

 private:
  ModalRegistry& modals_;
  std::function<GtkWindow*()> parent_;
  std::shared_ptr<std::optional<std::string>> lastFolder_;
};

}  // namespace norvale
