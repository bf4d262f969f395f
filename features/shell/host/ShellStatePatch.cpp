/*
 * Makes and applies the patches between two shell states. Both forms of between() start collect()
 * at the root, which walks the two values together and appends an operation wherever they part.
 * apply() runs the operations in order, each path being resolved against the state the earlier
 * ones left. It finds the container with parentOf() and then changes that container's last step.
 */
#include "features/shell/host/ShellStatePatch.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/SameJSON.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Each part of the two values is compared once: objects member by member,
// arrays element by element, only what differs looked into further.
void collect(const json& before, const json& after, json& path, json& patch,
             const std::set<std::string>* kept = nullptr) {
  if (before.is_object() && after.is_object()) {
    for (const auto& [key, value] : before.items()) {
      // `kept` is not handed to the recursive calls, so it shields top-level members only; a
      // deeper member of the same name is still removed.
      if (after.contains(key) || (kept && kept->contains(key))) continue;
      json at = path;
      at.push_back(key);
      patch.push_back(json::array({std::move(at)}));
    }
    for (const auto& [key, value] : after.items()) {
      path.push_back(key);
      const auto old = before.find(key);
      if (old == before.end())
        patch.push_back(json::array({path, value}));
      else
        collect(*old, value, path, patch);
      // `path` is one shared buffer: each level takes off the step it added, and operations store
      // copies of it.
      path.erase(path.size() - 1);
    }
    return;
  }
  if (before.is_array() && after.is_array() && before.size() == after.size()) {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < after.size(); ++i)
      if (!sameJSON(before[i], after[i])) changed.push_back(i);
    // With 4 elements, 2 changed ones are patched singly, while 3 fall through to replacing the
    // whole array. Equal arrays, empty ones included, return here without an operation.
    if (changed.size() * 2 <= after.size()) {
      for (std::size_t i : changed) {
        path.push_back(i);
        collect(before[i], after[i], path, patch);
        path.erase(path.size() - 1);
      }
      return;
    }
  }
  // Reached by scalars, values of different kinds, and arrays that are resized or mostly changed.
  if (!sameJSON(before, after)) patch.push_back(json::array({path, after}));
}

[[noreturn]] void refuse(const char* why) {
  throw std::invalid_argument(std::string("shell state patch: ") + why);
}

// An array index as the page reads one: a non-negative integer, whichever
// way it was parsed.
std::optional<std::size_t> indexOf(const json& step) {
  // Both a signed and an unsigned 3 give 3; -1, 3.0 and "3" give nothing.
  if (step.is_number_unsigned()) return step.get<std::size_t>();
  if (step.is_number_integer() && step.get<std::int64_t>() >= 0)
    return static_cast<std::size_t>(step.get<std::int64_t>());
  return std::nullopt;
}

// The container a path's last step is taken in.
json& parentOf(json& state, const json& path) {
  json* at = &state;
  // Stops before the last step, which may name something not there yet. The path is not empty, as
  // apply() deals with that case first.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const json& step = path[i];
    if (step.is_string() && at->is_object()) {
      // find() rather than operator[], which would create the missing member instead of refusing
      // the path.
      const auto found = at->find(step.get_ref<const std::string&>());
      if (found == at->end()) refuse("no such member");
      at = &*found;
    } else if (const auto index = indexOf(step); index && at->is_array()) {
      if (*index >= at->size()) refuse("no such element");
      at = &(*at)[*index];
    } else {
      refuse("a step that does not fit its container");
    }
  }
  return *at;
}

}  // namespace

json ShellStatePatch::between(const json& before, const json& after) {
  json patch = json::array();
  json path = json::array();
  collect(before, after, path, patch);
  return patch;
}

json ShellStatePatch::between(const json& before, const json& after,
                              const std::set<std::string>& kept) {
  // Checked up front because collect() looks at `kept` only when comparing two objects and would
  // otherwise ignore it silently.
  if (!before.is_object() || !after.is_object())
    throw std::invalid_argument("shell state patch: kept members need two objects");
  json patch = json::array();
  json path = json::array();
  collect(before, after, path, patch, &kept);
  return patch;
}

void ShellStatePatch::apply(json& state, const json& patch) {
  if (!patch.is_array()) refuse("not an array");
  for (const json& operation : patch) {
    if (!operation.is_array() || operation.empty() || operation.size() > 2 ||
        !operation[0].is_array())
      refuse("an operation off its shape");
    const json& path = operation[0];
    const bool put = operation.size() == 2;
    if (path.empty()) {
      if (!put) refuse("the whole state removed");
      state = operation[1];
      continue;
    }
    json& parent = parentOf(state, path);
    const json& last = path.back();
    if (last.is_string() && parent.is_object()) {
      const std::string& key = last.get_ref<const std::string&>();
      if (put) {
        parent[key] = operation[1];
      } else if (parent.erase(key) == 0) {
        refuse("no such member");
      }
    } else if (const auto index = indexOf(last);
               put && index && parent.is_array() && *index < parent.size()) {
      // For an array of 3, index 2 replaces, 3 appends and 4 is refused. Removing by index matches
      // no branch and is refused too.
      parent[*index] = operation[1];
    } else if (put && index && parent.is_array() && *index == parent.size()) {
      parent.push_back(operation[1]);
    } else {
      refuse("a last step that does not fit its container");
    }
  }
}

}  // namespace norvale
