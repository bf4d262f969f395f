// History comparison hand-off: not built yet. Every definition throws, so that the host
// links; the file is replaced whole by its implementation.

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostState.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void notBuilt() {
  throw std::logic_error("not built");
}

}  // namespace

bool EditorHost::ownsHistoryComparison(const NoteHistoryComparisonProof&) const {
  notBuilt();
}
Task<bool> EditorHost::preflightHistoryComparison(std::string, NoteHistoryComparisonProof) {
  notBuilt();
}
bool EditorHost::historyReplacementReady(std::string_view, std::string_view,
                                         std::string_view) const {
  notBuilt();
}

}  // namespace norvale
