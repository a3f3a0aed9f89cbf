// The block copy: the same bytes and block lengths whether the kernel copies
// (file to file) or the bytes pass through memory (from a pipe), and a
// source that ends early.
#include "project/file_util.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app_fixture.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

TEST(CopyData, KernelAndBufferedPathsAgree) {
  const fs::path dir = testing::make_temp_dir("copy");
  const std::string bytes = test::pattern_bytes(10'000, 9);
  testing::write_file(dir / "in", bytes);
  for (const bool from_pipe : {false, true}) {
    for (const std::uint64_t n : {std::uint64_t{10'000}, std::uint64_t{25'000}}) {
      int in = -1;
      std::thread feeder;
      if (from_pipe) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        in = p[0];
        feeder = std::thread([w = p[1], &bytes] {
          (void)fileio::write_all(w, bytes.data(), bytes.size());
          ::close(w);
        });
      } else {
        in = ::open((dir / "in").c_str(), O_RDONLY);
      }
      const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      std::vector<std::size_t> blocks;
      auto copied =
          fileio::copy_data(in, out, n, 4096, [&](std::size_t b) { blocks.push_back(b); });
      if (feeder.joinable()) feeder.join();
      ::close(in);
      ::close(out);
      ASSERT_TRUE(copied) << copied.error();
      EXPECT_EQ(*copied, 10'000u) << from_pipe << " " << n;  // the input ends first
      EXPECT_EQ(blocks, (std::vector<std::size_t>{4096, 4096, 1808})) << from_pipe;
      EXPECT_TRUE(testing::read_file(dir / "out") == bytes) << from_pipe;
    }
  }
}

}  // namespace
}  // namespace zinvo
