#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "features/folders/rules/FolderEntryPreparation.h"

namespace norvale {

// A preparation that changes some steps of another one: a switch that
// prepares something beside or instead of the note (a folder target, the
// shell page) still hands over the chat and gives back what the other took.
// Every step not overridden is the other's.
class ForwardingFolderEntryPreparation : public FolderEntryPreparation {
 public:
  explicit ForwardingFolderEntryPreparation(std::shared_ptr<FolderEntryPreparation> inner)
      : inner_(std::move(inner)) {}

  Task<bool> prepareDocument() override { return inner_->prepareDocument(); }
  bool documentCurrent() const override { return inner_->documentCurrent(); }
  void prepareChat(std::function<void(bool)> done) override {
    inner_->prepareChat(std::move(done));
  }
  void release() override { inner_->release(); }

 protected:
  FolderEntryPreparation& inner() const { return *inner_; }

 private:
  const std::shared_ptr<FolderEntryPreparation> inner_;
};

}  // namespace norvale
