#pragma once

#include <vector>

#include "base/bridge/ShellCommand.h"
#include "features/shell/host/ShellHostClient.h"

namespace norvale {

// Keeps what a shell host reported, for tests to read.
class FakeShellHostClient final : public ShellHostClient {
 public:
  void shellPresented() override { ++presentations; }
  void shellCommand(const ShellCommand& command) override { commands.push_back(command); }
  void shellFailed() override { ++failures; }

  int presentations = 0;
  int failures = 0;
  std::vector<ShellCommand> commands;
};

}  // namespace norvale
