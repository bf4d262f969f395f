#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The meeting record of the note the screen has open, read once when it is
// adopted: the values the application asks about are typed here, and the
// record itself stays only for what goes back to a page or the service.
//
// Made only by `read`, so an open note always has its id. A value; main
// thread.
class OpenNote {
 public:
  // The open note of a meeting record the service sent: none unless the
  // record is an object with a text "id".
  static std::optional<OpenNote> read(nlohmann::json record);

  const std::string& id() const { return id_; }
  // "workspace_id", when it is a text.
  const std::optional<std::string>& workspace() const { return workspace_; }
  // "can_manage" is the boolean true.
  bool canManage() const { return canManage_; }
  // "meeting_generation" as an integer 0 ... 2^53 - 1.
  std::optional<std::int64_t> generation() const { return generation_; }
  // "version" as an integer 0 ... 2^53 - 1.
  std::optional<std::int64_t> version() const { return version_; }
  // "effective_access"."<right>" is the boolean true.
  bool grants(std::string_view right) const;

  // The record as the service sent it (with any withdrawal below applied).
  const nlohmann::json& record() const { return record_; }

  // The service refused managing the note: the record says so too, since
  // the pages read it from there.
  void withdrawManage();

  bool operator==(const OpenNote& other) const;

 private:
  explicit OpenNote(nlohmann::json record);

  nlohmann::json record_;
  std::string id_;
  std::optional<std::string> workspace_;
  bool canManage_ = false;
  std::optional<std::int64_t> generation_;
  std::optional<std::int64_t> version_;
};

}  // namespace norvale
