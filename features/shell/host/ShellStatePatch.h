#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>

namespace norvale {

// The changes that turn one shell state into the next, so that a push of a
// large state (thousands of list rows) carries only what changed. A patch is
// a JSON array of operations applied in order:
//   [path, value]  puts `value` at `path` (an object's member is added or
//                  replaced, an array's element at an existing index replaced,
//                  or added at the end at the index one past the last);
//   [path]         removes the object member at `path`.
// A path is an array of member names (strings) and array indices (unsigned
// integers) from the root; the empty path stands for the whole state. Arrays
// that changed length are replaced whole, as is an array of which more than
// half the elements changed. Leaves compare as sameJSON does, so a value
// written differently (1 and 1.0) counts as changed. Stateless.
struct ShellStatePatch {
  // The operations that make `before` into `after`; empty when they are the
  // same value.
  static nlohmann::json between(const nlohmann::json& before, const nlohmann::json& after);
  // The same for two objects, where the top-level members named in `kept`
  // are left out of `after` and stand for those of `before` unchanged: they
  // are neither compared nor removed.
  static nlohmann::json between(const nlohmann::json& before, const nlohmann::json& after,
                                const std::set<std::string>& kept);
  // Applies `patch` to `state` as the page does. Throws std::invalid_argument
  // for an operation off its shape or a path that does not lead to an
  // existing object member or array element (for a put, its container); the
  // state may then be partly patched.
  static void apply(nlohmann::json& state, const nlohmann::json& patch);
};

}  // namespace norvale
