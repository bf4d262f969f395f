#pragma once

#include "base/async/Task.h"

namespace norvale {

enum class NoteImagePendingChoice { finishPending, chooseNew, discardPending, cancel };

// Asks, as a sheet on the note window, whether to finish an image operation
// an earlier command left unfinished ("保留中の画像があります"): 同じ操作を確認,
// 新しい画像を選ぶ, 破棄 (give the earlier image up, then add the new one) or
// キャンセル. Any other way of closing it is `cancel`. Main thread.
class NoteImagePendingPrompt {
 public:
  virtual ~NoteImagePendingPrompt() = default;
  virtual Task<NoteImagePendingChoice> ask() = 0;
};

}  // namespace norvale
