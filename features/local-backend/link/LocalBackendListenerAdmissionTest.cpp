#include <gtest/gtest.h>

#include <vector>

#include "features/local-backend/link/LocalBackendListenerAdmission.h"

namespace norvale {
namespace listener_admission_test {

TEST(LocalBackendListenerAdmission, EightConnectionsOneRequestEach) {
  LocalBackendListenerAdmission admission;
  std::vector<LocalBackendListenerAdmission::ID> connections;
  for (int i = 0; i < 8; ++i) connections.push_back(admission.connect().value());
  EXPECT_FALSE(admission.connect().has_value());
  admission.disconnect(connections[0]);
  connections[0] = admission.connect().value();

  const auto token = admission.begin(connections[1]).value();
  EXPECT_FALSE(admission.begin(connections[1]).has_value());  // one at a time
  EXPECT_FALSE(admission.finish(connections[2], token));      // not that connection's
  EXPECT_TRUE(admission.finish(connections[1], token));
  EXPECT_FALSE(admission.finish(connections[1], token));  // ends once
  EXPECT_TRUE(admission.begin(connections[1]).has_value());

  // A connection that leaves while its request runs: the request ends without a reply.
  const auto running = admission.begin(connections[3]).value();
  admission.disconnect(connections[3]);
  EXPECT_EQ(admission.counts(), std::make_pair(std::size_t{7}, std::size_t{2}));
  EXPECT_FALSE(admission.finish(connections[3], running));
  EXPECT_EQ(admission.counts().second, 1u);
}

TEST(LocalBackendListenerAdmission, EightRequestsInProgressAtMost) {
  LocalBackendListenerAdmission admission;
  std::vector<LocalBackendListenerAdmission::ID> connections;
  for (int i = 0; i < 8; ++i) connections.push_back(admission.connect().value());
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(admission.begin(connections[i]).has_value());
  // Eight connections were disconnected with requests still running: a new
  // connection is admitted but its request waits for room.
  admission.disconnect(connections[0]);
  const auto fresh = admission.connect().value();
  EXPECT_FALSE(admission.begin(fresh).has_value());
}

}  // namespace listener_admission_test
}  // namespace norvale
