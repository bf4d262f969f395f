/*
 * Lists pilot accounts for an operator and sends the commands chosen for them, such as approving,
 * suspending or reissuing an invitation. The panel's buttons lead to fetch() or mutate(), which
 * spawn list() or command() with busy_ set, so one request runs at a time. rows_ mirrors the
 * panel's list index by index, and render() derives the panel's state from rows_, busy_ and
 * feedback_. Results are applied only while the task is uncancelled and current_() holds, and an
 * alert may outlast the window, so weak pointers are checked after it.
 */
#include "features/account/glue/PilotManagementWindow.h"

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "features/account/access/InvitationToken.h"
#include "features/account/access/PilotAccessRules.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/PilotManagementContent.h"
#include "platform/ui/PilotManagementPanelView.h"

namespace norvale {
namespace {

// Tells a caller without operator rights from other failures; command() then empties the list.
bool operatorRequired(std::exception_ptr error) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && failure->safeCode() == "OPERATOR_REQUIRED";
}

}  // namespace

PilotManagementWindow::PilotManagementWindow(Executor& executor, std::shared_ptr<APIClient> client,
                                             std::function<bool()> current,
                                             std::unique_ptr<PilotManagementPanelView> panel,
                                             Clipboard& clipboard, ProductionAPI api)
    : client_(client),
      current_(std::move(current)),
      panel_(std::move(panel)),
      clipboard_(clipboard),
      api_(std::move(api)),
      scope_(executor) {
  // The panel calls back into this object until the destructor clears the actions, which it does
  // while panel_ still exists.
  panel_->setActions(this);
  render();
}

PilotManagementWindow::~PilotManagementWindow() {
  panel_->setActions(nullptr);
}

void PilotManagementWindow::approve() {
  mutate("APPROVE", "承認して招待リンクを発行");
}

void PilotManagementWindow::reject() {
  mutate("REJECT", "申請を却下");
}

void PilotManagementWindow::toggleAccess() {
  // With nothing selected this falls through to SUSPEND, but mutate() finds no account either and
  // returns.
  const std::optional<PilotAccount> account = selected();
  if (account && account->suspended)
    mutate("RESUME", "利用を再開");
  else
    mutate("SUSPEND", "利用を停止");
}

void PilotManagementWindow::reissue() {
  mutate("REISSUE", "招待リンクを再発行");
}

// Required before a request starts: the client exists, the panel is on screen and the owner's
// current_() still agrees.
bool PilotManagementWindow::live() const {
  return !client_.expired() && panel_->visible() && current_();
}

std::optional<PilotAccount> PilotManagementWindow::selected() const {
  const std::optional<std::size_t> index = panel_->selectedIndex();
  // The panel's index is checked against rows_, so index 3 with three rows counts as no selection.
  if (!index || *index >= rows_.size()) return std::nullopt;
  return rows_[*index];
}

void PilotManagementWindow::render() {
  panel_->apply(PilotAccessRules::render(
      busy_, rows_, selected() ? panel_->selectedIndex() : std::nullopt, feedback_));
}

void PilotManagementWindow::setRows(std::vector<PilotAccount> rows) {
  // rows_ is replaced before the panel hears of it, so a selection read during setAccounts()
  // refers to the new rows. Titles keep the order of rows_, and the first row becomes selected.
  rows_ = std::move(rows);
  std::vector<std::string> titles;
  for (const PilotAccount& account : rows_) titles.push_back(account.listTitle());
  panel_->setAccounts(std::move(titles),
                      rows_.empty() ? std::nullopt : std::optional<std::size_t>(0));
}

void PilotManagementWindow::clearContents() {
  // busy_ is left alone here: the cancelled list() or command() clears it when it ends, and its
  // cancellation check keeps it from refilling what is emptied below.
  task_.cancel();
  rows_.clear();
  panel_->setAccounts({}, std::nullopt);
  feedback_.clear();
  render();
}

void PilotManagementWindow::reload() {
  fetch(std::nullopt);
}

void PilotManagementWindow::nextPage() {
  // The last row's id is the cursor: with rows a1 and b2 the request carries after_id=b2. The
  // answer replaces the rows rather than extending them, and an empty list asks for the first
  // page.
  fetch(rows_.empty() ? std::nullopt : std::optional<std::string>(rows_.back().id));
}

void PilotManagementWindow::fetch(std::optional<std::string> after) {
  if (busy_ || !live()) return;
  busy_ = true;
  task_ = scope_.spawn(list(std::move(after)));
  render();
}

Task<void> PilotManagementWindow::list(std::optional<std::string> after) {
  std::optional<nlohmann::json> reply;
  std::exception_ptr failure;
  try {
    const std::shared_ptr<APIClient> client = client_.lock();
    if (!client) throw SessionFailure(SessionFailure::Kind::ended);
    NativeSessionClient::Query query;
    if (after) query.push_back({"after_id", *after});
    nlohmann::json answer = co_await client->call("/v1/admin/pilot-access", "GET", std::nullopt,
                                                  std::nullopt, std::move(query));
    reply = std::move(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  // Done after the try, as co_await is not allowed inside a catch handler; that is also why the
  // error is kept in failure.
  const bool cancelled = (co_await currentCancellation()).isCancelled();
  if (reply) {
    if (!cancelled && panel_->visible() && current_()) {
      if (std::optional<std::vector<PilotAccount>> page = PilotAccessRules::page(*reply)) {
        // Read before setRows() moves the page away.
        feedback_ = page->empty() ? "表示する試用アカウントがありません。" : "";
        setRows(std::move(*page));
      } else {
        // An answer that is no valid page joins the failure path below.
        failure =
            std::make_exception_ptr(SessionFailure(SessionFailure::Kind::invalidConfiguration));
      }
    }
  }
  if (failure && !cancelled && current_()) {
    // A failed load empties the list, so no command can be given on accounts that may be out of
    // date. A cancelled one leaves rows and feedback untouched.
    setRows({});
    feedback_ = PilotAccessRules::pilotFailure(failure, "一覧を取得");
  }
  busy_ = false;
  task_ = {};
  render();
}

void PilotManagementWindow::mutate(std::string action, std::string title) {
  const std::optional<PilotAccount> account = selected();
  if (busy_ || !account || !live()) return;
  // The window may be destroyed while the alert is open, so no member may be touched after it
  // until the weak pointer has been checked.
  const WeakPtr<PilotManagementWindow> weak = weak_.weakPtr();
  const AlertChoice choice = panel_->alert(
      {account->listTitle() + "の" + title,
       action == "REISSUE" ? "以前の招待リンクは無効になります。" : "この操作を確定しますか？",
       "確定", "キャンセル"});
  if (choice != AlertChoice::first) return;
  PilotManagementWindow* self = weak.get();
  // The state can also have changed behind the alert: the session may have ended or another
  // request begun.
  if (self == nullptr || !self->live() || self->busy_) return;
  busy_ = true;
  // Sends the account named in the alert, not whatever row is selected by now.
  task_ = scope_.spawn(command(*account, std::move(action), std::move(title)));
  render();
}

Task<void> PilotManagementWindow::command(PilotAccount account, std::string action,
                                          std::string title) {
  std::optional<nlohmann::json> reply;
  std::exception_ptr failure;
  const CancellationToken cancellation = co_await currentCancellation();
  try {
    const std::shared_ptr<APIClient> client = client_.lock();
    if (!client) throw SessionFailure(SessionFailure::Kind::ended);
    const WeakPtr<PilotManagementWindow> weak = weak_.weakPtr();
    // Handed to the client as the check before dispatch: it throws if the window has gone, was
    // hidden, is no longer current or the task was cancelled, so a confirmed command is not sent
    // on behalf of a closed list.
    NativeSessionClient::BeforeDispatch check = [weak, cancellation] {
      PilotManagementWindow* window = weak.get();
      if (window == nullptr || !window->current_() || !window->panel_->visible() ||
          cancellation.isCancelled())
        throw SessionFailure(SessionFailure::Kind::ended);
    };
    nlohmann::json body = PilotAccessRules::commandBody(action, account);
    nlohmann::json answer = co_await client->call("/v1/admin/pilot-access", "POST", std::move(body),
                                                  std::nullopt, {}, std::move(check));
    reply = std::move(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  const bool cancelled = cancellation.isCancelled();
  if (reply && !cancelled && panel_->visible() && current_()) {
    const std::optional<PilotAccount> updated = PilotAccount::parse(*reply);
    auto row = updated ? std::find_if(rows_.begin(), rows_.end(),
                                      [&](const PilotAccount& r) { return r.id == updated->id; })
                       : rows_.end();
    // The reply must describe the very account the command was for, and that account must still be
    // listed. An answer for b2 to a command on a1 is refused even if b2 is in the list.
    if (updated && updated->id == account.id && row != rows_.end()) {
      *row = *updated;
      feedback_ = title + "しました。";
      const auto link = reply->find("invitation_url");
      // State is settled and drawn before showInvitation(), whose alert may outlast the window.
      // The co_return right after it keeps the coroutine from touching members again.
      busy_ = false;
      task_ = {};
      render();
      if (link != reply->end() && link->is_string()) showInvitation(link->get<std::string>());
      co_return;
    }
    failure = std::make_exception_ptr(SessionFailure(SessionFailure::Kind::invalidConfiguration));
  }
  if (failure && !cancelled && current_()) {
    // Losing operator rights clears the accounts from view; after other failures the rows stay, so
    // the command can be tried again.
    if (operatorRequired(failure)) setRows({});
    feedback_ = PilotAccessRules::pilotFailure(failure, title);
  }
  busy_ = false;
  task_ = {};
  render();
}

void PilotManagementWindow::showInvitation(const std::string& url) {
  if (!api_.productionOrigin) return;
  const std::optional<std::string> token =
      InvitationToken::parse(url, *api_.productionOrigin, api_);
  // The link must equal the origin, the path and the parsed token put together again, so one with
  // anything added is dropped without an alert. The row has been updated by then either way.
  if (!token || url != *api_.productionOrigin + "/invite#token=" + *token) return;
  const WeakPtr<PilotManagementWindow> weak = weak_.weakPtr();
  const AlertChoice choice = panel_->alert({"招待リンクを発行しました",
                                            "コピーして、申請者の連絡先に個別に送ってください。",
                                            "リンクをコピー", "閉じる"});
  PilotManagementWindow* self = weak.get();
  // self is tested before current_() and panel_, because those members are gone if the window is;
  // keep this order.
  if (choice != AlertChoice::first || self == nullptr || !current_() || !panel_->visible()) return;
  clipboard_.setText(url);
}

}  // namespace norvale
