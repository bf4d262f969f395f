#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Clipboard.h"

namespace norvale {

// The desktop's CLIPBOARD selection (not the primary selection). Counts its
// owner changes from the first use on.
class GtkDesktopClipboard final : public Clipboard {
 public:
  GtkDesktopClipboard();
  ~GtkDesktopClipboard() override;
  GtkDesktopClipboard(const GtkDesktopClipboard&) = delete;
  GtkDesktopClipboard& operator=(const GtkDesktopClipboard&) = delete;

  bool setText(std::string text) override;
  std::uint64_t changeCount() const override;
  Task<std::optional<ClipboardImage>> image() override;
  bool setImage(ClipboardImage image) override;

 private:
  // Connects the owner-change count once GTK runs.
  void watch() const;

  struct Watch;
  std::shared_ptr<Watch> watch_;
};

}  // namespace norvale
