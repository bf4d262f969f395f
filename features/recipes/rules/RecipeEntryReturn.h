#pragma once

#include <optional>
#include <string>

namespace norvale {

// The one-slot token of a return to the entry note that is under way: a
// late result of an abandoned return finds its token gone and is dropped.
// Main thread.
class RecipeEntryReturn {
 public:
  // A fresh token, replacing any earlier one.
  std::string begin();
  void cancel() { pending_.reset(); }
  // True, and nothing pending afterwards, only for the pending token.
  bool finish(const std::string& token);

  const std::optional<std::string>& pending() const { return pending_; }

 private:
  std::optional<std::string> pending_;
};

}  // namespace norvale
