// Writes the input as the preference file and opens the store over it, as a
// launch does. Checks the reader's promises: it never throws, and a store
// that took values holds exactly the members of the file's JSON object.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/StrictJSON.h"
#include "base/log/Log.h"
#include "platform/preferences/JSONFileUserDefaults.h"

namespace {

const std::filesystem::path& file() {
  static const std::filesystem::path path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvale-fuzz-preferences-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern) / "preferences.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    norvale::log::setSink([](const norvale::log::Record&) {});
    return true;
  }();
  (void)quiet;
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  norvale::JSONFileUserDefaults store(file());

  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json parsed;
  bool object = false;
  try {
    parsed = norvale::StrictJSON::parse(text, norvale::JSONFileUserDefaults::fileLimit);
    object = parsed.is_object();
  } catch (...) {
  }
  if (object) {
    for (const auto& [key, value] : parsed.items()) {
      if (store.value(key) != value) std::abort();
    }
  } else if (store.value("") || store.value("QuorelAppearance")) {
    std::abort();
  }
  return 0;
}
