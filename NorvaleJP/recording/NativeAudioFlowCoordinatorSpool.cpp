// The coordinator's side of the retained audio spool.

#include <nlohmann/json.hpp>

#include "NorvaleJP/recording/NativeAudioFlowCoordinator.h"
#include "core/crypto/UUID.h"

namespace norvale {

std::set<std::string> NativeAudioFlowCoordinator::protectedSpoolSessionIDs() const {
  std::set<std::string> sessions;
  if (sessionInfo_) {
    const auto id = sessionInfo_->find("id");
    if (id != sessionInfo_->end() && id->is_string()) {
      if (const auto uuid = crypto::UUID::parse(id->get_ref<const std::string&>())) {
        sessions.insert(uuid->lowercaseString());
      }
    }
  }
  return sessions;
}

}  // namespace norvale
