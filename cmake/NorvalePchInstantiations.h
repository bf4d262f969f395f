// Force-included into every library and program file through the shared
// precompiled header (cmake/NorvalePch.cmake): uses of the JSON library that
// most files make, so that their templates are instantiated once in the
// precompiled header instead of once in each translation unit, and, with
// NORVALE_PCH_CODEGEN, compiled once into the header's object file.
// Nothing calls these functions; using a template here is what counts.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::pch_instantiations {

inline void useJSONValues(nlohmann::json& value, const std::string& text, std::string_view view) {
  using nlohmann::json;
  json object = json::object();
  json array = json::array();
  json parsed = json::parse(text);
  json lenient = json::parse(text, nullptr, false);
  json fromView = json::parse(view, nullptr, false);
  json fromBytes = json::parse(text.begin(), text.end(), nullptr, false);
  json literal = {{"key", "text"}, {"number", 1}, {"flag", true}, {"none", nullptr}};
  json strings = std::vector<std::string>{text};
  json map = std::map<std::string, std::string>{{text, text}};
  object["key"] = value;
  object[text] = text;
  object["number"] = std::int64_t{1};
  object["count"] = std::uint64_t{1};
  object["ratio"] = 1.0;
  object["flag"] = true;
  object.emplace(text, value);
  array.push_back(value);
  array.push_back(text);
  array.emplace_back(std::int64_t{1});
  (void)object.erase(text);
  (void)object.find(text);
  (void)object.contains(text);
  (void)object.contains("key");
  (void)object.count(text);
  (void)value.at(text);
  (void)value.at(0);
  (void)value.value("key", std::string());
  (void)value.value("key", std::int64_t{0});
  (void)value.value("key", false);
  (void)value.get<std::string>();
  (void)value.get<std::int64_t>();
  (void)value.get<std::uint64_t>();
  (void)value.get<int>();
  (void)value.get<double>();
  (void)value.get<bool>();
  (void)value.get<std::vector<std::string>>();
  (void)value.get_ref<const std::string&>();
  (void)value.get_ptr<const std::string*>();
  for (const auto& [key, item] : value.items()) (void)key, (void)item;
  for (const json& item : value) (void)item;
  (void)value.dump();
  (void)value.dump(2);
  (void)value.size();
  (void)value.empty();
  (void)(value == parsed);
  (void)(value != parsed);
  (void)(value == "text");
  (void)(value == text);
  (void)(value == 1);
  (void)(value == true);
  (void)(value == nullptr);
  const std::optional<json> maybe = value;
  (void)maybe;
  value = std::move(literal);
  value = json(strings);
  value = json(map);
  value = fromView;
  value = fromBytes;
  value = lenient;
}

}  // namespace norvale::pch_instantiations
