// norvale-test-browser URL: plays the user's browser in desktop tests of the
// browser login. Registered as the session's https handler, it is handed the
// identity provider's authorisation address, whose query carries what a
// browser would be sent back with after the user consented: "redirect_uri"
// (the application's loopback callback), "state" (the flow id) and
// "one_time_code". It calls the callback once, as the browser's redirect
// would, and exits 0 when the listener answered with a status line.
//
// It calls nothing but http://127.0.0.1:PORT. The code never reaches its
// output: it prints (and appends to NORVALE_TEST_BROWSER_LOG, when set) only
// the status line it got. Handed any other address without a code (a
// meeting link), it prints "opened " and the address, and exits 2.

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/glib/GLibPtr.h"

namespace {

using norvale::GCharPtr;
using norvale::GHashTablePtr;
using norvale::GUriPtr;

constexpr int kTimeoutSeconds = 10;

void report(const std::string& line) {
  std::fprintf(stderr, "norvale-test-browser: %s\n", line.c_str());
  if (const char* log = std::getenv("NORVALE_TEST_BROWSER_LOG"); log && *log) {
    if (std::FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }
}

// The decoded query items of `url`; none when it does not parse.
std::optional<std::map<std::string, std::string>> queryOf(const std::string& url) {
  auto uri = GUriPtr::adopt(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr));
  if (!uri) return std::nullopt;
  std::map<std::string, std::string> items;
  const char* query = g_uri_get_query(uri.get());
  if (!query) return items;
  auto table = GHashTablePtr::adopt(g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr));
  if (!table) return std::nullopt;
  GHashTableIter iterator;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iterator, table.get());
  while (g_hash_table_iter_next(&iterator, &key, &value))
    items[static_cast<const char*>(key)] = static_cast<const char*>(value);
  return items;
}

std::string escaped(const std::string& text) {
  return GCharPtr::adopt(g_uri_escape_string(text.c_str(), nullptr, FALSE)).get();
}

// The status line of the answer to `request` sent to 127.0.0.1:port; empty
// when there was none.
std::string exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval timeout{kTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char chunk[1024];
    while (received.find("\r\n") == std::string::npos && received.size() < 8192) {
      const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
      if (count <= 0) break;
      received.append(chunk, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  const std::size_t end = received.find("\r\n");
  return end == std::string::npos ? std::string() : received.substr(0, end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norvale-test-browser URL\n");
    return 2;
  }
  const auto query = queryOf(argv[1]);
  if (!query || !query->contains("redirect_uri") || !query->contains("state") ||
      !query->contains("one_time_code")) {
    // Any other page (a meeting link) is only noted; an address with a code
    // is never written out.
    if (query && !query->contains("one_time_code"))
      report(std::string("opened ") + argv[1]);
    else
      report("the address carries no login callback");
    return 2;
  }
  auto callback =
      GUriPtr::adopt(g_uri_parse(query->at("redirect_uri").c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!callback || g_strcmp0(g_uri_get_scheme(callback.get()), "http") != 0 ||
      g_strcmp0(g_uri_get_host(callback.get()), "127.0.0.1") != 0 ||
      g_uri_get_port(callback.get()) <= 0 || g_uri_get_query(callback.get()) != nullptr) {
    report("the callback is not a loopback address");
    return 2;
  }
  const int port = g_uri_get_port(callback.get());
  const std::string request = std::string("GET ") + g_uri_get_path(callback.get()) +
                              "?flow_id=" + escaped(query->at("state")) +
                              "&one_time_code=" + escaped(query->at("one_time_code")) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  const std::string status = exchange(port, request);
  if (status.empty()) {
    report("the login callback did not answer");
    return 1;
  }
  report("the login callback answered " + status);
  return 0;
}
