#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/folders/files/FolderFilesPickedSource.h"
#include "features/session/images/NativeNoteImageDeadline.h"
#include "features/session/images/NativeNoteImageResponse.h"

namespace norvale {

class FileChooser;
class SaveFileChooser;

// What only the desktop can do for the folder documents: let the user
// choose files to add, and save an available file document where the user
// chooses. Both re-check after every wait that the screen they were started
// for is still current (`current`, the caller's check), and refuse anything
// they cannot verify. Main thread; file reads and writes run on workers.
class NativeFolderFiles {
 public:
  NativeFolderFiles() = delete;

  static constexpr double transferSeconds = 15;

  // The chosen files as sources whose bytes are read and digested, on a
  // worker, only when their upload comes; none when the user cancelled. Throws
  // FolderFilesFailure contextChanged (not current), invalidDraft (more
  // than 20 files) and files::AttachmentFailure (a name that cleans to
  // nothing, another type).
  static Task<std::vector<FolderFilesPickedSource>> pick(std::shared_ptr<FileChooser> chooser,
                                                         std::function<bool()> current);

  // The service behind a download.
  struct Routes {
    using BeforeDispatch = std::function<void()>;
    // GET /v1/folder-documents/{id}/content.
    std::function<Task<NativeNoteImageResponse>(std::string id, NativeNoteImageDeadline deadline,
                                                BeforeDispatch beforeDispatch)>
        content;
    // An authorised GET of `path` without body, key or query.
    std::function<Task<nlohmann::json>(std::string path, BeforeDispatch beforeDispatch)> call;
    // Told of a transport failure of `call` before it is passed on.
    std::function<void(std::exception_ptr)> onConnectionFailure;
    // Seconds on the uptime clock.
    std::function<double()> now;
  };

  // Saves the available file `record` (a folder document record): true once
  // written, false when the user declined. The file is written only after
  // the document was read again and found unchanged, crash-safely, within
  // 15 s of the content request. Throws FolderFilesFailure (contextChanged,
  // invalidResponse, downloadUnconfirmed) and passes on the service's and
  // the deadline's failures.
  static Task<bool> download(nlohmann::json record, std::shared_ptr<SaveFileChooser> chooser,
                             Routes routes, std::function<bool()> current);

  // The name proposed in the save dialog: the title without "/", "\" and
  // control characters, or "document" when nothing is left.
  static std::string proposedName(const nlohmann::json& record);
};

}  // namespace norvale
