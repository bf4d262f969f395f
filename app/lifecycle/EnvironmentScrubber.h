#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace norvale {

// Takes secrets out of an environment block: for each named variable, copies
// its value, overwrites the whole "NAME=value" entry with zero bytes in place
// (the initial environment lives in the memory /proc/<pid>/environ shows),
// and removes the entry from the block, keeping the order of the others.
// Every entry of a name is scrubbed; the value returned is the first. Names
// that are absent are left out of the result.
//
// `environment` is a null-terminated array of "NAME=value" strings whose
// bytes may be written. Not thread-safe: call before any thread starts.
std::map<std::string, std::string> scrubEnvironment(char** environment,
                                                    std::span<const std::string_view> names);

// The same on the process environment (`environ`). Call first thing in
// main, before any library starts a thread or reads the environment.
std::map<std::string, std::string> scrubProcessEnvironment(std::span<const std::string_view> names);

}  // namespace norvale
