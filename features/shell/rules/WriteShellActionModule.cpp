// Writes the shell page's action module (shellActionModule()) to the file
// named by the one argument.
#include <fstream>
#include <iostream>

#include "features/shell/rules/ShellActionModule.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: norvale_write_shell_actions <actions.js>\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << norvale::shellActionModule();
  out.close();
  if (!out) {
    std::cerr << "norvale_write_shell_actions: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
