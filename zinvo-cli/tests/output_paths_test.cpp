// Output paths that are links, pipes or standard output: encode and decode
// write through links to the file they name and leave the links as they
// are, write a pipe where it is, and keep the decode summary out of the
// data when the data goes to standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli_util.hpp"

using namespace zinvo;
using namespace zinvo::cli_test;
namespace fs = std::filesystem;

namespace {

// A FIFO with its reading end open in this process, so that a writer never
// waits for a reader; `drain` reads what a writer sends until `bytes` came
// or nothing more comes for a long while.
class Fifo {
 public:
  explicit Fifo(const fs::path& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A writer of our own keeps the pipe from reading as ended before the
    // program opens it.
    keep_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    EXPECT_GE(keep_, 0);
  }
  ~Fifo() {
    ::close(reader_);
    ::close(keep_);
  }
  std::string drain(std::size_t bytes) {
    std::string got;
    char buf[65536];
    while (got.size() < bytes) {
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      const ssize_t n = ::read(reader_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      if (n <= 0 && errno != EAGAIN && errno != EINTR) break;
    }
    return got;
  }

 private:
  fs::path path_;
  int reader_ = -1, keep_ = -1;
};

struct Linked {
  fs::path dir, far, real;
};

// dir/link.* -> dir/far/real.*, dir/chain.* -> link.* (relative).
Linked make_links(const std::string& stem, const std::string& ext) {
  Linked l;
  l.dir = zinvo::testing::make_temp_dir(stem);
  l.far = l.dir / "far";
  l.real = l.far / ("real" + ext);
  fs::create_directories(l.far);
  fs::create_symlink(l.real, l.dir / ("link" + ext));
  fs::create_symlink("link" + ext, l.dir / ("chain" + ext));
  return l;
}

}  // namespace

TEST(OutputPaths, EncodeAndDecodeWriteThroughLinks) {
  const fs::path src = zinvo::testing::make_temp_dir("links-src");
  const std::string clip = make_y4m(16, 16, 3, "420jpeg");
  zinvo::testing::write_file(src / "in.y4m", clip);
  ASSERT_EQ(run_cli({"encode", (src / "in.y4m").string(), (src / "c.znv").string()}).status, 0);
  ASSERT_EQ(run_cli({"decode", (src / "c.znv").string(), (src / "want.y4m").string()}).status, 0);
  const std::string want_znv = zinvo::testing::read_file(src / "c.znv");
  const std::string want_y4m = zinvo::testing::read_file(src / "want.y4m");

  struct Case {
    const char* command;
    const char* ext;
    fs::path input;
    std::string want;
  };
  for (const Case& c : {Case{"encode", ".znv", src / "in.y4m", want_znv},
                        Case{"decode", ".y4m", src / "c.znv", want_y4m}}) {
    const Linked l = make_links(std::string("links-") + c.command, c.ext);
    for (const char* via : {"link", "chain"}) {
      SCOPED_TRACE(std::string(c.command) + " through " + via);
      zinvo::testing::write_file(l.real, "old");
      auto r =
          run_cli({c.command, c.input.string(), (l.dir / (via + std::string(c.ext))).string()});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_symlink(l.dir / ("link" + std::string(c.ext))));
      EXPECT_TRUE(fs::is_symlink(l.dir / ("chain" + std::string(c.ext))));
      const std::string got = zinvo::testing::read_file(l.real);
      // The container records the source path and its size, the same here.
      EXPECT_TRUE(got == c.want) << got.size() << " bytes";
      EXPECT_EQ(listing(l.far), std::vector<std::string>{"real" + std::string(c.ext)});
    }
  }
}

// Through a link to a FIFO the output goes into the pipe; the link and the
// FIFO stay. A container's header is written last at its start, which a
// pipe cannot take, so encode refuses a pipe before anything goes in.
TEST(OutputPaths, ALinkToAPipeIsWrittenWhereItLeads) {
  const fs::path dir = zinvo::testing::make_temp_dir("links-pipe");
  const std::string clip = make_y4m(16, 16, 3, "420jpeg");
  zinvo::testing::write_file(dir / "in.y4m", clip);
  ASSERT_EQ(run_cli({"encode", (dir / "in.y4m").string(), (dir / "c.znv").string()}).status, 0);
  ASSERT_EQ(run_cli({"decode", (dir / "c.znv").string(), (dir / "want.y4m").string()}).status, 0);
  const std::string want = zinvo::testing::read_file(dir / "want.y4m");

  Fifo fifo(dir / "pipe");
  fs::create_symlink(dir / "pipe", dir / "to-pipe");
  std::string got;
  std::thread drain([&] { got = fifo.drain(want.size()); });
  auto r = run_cli({"decode", (dir / "c.znv").string(), (dir / "to-pipe").string()});
  drain.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes";

  r = run_cli({"encode", (dir / "in.y4m").string(), (dir / "to-pipe").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: unsupported: output cannot seek (a pipe or terminal)\n");
  EXPECT_TRUE(fs::is_symlink(dir / "to-pipe"));
  EXPECT_EQ(fs::symlink_status(dir / "pipe").type(), fs::file_type::fifo);
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{"c.znv", "in.y4m", "pipe", "to-pipe", "want.y4m"}));
}

// decode to standard output (a link to /proc/self/fd/1, as /dev/stdout is)
// writes the y4m stream alone there, to a pipe or a file, and its summary
// to standard error; the link stays.
TEST(OutputPaths, DecodeToStandardOutputKeepsTheSummaryOutOfTheData) {
  const fs::path dir = zinvo::testing::make_temp_dir("stdout");
  zinvo::testing::write_file(dir / "in.y4m", make_y4m(16, 16, 3, "420jpeg"));
  ASSERT_EQ(run_cli({"encode", (dir / "in.y4m").string(), (dir / "c.znv").string()}).status, 0);
  ASSERT_EQ(run_cli({"decode", (dir / "c.znv").string(), (dir / "want.y4m").string()}).status, 0);
  const std::string want = zinvo::testing::read_file(dir / "want.y4m");
  const fs::path out = dir / "stdout.y4m";
  fs::create_symlink("/proc/self/fd/1", out);

  auto r = run_cli({"decode", (dir / "c.znv").string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == want) << r.out.size() << " of " << want.size() << " bytes";
  EXPECT_TRUE(r.err.starts_with("3 frames decoded in ")) << r.err;

  r = zinvo::testing::run_process({"/bin/sh", "-c", "\"$0\" decode \"$1\" \"$2\" > \"$3\"",
                                   ZINVO_CLI_PATH, (dir / "c.znv").string(), out.string(),
                                   (dir / "redirected.y4m").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(zinvo::testing::read_file(dir / "redirected.y4m") == want);
  EXPECT_TRUE(r.err.starts_with("3 frames decoded in ")) << r.err;
  EXPECT_TRUE(fs::is_symlink(out));
  EXPECT_EQ(fs::read_symlink(out), "/proc/self/fd/1");
}
