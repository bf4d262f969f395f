/*
 * Each task ends as soon as it runs and reads none of its arguments.
 */
#include "features/notes/editor/host/NoStagedImages.h"

namespace norvale {

Task<void> NoStagedImages::prepare(const NoteSaveEnvelope&) {
  co_return;
}

Task<void> NoStagedImages::acknowledge(const nlohmann::json&, const NoteSaveEnvelope&) {
  co_return;
}

}  // namespace norvale
