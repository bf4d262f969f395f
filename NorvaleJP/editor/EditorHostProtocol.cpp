/*
 * Defines the receipt of a script message and the dispatch of JSON; both throw std::logic_error at
 * once, and neither calls the other.
 */
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostState.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void notBuilt() {
  throw std::logic_error("not built");
}

}  // namespace

void EditorHost::receiveScriptMessage(std::uint64_t, const ScriptMessage&) {
  notBuilt();
}

void EditorHost::dispatch(const json&, bool) {
  notBuilt();
}

}  // namespace norvale
