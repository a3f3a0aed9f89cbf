// Test entry: isolates every user folder in a temporary folder before any test runs.
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

#include "zinvo/testing/support.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  const auto& root = zinvo::testing::temp_root();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
