#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class Executor;

// The panel that picks the folder a home search runs over: pages of folder
// candidates from the palette query, narrowed by a typed query, paged
// forwards and back. The page sees each candidate under a fresh token that
// only the shown page can turn back into a folder. A reply is used only
// while its generation is current and the picker open, alive and allowed to
// act. Main thread only; `onChange` may re-enter the picker.
class SearchScopePicker {
 public:
  using QueryItems = ServiceQuery;
  using Call = ServiceCall;

  SearchScopePicker(Executor& executor, std::string workspace, std::function<bool()> canAct,
                    Call call);
  ~SearchScopePicker();
  SearchScopePicker(const SearchScopePicker&) = delete;
  SearchScopePicker& operator=(const SearchScopePicker&) = delete;

  // The closed picker's snapshot (a fresh object each time).
  static nlohmann::json empty();

  std::function<void()> onChange;

  void open();
  void close();
  void invalidate();
  // Ignored for more than 200 scalars or a NUL.
  void search(std::string_view query);
  void clearResults();
  // "NEXT" or "PREVIOUS".
  void page(std::string_view direction);
  // The folder behind a token of the shown, settled page.
  std::optional<SearchFolderScope> result(std::string_view token) const;

  const nlohmann::json& snapshot() const { return *snapshot_; }

 private:
  bool acting() const;
  bool current(std::int64_t generation) const;
  void resetPaging();
  void changed();
  void request(std::string query, std::size_t target, std::optional<std::string> cursor);
  Task<void> load(std::string query, std::size_t target, std::optional<std::string> cursor,
                  std::int64_t generation);

  std::unique_ptr<nlohmann::json> snapshot_;
  std::string workspace_;
  std::function<bool()> canAct_;
  Call call_;
  bool alive_ = true;
  std::int64_t generation_ = 0;
  std::map<std::string, SearchFolderScope, std::less<>> items_;
  std::vector<std::optional<std::string>> cursors_{std::nullopt};
  std::size_t index_ = 0;
  std::optional<std::string> next_;
  TaskHandle task_;
  TaskScope scope_;
};

}  // namespace norvale
