#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale {

// The header fields of one HTTP request or reply, in the order they were
// added or received. Names keep their spelling; every lookup compares names
// without regard to ASCII case, as HTTP does. A plain value.
class HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<Field> fields);

  // The value of the first field called `name`, or nothing.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const;
  // Every value of fields called `name`, in order (Set-Cookie may repeat).
  std::vector<std::string> getAll(std::string_view name) const;

  // Replaces every field called `name` by one field with `value`.
  void set(std::string name, std::string value);
  // Adds a field after the others, keeping earlier ones of the same name.
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  // Makes room for `count` fields, so adding that many allocates once.
  void reserve(std::size_t count) { fields_.reserve(count); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

  friend bool operator==(const HTTPHeaders&, const HTTPHeaders&) = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace norvale
