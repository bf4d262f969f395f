#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace norvale {

// A meeting's editable metadata as the service last gave it, and the request
// bodies that save it. Reading takes the record's shape only; the limits are
// checked when a body is built. A plain value; main thread.
class MeetingMetadataDraft {
 public:
  // Throws HTTPFailure(0) when the record lacks "version" (1 ... 2^53 - 1),
  // "title", "timezone" or "participant_labels" with their types.
  explicit MeetingMetadataDraft(const nlohmann::json& record);

  std::int64_t expectedVersion() const { return expectedVersion_; }
  const std::string& title() const { return title_; }
  const std::string& occurredAt() const { return occurredAt_; }
  const std::string& timezone() const { return timezone_; }
  const std::vector<std::string>& participantLabels() const { return participantLabels_; }
  bool selfAttended() const { return selfAttended_; }

  void setTitle(std::string title) { title_ = std::move(title); }
  void setOccurredAt(std::string occurredAt) { occurredAt_ = std::move(occurredAt); }
  void setTimezone(std::string timezone) { timezone_ = std::move(timezone); }
  void setParticipantLabels(std::vector<std::string> labels) {
    participantLabels_ = std::move(labels);
  }
  void setSelfAttended(bool selfAttended) { selfAttended_ = selfAttended; }

  // The six-key body of a full save, the date and labels trimmed. Throws
  // HTTPFailure(422) for a title over 500 scalars, an unknown time zone, a
  // date that is not RFC 3339, over 1000 labels or a blank or long label.
  nlohmann::json body() const;
  // The body that saves `labels` as the attendees: body() of those labels
  // without "self_attended"; the other fields are checked again.
  nlohmann::json attendeesBody(std::vector<std::string> labels) const;

 private:
  std::int64_t expectedVersion_;
  std::string title_;
  std::string occurredAt_;
  std::string timezone_;
  std::vector<std::string> participantLabels_;
  bool selfAttended_ = false;
};

}  // namespace norvale
