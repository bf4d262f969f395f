#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AccountSheetFactory.h"
#include "platform/ui/FakeAccessRequestPanelView.h"
#include "platform/ui/FakePilotManagementPanelView.h"

namespace norvale {

// The login welcome view in memory.
class FakeLoginWelcomeView final : public LoginWelcomeView {
 public:
  explicit FakeLoginWelcomeView(LoginWelcomeDescription value) : description(std::move(value)) {}
  void setStatus(const std::string& text) override { status = text; }
  void setStatusToolTip(const std::string& text) override { toolTip = text; }
  void setProviderButtonsEnabled(bool enabled) override { buttonsEnabled = enabled; }

  LoginWelcomeDescription description;
  std::string status;
  std::string toolTip;
  bool buttonsEnabled = true;
};

// What a fake sheet went through: presented on which window, dismissed,
// closed. Shared with the factory so a test can look after the sheet died.
struct FakeSheetRecord {
  std::string kind;  // "login" or "access"
  std::string title;
  int presents = 0;
  int dismisses = 0;
  bool attached = false;
  bool closed = false;
  bool destroyed = false;
};

class FakeLoginSheet final : public LoginSheet {
 public:
  FakeLoginSheet(LoginWelcomeDescription description, std::shared_ptr<FakeSheetRecord> record);
  ~FakeLoginSheet() override;
  void present(MainWindow&) override;
  void dismiss() override;
  bool attached() const override { return record->attached; }
  void close() override;
  UISize contentSize() const override { return {480, 494}; }
  LoginWelcomeView& view() override { return welcome; }

  FakeLoginWelcomeView welcome;
  std::shared_ptr<FakeSheetRecord> record;
};

class FakeAccessSheet final : public AccessSheet {
 public:
  explicit FakeAccessSheet(std::shared_ptr<FakeSheetRecord> record);
  ~FakeAccessSheet() override;
  void present(MainWindow&) override;
  void dismiss() override;
  bool attached() const override { return record->attached; }
  void close() override;
  UISize contentSize() const override { return {480, 540}; }
  AccessRequestPanelView& view() override { return panel; }

  FakeAccessRequestPanelView panel;
  std::shared_ptr<FakeSheetRecord> record;
};

// Makes the fakes above; keeps each one's record, and finds the newest live
// sheet or panel of each kind.
class FakeAccountSheetFactory final : public AccountSheetFactory {
 public:
  std::unique_ptr<LoginSheet> makeLoginSheet(LoginWelcomeDescription description) override;
  std::unique_ptr<AccessSheet> makeAccessSheet(std::string title,
                                               SheetLayoutFunction layout) override;
  std::unique_ptr<PilotManagementPanelView> makePilotManagementPanel() override;

  // The newest one of its kind while it lives; null otherwise.
  FakeLoginSheet* loginSheet() const;
  FakeAccessSheet* accessSheet() const;
  FakePilotManagementPanelView* pilotPanel() const;

  std::vector<std::shared_ptr<FakeSheetRecord>> records;
  SheetLayoutFunction lastLayout;

 private:
  FakeLoginSheet* login_ = nullptr;
  std::shared_ptr<FakeSheetRecord> loginRecord_;
  FakeAccessSheet* access_ = nullptr;
  std::shared_ptr<FakeSheetRecord> accessRecord_;
  FakePilotManagementPanelView* pilot_ = nullptr;
  std::shared_ptr<FakeSheetRecord> pilotRecord_;
  std::shared_ptr<bool> pilotDestroyed_;
};

}  // namespace norvale
