#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include "features/shell/host/ShellSlotWires.h"

namespace norvale {

// The consistency rules between a shell state's screen and its feature
// slots, each slot also checked by its feature's wire check. True when every
// rule holds; the host fails for good on false. The state is the owner's own
// value, but its slots carry data that came from the service and the pages,
// so nothing is assumed about their types. Stateless; main thread (the
// wires are the owner's).
//
// `listIDs`, when given, caches the ids of the state's "meetings" rows: read
// when it holds them (the caller's promise that they are that slot's), filled
// when it is empty and the rows are needed.
//
// `listSelectionRows`, when given with `listIDs` holding ids, is the caller's
// promise that the selection's rows are those last accepted against these
// same list rows, and says whether any of them is selected: the rows are
// then not read again, only the rest of the selection.
//
// `changed`, when given, names the top-level keys that may differ from the
// state last accepted; every other key is as it was then (the caller's
// promise again, absent where it was absent): a slot's own wire check, and
// the folder navigation's fit to its context, are not run again for what
// did not change. The rules across slots still are.
bool shellStateSlotsAccepted(const nlohmann::json& state, const ShellSlotWires& wires,
                             std::optional<ShellRowIDs>* listIDs = nullptr,
                             std::optional<bool> listSelectionRows = std::nullopt,
                             const std::set<std::string>* changed = nullptr);

}  // namespace norvale
