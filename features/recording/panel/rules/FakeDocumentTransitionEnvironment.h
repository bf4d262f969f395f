#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/recording/panel/rules/DocumentTransitionEnvironment.h"
#include "features/recording/panel/rules/FakeModalityDocument.h"

namespace norvale {

// The application as a document transition sees it: two fake documents
// (either can be taken away), a context text the test changes, and a
// record of what the transition did.
class FakeDocumentTransitionEnvironment final : public DocumentTransitionEnvironment {
 public:
  ModalityDocument* shellDocument() override { return hasShell ? &shell : nullptr; }
  ModalityDocument* editorDocument() override { return hasEditor ? &editor : nullptr; }
  std::string context() const override { return contextText; }
  void synchronizeDocumentModality() override { ++synchronized; }
  void setPanelModalityStatus(std::optional<std::string> text) override {
    statuses.push_back(text);
    status = std::move(text);
  }
  void refreshVisibleTemplateCatalogue() override { ++catalogueRefreshes; }
  void transitionChanged(const std::optional<std::string>& token) override {
    tokens.push_back(token);
  }

  FakeModalityDocument shell;
  FakeModalityDocument editor;
  bool hasShell = true;
  bool hasEditor = true;
  std::string contextText = "panel:1|shell:1|editor:1|window:1|client:1|gen:1|epoch:1|user|ws";
  int synchronized = 0;
  int catalogueRefreshes = 0;
  std::optional<std::string> status;
  std::vector<std::optional<std::string>> statuses;
  std::vector<std::optional<std::string>> tokens;
};

}  // namespace norvale
