/*
 * Checks that a ServiceDouble on its own thread can serve a client that blocks the test thread,
 * and that errors cross between the threads. Routes, scripts and the request record are used
 * straight from the test thread, while invoke() runs a task on the serving thread. The last test
 * turns this round: its client lives on a loop of the test thread, and the double is stopped while
 * it still holds a reply.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "service-double/DefaultRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble {
namespace {

using testing::SoupTestClient;
using testing::TestLoop;
using namespace std::chrono_literals;

// A blocking GET, as a client that waits on the test thread would make it.
std::pair<unsigned, std::string> blockingGet(const std::string& url) {
  // The options are variadic: the value must be an unsigned int, as the property expects, and a
  // null ends the list. The timeout turns a double that never answers into a failure instead of a
  // hang.
  auto session =
      GObjectPtr<SoupSession>::adopt(soup_session_new_with_options("timeout", 10u, nullptr));
  auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
  GErrorPtr error;
  GBytes* body = soup_session_send_and_read(session.get(), message.get(), nullptr, error.out());
  // Read after the send; the status stays 0 when no response arrived.
  std::pair<unsigned, std::string> result{soup_message_get_status(message.get()), ""};
  if (body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // GLib may return a null pointer for empty bytes, and assign() must not be given one.
    result.second.assign(data ? data : "", size);
    g_bytes_unref(body);
  }
  // Marks the test as failed but still returns, so the caller's own checks run as well.
  if (error) ADD_FAILURE() << error->message;
  return result;
}

TEST(ServiceDoubleThread, ServesABlockingClientFromItsOwnThread) {
  ServiceDoubleThread thread;
  installDefaultRoutes(thread.service());
  // Atomic because the handler writes it on the serving thread and the test reads it on its own.
  std::atomic<std::thread::id> handlerThread;
  thread.service().route("GET", "/v1/where", [&](const Request&) {
    handlerThread = std::this_thread::get_id();
    return Reply::json(200, {});
  });

  auto [status, body] = blockingGet(thread.baseURL() + "/v1/client-readiness");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(body, R"({"protocol":"quorel-native-v1","ready":true})");

  EXPECT_EQ(blockingGet(thread.baseURL() + "/v1/where").first, 200u);
  EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
  std::thread::id invokedOn;
  // A plain variable will do here: invoke() returns only after the task has ended, so the write
  // comes before the read.
  thread.invoke([&] { invokedOn = std::this_thread::get_id(); });
  EXPECT_EQ(invokedOn, handlerThread.load());
  // The two GETs; a task passed to invoke() is not a request and leaves no record.
  EXPECT_EQ(thread.service().requests().size(), 2u);
}

TEST(ServiceDoubleThread, InvokeRethrowsWhatTheTaskThrew) {
  ServiceDoubleThread thread;
  EXPECT_THROW(thread.invoke([] { throw std::logic_error("from the serving thread"); }),
               std::logic_error);
}

TEST(ServiceDoubleThread, ConstructorThrowsWhenThePortIsTaken) {
  ServiceDoubleThread first;
  // The second double fails on its own thread, and the error must still come out of the
  // constructor here. The first stays alive, which keeps the port taken.
  EXPECT_THROW(ServiceDoubleThread second(first.port()), std::runtime_error);
}

TEST(ServiceDoubleThread, StopsPromptlyWhileAReplyIsHeld) {
  TestLoop loop;
  SoupTestClient client(loop);
  auto thread = std::make_unique<ServiceDoubleThread>();
  thread->service().route("GET", "/v1/slow", [](const Request&) { return Reply::json(200, {}); });
  thread->service().script("GET", "/v1/slow", ScriptedReply::delayHandler(60s));
  auto reply = client.start({"GET", thread->baseURL() + "/v1/slow", {}, {}});
  ASSERT_TRUE(loop.runUntil([&] { return thread->service().requests().size() == 1; }));

  auto before = std::chrono::steady_clock::now();
  thread.reset();
  // The destructor joins the serving thread, so waiting out the held reply would take 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // The client's loop stood still during the reset; it has to run again to notice the closed
  // connection.
  ASSERT_TRUE(loop.runUntil([&] { return reply->finished; }, 5s));
  EXPECT_TRUE(reply->error);
}

}  // namespace
}  // namespace norvale::servicedouble
