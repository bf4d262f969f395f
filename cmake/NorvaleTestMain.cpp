// Test executables' main: GoogleTest's, except that a run in which every
// selected test skipped itself exits with 77, which ctest reports as skipped
// (each ctest test runs a whole suite, so a skip must be told apart from a
// pass without hiding a failure next to it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (status == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return 77;
  return status;
}
