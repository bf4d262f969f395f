#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/check/WeakPtr.h"
#include "features/account/access/AccessRequestCoordinator.h"
#include "platform/ui/AccessRequestPanelActions.h"

namespace norvale {

class AccessRequestPanelView;

// The access stage's view: renders its flow into the native panel at every
// change of the flow, and turns the panel's clicks and typing into the
// flow's actions. Holds the flow; the flow reaches it only weakly. After
// close() nothing renders or acts. Main thread only.
class AccessRequestView final : private AccessRequestPanelActions {
 public:
  AccessRequestView(std::shared_ptr<AccessRequestCoordinator> flow, AccessRequestPanelView& panel,
                    std::function<void()> changeAccount);
  ~AccessRequestView();
  AccessRequestView(const AccessRequestView&) = delete;
  AccessRequestView& operator=(const AccessRequestView&) = delete;

  void render();
  void close();
  bool closed() const { return closed_; }

 private:
  bool primaryEnabled() const;
  // The panel's clicks and typing.
  void primary() override;
  void secondary() override;
  void changeAccount() override;
  void back() override;
  void restart() override;
  void textChanged() override;

  std::shared_ptr<AccessRequestCoordinator> flow_;
  AccessRequestPanelView& panel_;
  std::function<void()> changeAccount_;
  std::optional<AccessRequestCoordinator::Page> previous_;
  // The last render's enablement of the buttons an action needs.
  bool secondaryEnabled_ = false;
  bool backEnabled_ = false;
  bool restartEnabled_ = false;
  bool changeAccountEnabled_ = false;
  bool closed_ = false;
  WeakPtrFactory<AccessRequestView> weak_{this};
};

}  // namespace norvale
