#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/session/rules/ContainerProjection.h"

namespace norvale {

class FolderPageLabelsHost;

// Labels the rows of a page of the folder list with the path they lie
// under, in the background once the page is shown. The rows of one page
// share a few ancestors, so each is read once a pass; the rows whose
// ancestors were read already are labelled together in one publication,
// made before the next read waits and at the end. A row whose path cannot
// be read stays unlabelled and the pane says so; a pass made stale by a
// newer read stops and leaves its rows to that read.
//
// Main thread only. Its passes run in the pane's task scope, so they end
// with the pane. It publishes through the host, synchronously.
class FolderPageLabels {
 public:
  using json = nlohmann::json;

  FolderPageLabels(ContainerProjection projection, FolderPageLabelsHost& host, TaskScope& scope);
  FolderPageLabels(const FolderPageLabels&) = delete;
  FolderPageLabels& operator=(const FolderPageLabels&) = delete;

  // Labels the listed rows of `records`, read under `ticket` and epoch
  // `owner`.
  void resolve(std::vector<json> records, std::int64_t ticket, std::int64_t owner);

 private:
  Task<void> run(std::vector<json> records, std::int64_t ticket, std::int64_t owner);

  const ContainerProjection projection_;
  FolderPageLabelsHost& host_;
  TaskScope& scope_;
};

}  // namespace norvale
