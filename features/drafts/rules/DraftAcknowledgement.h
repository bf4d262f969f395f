#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The service's view of a draft's item after a request or a read: its id,
// version and fields, or that it is deleted. A plain value.
template <class Fields>
struct DraftAcknowledgement {
  std::string id;
  std::int64_t version = 0;
  Fields fields;
  bool deleted = false;
  bool operator==(const DraftAcknowledgement&) const = default;
};

}  // namespace norvale
