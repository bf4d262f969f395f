/*
 * Keeps the preferences in a map and mirrors them to one JSON file. The constructor fills the map
 * through load, and value() answers from it without touching the disk. setValue and removeValue
 * build a changed copy, hand it to write, and only on success swap it in and advance the revision.
 * write calls load again to compare the file with what was meant, so start-up and verification
 * follow the same parsing rules.
 */
#include "platform/preferences/JSONFileUserDefaults.h"

#include <exception>

#include "base/files/AtomicFile.h"
#include "base/files/BoundedRead.h"
#include "base/files/FileError.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

constexpr log::Domain kDomain = log::Domain::preferences;

using Values = std::map<std::string, nlohmann::json, std::less<>>;

// The stored object, or nothing when the file is missing or cannot be
// trusted (it is then replaced by the next write).
std::optional<Values> load(const std::filesystem::path& file, bool* missing) {
  *missing = false;
  try {
    const std::string text = files::readFileBoundedAsString(file, JSONFileUserDefaults::fileLimit);
    nlohmann::json parsed = StrictJSON::parse(text, JSONFileUserDefaults::fileLimit);
    // Valid JSON such as ["DARK"] still has no keys to look up, so it is treated like a malformed
    // file.
    if (!parsed.is_object()) {
      log::warning(kDomain, "the preferences file is not a JSON object; starting empty");
      return std::nullopt;
    }
    Values values;
    for (auto& [key, value] : parsed.items()) values.emplace(key, std::move(value));
    return values;
  } catch (const files::FileError& error) {
    // A missing file is the normal first start, so it is told apart from other read errors and
    // logs nothing.
    if (error.kind() == files::FileError::Kind::notFound) {
      *missing = true;
      return std::nullopt;
    }
    log::warning(kDomain, std::string("the preferences file cannot be read (") + error.what() +
                              "); starting empty");
  } catch (const std::exception& error) {
    log::warning(kDomain, std::string("the preferences file is malformed (") + error.what() +
                              "); starting empty");
  }
  return std::nullopt;
}

}  // namespace

JSONFileUserDefaults::JSONFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  bool missing = false;
  if (auto values = load(file_, &missing)) values_ = std::move(*values);
}

std::optional<std::filesystem::path> JSONFileUserDefaults::defaultPath(
    const LaunchEnvironment& environment) {
  std::filesystem::path folder;
  const std::optional<std::string> config = environment("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME: "relative" with HOME=/home/u gives
  // /home/u/.config.
  if (config && !config->empty() && std::filesystem::path(*config).is_absolute()) {
    folder = *config;
  } else {
    const std::optional<std::string> home = environment("HOME");
    if (!home || home->empty() || !std::filesystem::path(*home).is_absolute()) {
      return std::nullopt;
    }
    folder = std::filesystem::path(*home) / ".config";
  }
  return folder / "jp.quorel.foundation" / "preferences.json";
}

std::optional<nlohmann::json> JSONFileUserDefaults::value(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool JSONFileUserDefaults::setValue(std::string_view key, const nlohmann::json& value) {
  // Working on a copy leaves values_ untouched until the write has succeeded, so a failure needs
  // no rollback.
  Values next = values_;
  next.insert_or_assign(std::string(key), value);
  if (!write(next)) return false;
  values_ = std::move(next);
  ++revision_;
  return true;
}

bool JSONFileUserDefaults::removeValue(std::string_view key) {
  // An absent key is already the wanted result: nothing is written and the revision stays.
  if (!values_.contains(key)) return true;
  Values next = values_;
  // The check above guarantees that find does not return end(), which erase must not be given.
  next.erase(next.find(key));
  if (!write(next)) return false;
  values_ = std::move(next);
  ++revision_;
  return true;
}

// Writes the whole object and reads it back: a write counts only when the
// file now holds exactly these values.
bool JSONFileUserDefaults::write(const Values& values) {
  try {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values) object[key] = value;
    const std::string text = canonicalJSONData(object);
    // The same limit applies when reading, so a larger file would be refused at the next start and
    // its values lost.
    if (text.size() > fileLimit) {
      log::warning(kDomain, "the preferences would exceed their size limit; not written");
      return false;
    }
    files::writeFileAtomically(file_, text, {.createParents = true});
    bool missing = false;
    const std::optional<Values> readBack = load(file_, &missing);
    // A file that is gone or no longer parses gives no values here and fails just like one that
    // differs.
    if (!readBack || *readBack != values) {
      log::warning(kDomain, "the preferences file did not read back as written");
      return false;
    }
    return true;
  } catch (const std::exception& error) {
    log::warning(kDomain, std::string("the preferences cannot be written (") + error.what() + ")");
    return false;
  }
}

}  // namespace norvale
