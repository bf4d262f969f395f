// Summary input hand-off: not built yet. Every definition throws, so that the host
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

Task<std::optional<EditorHost::SummaryInputState>> EditorHost::summaryInputQuery(
    std::string, bool, std::optional<std::int64_t>) {
  notBuilt();
}
Task<SummaryInputReceipt> EditorHost::prepareSummaryInput(std::string, std::function<bool()>) {
  notBuilt();
}
bool EditorHost::ownsSummaryInput(const SummaryInputReceipt&) const {
  notBuilt();
}
bool EditorHost::canPrepareSummaryInput() const {
  notBuilt();
}
bool EditorHost::summaryReady() const {
  notBuilt();
}
Task<std::optional<SummaryAdmission>> EditorHost::acquireSummary(std::string) {
  notBuilt();
}
bool EditorHost::ownsSummary(const SummaryAdmission&) const {
  notBuilt();
}
Task<bool> EditorHost::awaitSummaryReplacement(std::string, std::string, std::function<bool()>) {
  notBuilt();
}

}  // namespace norvale
