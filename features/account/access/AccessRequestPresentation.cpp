#include "features/account/access/AccessRequestPresentation.h"

#include "base/text/ASCII.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using Page = AccessRequestCoordinator::Page;

struct PageTexts {
  const char* heading;
  const char* subtitle;
  const char* primary;
};

constexpr char kWelcome[] = "あとすこしでZunka";
constexpr char kInvitationOnly[] = "Zunkaは現在、招待制でご利用いただけます。";

PageTexts texts(Page page) {
  switch (page) {
    case Page::checking:
      return {kWelcome, kInvitationOnly, "確認しています…"};
    case Page::landing:
      return {kWelcome, kInvitationOnly, "利用を申請"};
    case Page::pending:
      return {"申請を受け付けました", "承認後に届く招待メールから、利用を開始できます。",
              "承認状況を確認"};
    case Page::approved:
      return {"Zunkaの準備ができました", "招待メールのコードで、利用を開始しましょう。",
              "招待コードを入力"};
    case Page::rejected:
      return {kWelcome, kInvitationOnly, "申請状況を確認"};
    case Page::invitation:
      return {"招待コードを入力", "招待メールのURLまたは招待コードを入力してください。",
              "確認メールを送る"};
    case Page::code:
      return {"確認コードを入力", "招待先メールに届いた8桁の確認コードを入力してください。",
              "コードを確認"};
    case Page::verified:
      return {"メールを確認しました", "招待を受け入れて、Zunkaの利用を開始しましょう。",
              "招待を受け入れる"};
    case Page::unavailable:
      return {kWelcome, kInvitationOnly, "もう一度確認"};
  }
  return {kWelcome, kInvitationOnly, ""};
}

bool blank(std::string_view text) {
  const std::optional<std::u32string> scalars = unicodeScalars(text);
  return !scalars || trimWhiteSpaceAndNewlines(*scalars).empty();
}

bool eightASCIIDigits(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!ascii::isDigit(c)) return false;
  return true;
}

}  // namespace

AccessRequestViewContent AccessRequestPresentation::render(
    const AccessRequestCoordinator& flow, std::optional<AccessRequestCoordinator::Page> previous) {
  AccessRequestViewContent content;
  const Page page = flow.page();
  if (!previous || *previous != page) {
    content.clearToken = page != Page::invitation;
    content.clearCode = page != Page::code;
    if (page == Page::invitation) content.focus = AccessRequestViewContent::Focus::token;
    if (page == Page::code) content.focus = AccessRequestViewContent::Focus::code;
  }
  const PageTexts pageTexts = texts(page);
  content.heading = pageTexts.heading;
  content.subtitle = pageTexts.subtitle;
  content.primaryTitle = pageTexts.primary;
  content.email = flow.email().empty() ? "アカウントを確認しています…" : flow.email();
  content.status = flow.message();
  content.statusVisible = !flow.message().empty();
  content.fieldsAndChangeAccountEnabled = !flow.busy();

  content.inputStackVisible = page == Page::invitation || page == Page::code;
  content.tokenVisible = page == Page::invitation;
  content.codeVisible = page == Page::code;
  content.privacyVisible = page == Page::invitation;
  content.secondaryVisible = page == Page::landing || page == Page::pending ||
                             page == Page::rejected || page == Page::unavailable;
  content.backVisible = page == Page::invitation || page == Page::code || page == Page::verified;
  content.restartVisible = page == Page::code || page == Page::verified;
  content.inputLabel =
      page == Page::code ? "招待先メールに届いた確認コード" : "招待URLまたは招待コード";

  content.secondaryEnabled = content.secondaryVisible && flow.canShowCodeEntry();
  content.backEnabled = content.backVisible && !flow.busy();
  content.restartEnabled = content.restartVisible && !flow.busy() && flow.canRestartInvitation();
  const std::int64_t seconds = flow.resendSeconds();
  content.restartTitle =
      seconds >= 1 ? "やり直しまであと" + std::to_string(seconds) + "秒" : "招待コードからやり直す";
  content.spinnerVisible = flow.busy();
  return content;
}

bool AccessRequestPresentation::primaryEnabled(const AccessRequestCoordinator& flow,
                                               bool viewClosed, std::string_view token,
                                               std::string_view code) {
  const bool base = !viewClosed && !flow.busy();
  switch (flow.page()) {
    case Page::checking:
      return false;
    case Page::landing:
      return base && flow.canApply();
    case Page::pending:
    case Page::approved:
    case Page::rejected:
    case Page::verified:
      return base;
    case Page::invitation:
      return base && !blank(token);
    case Page::code:
      return base && eightASCIIDigits(code);
    case Page::unavailable:
      return base && flow.live();
  }
  return false;
}

}  // namespace norvale
