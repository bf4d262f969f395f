#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// A GET reply kept with its bytes, for polls of large documents that rarely
// change: the object is shared and never modified. Main thread, like the
// session client that fills it.
struct ReplyMemo {
  std::string body;
  std::shared_ptr<const nlohmann::json> object;
};

}  // namespace norvale
