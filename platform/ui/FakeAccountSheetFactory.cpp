/*
 * Hands each new sheet or panel to its caller and keeps only a raw pointer to the newest of each
 * kind, next to shared state that outlives the object. A sheet writes its whole life into its
 * record, destructor included; the pilot panel reports its end through a shared flag instead. The
 * finders at the end read that state first and return the raw pointer only while the object lives.
 */
#include "platform/ui/FakeAccountSheetFactory.h"

namespace norvale {

FakeLoginSheet::FakeLoginSheet(LoginWelcomeDescription description,
                               std::shared_ptr<FakeSheetRecord> value)
    : welcome(std::move(description)), record(std::move(value)) {}

FakeLoginSheet::~FakeLoginSheet() {
  // The factory's `records` also holds this record, so it can still be read after the sheet is
  // gone.
  record->destroyed = true;
  record->attached = false;
}

void FakeLoginSheet::present(MainWindow&) {
  ++record->presents;
  record->attached = true;
}

void FakeLoginSheet::dismiss() {
  ++record->dismisses;
  record->attached = false;
}

void FakeLoginSheet::close() {
  record->closed = true;
  record->attached = false;
}

FakeAccessSheet::FakeAccessSheet(std::shared_ptr<FakeSheetRecord> value)
    : record(std::move(value)) {}

FakeAccessSheet::~FakeAccessSheet() {
  record->destroyed = true;
  record->attached = false;
}

void FakeAccessSheet::present(MainWindow&) {
  ++record->presents;
  record->attached = true;
}

void FakeAccessSheet::dismiss() {
  ++record->dismisses;
  record->attached = false;
}

void FakeAccessSheet::close() {
  record->closed = true;
  record->attached = false;
}

std::unique_ptr<LoginSheet> FakeAccountSheetFactory::makeLoginSheet(
    LoginWelcomeDescription description) {
  auto record = std::make_shared<FakeSheetRecord>();
  record->kind = "login";
  record->title = "Zunkaにログイン";
  records.push_back(record);
  auto sheet = std::make_unique<FakeLoginSheet>(std::move(description), record);
  // Taken before ownership moves to the caller; the pointer does not keep the sheet alive.
  login_ = sheet.get();
  // Replaced together with the pointer: when an older login sheet dies later, it marks its own
  // record, and loginSheet() still finds the newer one.
  loginRecord_ = record;
  return sheet;
}

std::unique_ptr<AccessSheet> FakeAccountSheetFactory::makeAccessSheet(std::string title,
                                                                      SheetLayoutFunction layout) {
  auto record = std::make_shared<FakeSheetRecord>();
  record->kind = "access";
  record->title = std::move(title);
  records.push_back(record);
  lastLayout = std::move(layout);
  auto sheet = std::make_unique<FakeAccessSheet>(record);
  access_ = sheet.get();
  accessRecord_ = record;
  return sheet;
}

std::unique_ptr<PilotManagementPanelView> FakeAccountSheetFactory::makePilotManagementPanel() {
  auto record = std::make_shared<FakeSheetRecord>();
  record->kind = "pilot";
  record->title = "試用者の管理";
  records.push_back(record);
  auto destroyed = std::make_shared<bool>(false);
  auto panel = std::make_unique<FakePilotManagementPanelView>(destroyed);
  pilot_ = panel.get();
  pilotRecord_ = record;
  pilotDestroyed_ = std::move(destroyed);
  return panel;
}

FakeLoginSheet* FakeAccountSheetFactory::loginSheet() const {
  // The record is asked first because `login_` is not cleared when the sheet dies and would then
  // dangle.
  return loginRecord_ && !loginRecord_->destroyed ? login_ : nullptr;
}

FakeAccessSheet* FakeAccountSheetFactory::accessSheet() const {
  return accessRecord_ && !accessRecord_->destroyed ? access_ : nullptr;
}

FakePilotManagementPanelView* FakeAccountSheetFactory::pilotPanel() const {
  // A null flag means no panel was made yet.
  return pilotDestroyed_ && !*pilotDestroyed_ ? pilot_ : nullptr;
}

}  // namespace norvale
