// The block copy: the same bytes and block lengths whether the kernel copies
// (file to file) or the bytes pass through memory (from a pipe), and a
// source that ends early. Whole reads: only regular files (a FIFO or a
// device refused without waiting), at most the size limit, and a clear error
// when memory runs out.
#include "project/file_util.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Names that are there but are no regular file, reached directly and through
// links: none of them is opened for reading, and none makes a read wait.
TEST(ReadFile, OnlyRegularFilesAreReadAndNothingBlocks) {
  const fs::path dir = testing::make_temp_dir("read-kinds");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  fs::create_symlink("/dev/zero", dir / "zero-link");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  for (const char* name : {"fifo", "fifo-link", "zero-link", "folder", "folder-link"}) {
    auto r = fileio::read_file(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), fileio::kNotRegularFile) << name;
    EXPECT_FALSE(fileio::is_readable_regular_file(dir / name)) << name;
  }
  testing::write_file(dir / "real", "bytes");
  fs::create_symlink(dir / "real", dir / "real-link");
  EXPECT_EQ(fileio::read_file(dir / "real-link").value(), "bytes");
  // The descriptor handed out blocks again like any other.
  auto fd = fileio::open_regular_file(dir / "real-link");
  ASSERT_TRUE(fd);
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
}

// A file over the limit is refused from its size, before anything is read;
// one exactly at the limit is read.
TEST(ReadFile, FilesOverTheLimitAreRefused) {
  const fs::path dir = testing::make_temp_dir("read-limit");
  const fs::path big = dir / "big";
  testing::write_file(big, "");
  fs::resize_file(big, fileio::kMaxDocumentBytes + 1);  // sparse: no disk used
  auto r = fileio::read_file(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fileio::kFileTooLarge);
  testing::write_file(dir / "small", std::string(100, 'x'));
  EXPECT_EQ(fileio::read_file(dir / "small", 99).error(), fileio::kFileTooLarge);
  EXPECT_EQ(fileio::read_file(dir / "small", 100).value().size(), 100u);
}

// Under an address-space limit a read whose memory cannot be had fails with
// its error instead of ending the process (run in a child, which the limit
// binds alone).
TEST(ReadFile, MemoryThatCannotBeHadIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  const fs::path dir = testing::make_temp_dir("read-memory");
  const fs::path file = dir / "large";
  testing::write_file(file, "");
  fs::resize_file(file, std::uint64_t{200} << 20);  // under the limit of 256 MiB
  // 64 MiB past what the process holds: the 200 MiB never fit.
  EXPECT_EQ(test::status_under_memory_limit(std::uint64_t{64} << 20,
                                            [&] {
                                              auto r = fileio::read_file(file);
                                              return r ? 1 : r.error() == fileio::kOutOfMemory ? 0 : 2;
                                            }),
            0);
}

}  // namespace
}  // namespace zinvo
