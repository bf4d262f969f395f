#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

// The behaviour every GenericPasswordStore shares, run against each
// implementation: its test file instantiates the suite with a factory.
// A factory that returns null skips the test with `skipReason`.
struct GenericPasswordStoreFactory {
  std::string name;
  std::function<std::shared_ptr<GenericPasswordStore>()> make;
  std::string skipReason;
};

inline void PrintTo(const GenericPasswordStoreFactory& factory, std::ostream* out) {
  *out << factory.name;
}

class GenericPasswordStoreContract : public testing::TestWithParam<GenericPasswordStoreFactory> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An item under this test's own fresh service; removed after the test.
  GenericPasswordItem item(const std::string& account, int service = 0);
  // The name of this test's fresh service number `service`.
  const std::string& service(int service) const { return services_.at(service); }

  std::shared_ptr<GenericPasswordStore> store_;

 private:
  std::vector<std::string> services_;
  std::vector<GenericPasswordItem> used_;
};

std::string generatedName(const testing::TestParamInfo<GenericPasswordStoreFactory>& info);

}  // namespace norvale
