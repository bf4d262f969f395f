#include <gtest/gtest.h>

#include "platform/glib/GIOBrowserOpener.h"

namespace norvale {
namespace {

// Only the refusal can be checked without starting a real browser.
TEST(GIOBrowserOpener, ReportsARefusedURL) {
  GIOBrowserOpener opener;
  EXPECT_FALSE(opener.open("norvale-no-such-scheme://login"));
  EXPECT_FALSE(opener.open("not a URL"));
}

}  // namespace
}  // namespace norvale
