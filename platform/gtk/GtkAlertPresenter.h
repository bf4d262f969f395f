#pragma once

#include <functional>
#include <memory>

#include "platform/ui/AlertPresenter.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

class ModalRegistry;

// Alerts on GTK: a modal message dialog over `parent()` (none: centred on
// the screen) with the two buttons, the first one the default and rightmost,
// run on a nested main loop (gtk_dialog_run) while it is registered as an
// application-modal surface. Escape and the window manager's close answer
// `first` (`third` with three buttons); dismissAll() answers each alert's
// `keepsWork`, else the same, and so does withdrawInnermost() for the
// innermost one.
//
// Main thread only. The registry must outlive the presenter; `parent` is
// asked at each run().
class GtkAlertPresenter final : public AlertPresenter {
 public:
  GtkAlertPresenter(ModalRegistry& registry, std::function<GtkWindow*()> parent);
  ~GtkAlertPresenter() override;
  GtkAlertPresenter(const GtkAlertPresenter&) = delete;
  GtkAlertPresenter& operator=(const GtkAlertPresenter&) = delete;

  AlertChoice run(const AlertRequest& request) override;
  int presentingDepth() const override;
  void dismissAll() override;
  void withdrawInnermost() override;
  int personAnswers() const override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
