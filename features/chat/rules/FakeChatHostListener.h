/*
 * Collects what a chat pane reports to its owner, so that a test can check it afterwards. Reports
 * with a payload go into one vector per kind and plain signals into counters, so the order within
 * a kind is kept but the order between kinds is not.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "features/chat/rules/ChatHostListener.h"

namespace norvale {

// Keeps every report a pane makes, in order of kind.
class FakeChatHostListener final : public ChatHostListener {
 public:
  // Returned as it is by allowsNoteDisengagement(), which leaves no record of having been asked.
  bool mayDisengage = true;
  // What the owner does with a command, after it was kept in `commands`.
  std::function<void(const ChatCommand&)> afterCommand;

  std::vector<ChatCommand> commands;
  std::vector<std::string> failures;
  int closeRequests = 0;
  int closes = 0;
  std::vector<double> footerHeights;
  std::vector<std::pair<double, double>> folderSizes;
  int manualResizes = 0;
  int compactFocusLosses = 0;
  int notePresentationChanges = 0;
  std::vector<double> noteCovers;

  bool allowsNoteDisengagement() override { return mayDisengage; }
  void command(const ChatCommand& command) override {
    commands.push_back(command);
    // The command is stored before the callback runs, so the callback already finds it at
    // commands.back(). An unset callback is skipped.
    if (afterCommand) afterCommand(command);
  }
  void closeRequested() override { ++closeRequests; }
  void closed() override { ++closes; }
  void failed(const std::string& code) override { failures.push_back(code); }
  void footerGeometryChanged(double height) override { footerHeights.push_back(height); }
  void folderContentSizing(double desired, double minimum) override {
    folderSizes.emplace_back(desired, minimum);
  }
  void manuallyResized() override { ++manualResizes; }
  void compactComposerFocusLost() override { ++compactFocusLosses; }
  void notePresentationChanged() override { ++notePresentationChanges; }
  void noteCoverChanged(double height) override { noteCovers.push_back(height); }
};

}  // namespace norvale
