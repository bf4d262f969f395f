#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "features/summaries/templates-editor/TemplateDraftStore.h"
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"

namespace norvale {

// A template engine's host with no service behind it, for an engine built
// to be shown or timed: its authority always holds, nothing can be sent or
// read, no notice is heard, and records go to `store` when there is one.
class OfflineTemplateEditorHostForTesting final : public TemplateEditorCoordinator::Host {
 public:
  explicit OfflineTemplateEditorHostForTesting(TemplateDraftStore* store = nullptr)
      : store_(store) {}

  void persist(const TemplateDraftRecord& record) override {
    if (store_ != nullptr) store_->save(record);
  }
  bool current() const override { return true; }
  Task<Acknowledgement> send(TemplateDraftRequest, std::function<bool()>) override {
    throw std::logic_error("no service behind this engine");
  }
  Task<Acknowledgement> readCurrent(std::string) override {
    throw std::logic_error("no service behind this engine");
  }
  void editorChanged() override {}
  void closeInvalidated() override {}

 private:
  TemplateDraftStore* const store_;
};

}  // namespace norvale
