/*
 * Filters an environment block in place: listed entries are copied into the returned map and
 * zeroed, and the others move down over the gaps in their old order. Entries without an equals
 * sign or with an empty name are kept.
 */
#include "app/lifecycle/EnvironmentScrubber.h"

#include <cstring>

extern "C" char** environ;

namespace norvale {

namespace {

// The name of `entry` when it is "NAME=value".
std::string_view nameOf(const char* entry) {
  const char* equals = std::strchr(entry, '=');
  if (equals == nullptr) return {};
  return std::string_view(entry, static_cast<std::size_t>(equals - entry));
}

bool named(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

// Zeroing through a volatile pointer keeps the compiler from dropping the
// writes as dead stores.
void wipe(char* bytes, std::size_t size) {
  volatile char* cursor = bytes;
  for (std::size_t i = 0; i < size; ++i) cursor[i] = 0;
}

}  // namespace

std::map<std::string, std::string> scrubEnvironment(char** environment,
                                                    std::span<const std::string_view> names) {
  std::map<std::string, std::string> values;
  if (environment == nullptr) return values;
  // The write position never passes the read position, so no pointer is overwritten before it has
  // been read.
  char** write = environment;
  for (char** read = environment; *read != nullptr; ++read) {
    char* entry = *read;
    const std::string_view name = nameOf(entry);
    if (name.empty() || !named(name, names)) {
      *write++ = entry;
      continue;
    }
    // The copy must come before the wipe, which also clears the name, as it is a view into the
    // entry. try_emplace keeps the first value of a repeated name.
    values.try_emplace(std::string(name), entry + name.size() + 1);
    wipe(entry, std::strlen(entry));
  }
  *write = nullptr;
  return values;
}

std::map<std::string, std::string> scrubProcessEnvironment(
    std::span<const std::string_view> names) {
  return scrubEnvironment(environ, names);
}

}  // namespace norvale
