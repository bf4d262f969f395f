#pragma once

namespace norvale {

// The points of a sealed draft store's save and remove where a fault hook
// runs (tests make the operation fail there).
enum class SealedDraftWriteStage { beforeRename, afterRename, beforeRemove, afterRemove };

}  // namespace norvale
