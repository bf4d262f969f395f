/*
 * Joins a sample's object, pid and bundle into one colon-separated text, such as 7:42:us.zoom.xos.
 */
#include "features/meetings/activity/MeetingActivityProcessSample.h"

namespace norvale {

std::string MeetingActivityProcessSample::identity() const {
  std::string text = std::to_string(object);
  text += ':';
  text += std::to_string(pid);
  text += ':';
  text += bundle;
  return text;
}

}  // namespace norvale
