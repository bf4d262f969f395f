#pragma once

#include <string_view>

namespace norvale {

// Which of a rewrite's payloads a transfer to the page carries: the
// proposal it prepares, or the saved note it shows as applied. The page
// reads the names `wireName` gives in the transfer's first frame.
enum class RewriteTransferStage { prepare, committed };

inline std::string_view wireName(RewriteTransferStage stage) {
  return stage == RewriteTransferStage::prepare ? "PREPARE" : "COMMITTED";
}

}  // namespace norvale
