/*
 * Checks the login welcome texts, layout and colours as plain values, without opening a window.
 * One test calls describe, compares frames, texts and identifiers with literals, and then calls an
 * action stored in the result. The other feeds button states to providerPaint and compares the
 * fill, the stroke flag and the title role, then checks both backgrounds. Expected numbers are
 * written out instead of read from the constants, so a change of layout or colour has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include "features/shell/window/LoginWelcomeContent.h"

namespace norvale {
namespace {

TEST(LoginWelcomeContent, LaysTheColumnOutToTheViewsHeight) {
  int google = 0;
  auto d = LoginWelcomeContent::describe({[&] { ++google; }, nullptr, nullptr});
  EXPECT_EQ(d.identifier, "zunka.login.welcome");
  EXPECT_EQ(d.size, (UISize{480, 494}));
  EXPECT_EQ(d.logoImage, "zunkalogoblue.png");
  EXPECT_EQ(d.logoFrame, (UIRect{204, 36, 72, 76}));
  EXPECT_EQ(d.heading.frame, (UIRect{40, 132, 400, 34}));
  EXPECT_EQ(d.explanation.frame, (UIRect{40, 176, 400, 40}));
  EXPECT_EQ(d.google.frame, (UIRect{40, 244, 400, 48}));
  EXPECT_EQ(d.microsoft.frame, (UIRect{40, 306, 400, 48}));
  EXPECT_EQ(d.status.frame, (UIRect{40, 370, 400, 48}));
  EXPECT_EQ(d.cancel.frame, (UIRect{180, 430, 120, 32}));
  // 430 + 32 = 462, which leaves 32 of the 494 points below the button.
  EXPECT_EQ(d.cancel.frame.maxY(), 494 - 32);  // the cancel button's bottom margin

  EXPECT_EQ(d.heading.text, "Zunkaへようこそ");
  EXPECT_EQ(d.explanation.text, "いつものアカウントでログインして\nノートをはじめましょう。");
  EXPECT_TRUE(d.explanation.wraps);
  EXPECT_TRUE(d.status.wraps);
  EXPECT_EQ(d.google.title, "Googleでログイン");
  EXPECT_EQ(d.microsoft.title, "Microsoftでログイン");
  EXPECT_EQ(d.cancel.title, "キャンセル");
  EXPECT_EQ(d.google.identifier, "zunka.login.google");
  EXPECT_EQ(d.microsoft.identifier, "zunka.login.microsoft");
  EXPECT_EQ(d.cancel.identifier, "zunka.login.cancel");
  EXPECT_EQ(d.status.identifier, "zunka.login.status");
  // Calling through the description shows that the first action passed in ends up in the google
  // slot.
  d.actions.google();
  EXPECT_EQ(google, 1);
}

TEST(LoginWelcomeContent, PaintsProviderButtonsByKindStateAndAppearance) {
  struct Case {
    ProviderButtonState state;
    UIColor fill;
    bool stroke;
    UITextRole title;
  };
  // Pressed wins over hovered: with both set, a light secondary button expects grey 0.92 and not
  // the 0.97 of hover alone. A disabled secondary button keeps its plain grey, 0.21 in the dark,
  // and differs only in the title role.
  const Case cases[] = {
      {{true, false, true, true, true}, {0.09, 0.29, 0.36, 1}, false, UITextRole::white},
      {{true, true, false, true, true}, {0.17, 0.44, 0.53, 1}, false, UITextRole::white},
      {{true, false, false, false, true}, {0.13, 0.37, 0.45, 1}, false, UITextRole::white},
      // Disabled: no hover or press colour, alpha 0.45, disabled title.
      {{true, false, false, true, false},
       {0.13, 0.37, 0.45, 0.45},
       false,
       UITextRole::disabledControl},
      {{true, false, true, false, false},
       {0.13, 0.37, 0.45, 0.45},
       false,
       UITextRole::disabledControl},
      {{false, false, true, true, true}, UIColor::grey(0.92), true, UITextRole::label},
      {{false, true, true, false, true}, UIColor::grey(0.16), true, UITextRole::label},
      {{false, false, false, true, true}, UIColor::grey(0.97), true, UITextRole::label},
      {{false, true, false, true, true}, UIColor::grey(0.25), true, UITextRole::label},
      {{false, false, false, false, true}, UIColor::grey(1.0), true, UITextRole::label},
      {{false, true, false, false, true}, UIColor::grey(0.21), true, UITextRole::label},
      {{false, true, false, true, false}, UIColor::grey(0.21), true, UITextRole::disabledControl},
  };
  for (const auto& c : cases) {
    auto paint = LoginWelcomeContent::providerPaint(c.state);
    // All rows share the expectations below, so the trace is what tells which state failed.
    SCOPED_TRACE(testing::Message() << "primary " << c.state.primary << " dark " << c.state.dark
                                    << " pressed " << c.state.pressed << " hovered "
                                    << c.state.hovered << " enabled " << c.state.enabled);
    EXPECT_EQ(paint.fill, c.fill);
    EXPECT_EQ(paint.separatorStroke, c.stroke);
    EXPECT_EQ(paint.title, c.title);
  }
  EXPECT_EQ(LoginWelcomeContent::background(Appearance::dark), (UIColor{0.145, 0.145, 0.137, 1}));
  EXPECT_EQ(LoginWelcomeContent::background(Appearance::light), (UIColor{0.969, 0.973, 0.953, 1}));
}

}  // namespace
}  // namespace norvale
