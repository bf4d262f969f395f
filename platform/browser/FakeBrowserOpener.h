#pragma once

#include <string>
#include <vector>

#include "platform/browser/BrowserOpener.h"

namespace norvale {

// Records the URLs it was asked to open; answers `accepts`.
class FakeBrowserOpener final : public BrowserOpener {
 public:
  bool open(const std::string& url) override {
    opened.push_back(url);
    return accepts;
  }

  std::vector<std::string> opened;
  bool accepts = true;
};

}  // namespace norvale
