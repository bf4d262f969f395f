/*
 * Writes two files that together make the test browser the default for web addresses: a desktop
 * entry that says how to start it, and a defaults list that points both schemes at that entry. The
 * entry is written first, so if that throws, the defaults list is left untouched.
 */
#include "service-double/TestBrowserRegistration.h"

#include <string>

#include "base/files/AtomicFile.h"

namespace norvale::servicedouble {

namespace {

// Serves as both file name and desktop id; the two are equal because the entry lies directly in
// the applications folder.
constexpr char kDesktopFile[] = "norvale-test-browser.desktop";

// The path as one argument of a desktop entry's Exec line: quoted, with the
// characters the quoting rules reserve escaped.
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    // Two backslashes, because the entry's string escaping is undone before the Exec quoting: a$b
    // is written as a\\$b, read as a\$b and run as a$b.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void registerTestBrowser(const std::filesystem::path& dataHome,
                         const std::filesystem::path& configHome,
                         const std::filesystem::path& browser) {
  files::WriteOptions options;
  options.createParents = true;
  files::writeFileAtomically(dataHome / "applications" / kDesktopFile,
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Norvale test browser\n"
                             "NoDisplay=true\n"
                             "Exec=" +
                                 execArgument(browser.string()) +
                                 " %u\n"
                                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
                             options);
  files::writeFileAtomically(configHome / "mimeapps.list",
                             std::string("[Default Applications]\n") +
                                 "x-scheme-handler/http=" + kDesktopFile + "\n" +
                                 "x-scheme-handler/https=" + kDesktopFile + "\n",
                             options);
}

}  // namespace norvale::servicedouble
