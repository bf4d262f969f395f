#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"

namespace norvale {

// What labelling the rows of the folder list asks of the folders pane it
// belongs to. Main thread only.
class FolderPageLabelsHost {
 public:
  virtual ~FolderPageLabelsHost() = default;

  using json = nlohmann::json;

  // The pane is live, signed in and shown.
  virtual bool active() const = 0;
  // The read `ticket` begun under epoch `owner` is still the newest.
  virtual bool stillReading(std::int64_t owner, std::int64_t ticket) const = 0;
  // The folder the pane has open, if any: its row is not in the list.
  virtual std::optional<std::string> openFolder() const = 0;
  // The path of folder `record` from its space down to it; `known` holds
  // the ancestors already read in this pass and gains the ones read now.
  virtual Task<std::vector<json>> readPath(json record, std::int64_t owner, std::int64_t ticket,
                                           std::map<std::string, json>* known) = 0;
  // How a path element is named in a row's label.
  virtual std::optional<std::string> pathLabel(const json& element) const = 0;
  // The listed row of folder `id`; null when it is not listed.
  virtual json* listedRow(const std::optional<std::string>& id) = 0;
  // The pane's line under its list.
  virtual void showMessage(std::string message) = 0;
  virtual void publish() = 0;
};

}  // namespace norvale
