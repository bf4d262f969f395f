/*
 * Turns the user's choice in the open dialog into a list of named, typed files, in the order
 * chosen, whose contents are read only when each file's read closure is called.
 */
#include "features/chat/rules/ChatAttachmentPicker.h"

#include <filesystem>

#include "base/async/Cancellation.h"
#include "base/files/AttachmentFailure.h"
#include "base/files/AttachmentReader.h"
#include "platform/ui/FileChooser.h"

namespace norvale {

namespace {

FileChooser::Request attachmentRequest() {
  FileChooser::Request request;
  request.title = "チャットに添付する資料や画像を選択してください（20件まで、1件20MiB）。";
  request.acceptLabel = "添付";
  request.cancelLabel = "キャンセル";
  request.multiple = true;
  // The first filter is the one the dialog starts with.
  request.filters = {
      {"PDF・テキスト・画像", {"*.pdf", "*.txt", "*.png", "*.jpg", "*.jpeg"}},
      {"PDF", {"*.pdf"}},
      {"テキスト", {"*.txt"}},
      {"PNG", {"*.png"}},
      {"JPEG", {"*.jpg", "*.jpeg"}},
  };
  return request;
}

}  // namespace

Task<std::vector<ChatPickedFile>> ChatAttachmentPicker::pick(FileChooser& chooser) {
  CancellationToken token = co_await currentCancellation();
  // Cancelled before the dialog opens: the result is an empty list, the same as when nothing is
  // chosen.
  if (token.isCancelled()) co_return std::vector<ChatPickedFile>{};
  const std::vector<std::filesystem::path> chosen = co_await chooser.choose(attachmentRequest());
  // One file too many refuses the whole choice rather than cutting it short; exactly kMostFiles
  // passes.
  if (chosen.size() > kMostFiles)
    throw files::AttachmentFailure(files::AttachmentFailure::Kind::tooLarge);
  std::vector<ChatPickedFile> picked;
  picked.reserve(chosen.size());
  for (const std::filesystem::path& path : chosen) {
    ChatPickedFile file;
    file.name = files::AttachmentReader::safeName(path.filename().string());
    file.mediaType = files::AttachmentReader::mediaType(path);
    // The path is captured by value because `chosen` is gone once this coroutine ends, while the
    // closure lives on.
    file.read = [path] { return files::AttachmentReader::read(path); };
    picked.push_back(std::move(file));
  }
  co_return picked;
}

}  // namespace norvale
