#pragma once

#include "platform/browser/BrowserOpener.h"

namespace norvale {

// Opens URLs with the desktop's default handler for their scheme (GIO's
// default application for the URI, which follows the desktop's MIME
// associations). Stateless; main thread only, as it may talk to the session
// bus.
class GIOBrowserOpener final : public BrowserOpener {
 public:
  bool open(const std::string& url) override;
};

}  // namespace norvale
