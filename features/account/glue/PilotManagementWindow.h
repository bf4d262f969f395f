#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/account/access/PilotAccount.h"
#include "features/account/access/ProductionAPI.h"
#include "platform/ui/PilotManagementPanelActions.h"

namespace norvale {

class APIClient;
class Clipboard;
class Executor;
class PilotManagementPanelView;

// The operator window "試用者の管理": lists the trial accounts a page at a
// time and sends one confirmed command for the selected one, at most one
// request at a time. Every reply, confirmation and copy is dropped once
// `current` (the sign-in it was opened for) answers false. Main thread
// only.
class PilotManagementWindow final : private PilotManagementPanelActions {
 public:
  PilotManagementWindow(Executor& executor, std::shared_ptr<APIClient> client,
                        std::function<bool()> current,
                        std::unique_ptr<PilotManagementPanelView> panel, Clipboard& clipboard,
                        ProductionAPI api);
  ~PilotManagementWindow();
  PilotManagementWindow(const PilotManagementWindow&) = delete;
  PilotManagementWindow& operator=(const PilotManagementWindow&) = delete;

  void fetch(std::optional<std::string> after);
  void reload() override;
  void nextPage() override;
  // `action` "APPROVE", "REJECT", "SUSPEND", "RESUME" or "REISSUE".
  void mutate(std::string action, std::string title);
  void showInvitation(const std::string& url);
  void render();
  void clearContents();
  std::optional<PilotAccount> selected() const;
  PilotManagementPanelView& panel() { return *panel_; }
  bool busy() const { return busy_; }
  const std::vector<PilotAccount>& rows() const { return rows_; }

 private:
  // The panel's other clicks.
  void selectionChanged() override { render(); }
  void approve() override;
  void reject() override;
  void toggleAccess() override;
  void reissue() override;
  void willClose() override { clearContents(); }

  Task<void> list(std::optional<std::string> after);
  Task<void> command(PilotAccount account, std::string action, std::string title);
  bool live() const;
  void setRows(std::vector<PilotAccount> rows);

  std::weak_ptr<APIClient> client_;
  std::function<bool()> current_;
  std::unique_ptr<PilotManagementPanelView> panel_;
  Clipboard& clipboard_;
  ProductionAPI api_;
  std::vector<PilotAccount> rows_;
  std::string feedback_;
  bool busy_ = false;
  TaskHandle task_;
  TaskScope scope_;
  WeakPtrFactory<PilotManagementWindow> weak_{this};
};

}  // namespace norvale
