#include <gtest/gtest.h>

#include "service-double/DefaultRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble {
namespace {

using testing::SoupTestClient;
using testing::TestLoop;

TEST(DefaultRoutes, ClientReadinessAnswersTheExactReadyBody) {
  TestLoop loop;
  ServiceDouble service(loop.context());
  installDefaultRoutes(service);
  service.listen();
  SoupTestClient client(loop);

  auto reply = client.send(
      {"GET", service.baseURL() + "/v1/client-readiness", {{"Accept", "application/json"}}, {}});
  EXPECT_FALSE(reply.error);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, R"({"protocol":"quorel-native-v1","ready":true})");
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
}

}  // namespace
}  // namespace norvale::servicedouble
