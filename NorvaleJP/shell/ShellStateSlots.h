#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

struct ShellSlotWires;

// The consistency rules between a shell state's screen and its feature
// slots, each slot also checked by its feature's wire check. True when every
// rule holds; the host fails for good on false. The state is the owner's own
// value, but its slots carry data that came from the service and the pages,
// so nothing is assumed about their types. Stateless; main thread (the
// wires are the owner's).
bool shellStateSlotsAccepted(const nlohmann::json& state, const ShellSlotWires& wires);

}  // namespace norvale
