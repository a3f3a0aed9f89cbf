// Every command that writes a file keeps the one rule of the file piece:
// through a link to a private file elsewhere the file is replaced with its
// mode kept and the link left as it is; a device node is written in place;
// a pipe is refused by the commands whose files must seek; and what a
// killed run left beside the target goes with the next run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli_util.hpp"

using namespace zinvo;
using namespace zinvo::cli_test;
namespace fs = std::filesystem;

namespace {

// The inputs every command here reads, made once: a y4m clip, its
// container, and a short H.264 file from Debian's ffmpeg.
struct Inputs {
  fs::path dir, y4m, znv, mp4;
};
const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i;
    i.dir = zinvo::testing::make_temp_dir("writers-in");
    i.y4m = i.dir / "clip.y4m";
    i.znv = i.dir / "clip.znv";
    i.mp4 = i.dir / "clip.mp4";
    zinvo::testing::write_file(i.y4m, make_y4m(64, 48, 3, "420jpeg"));
    EXPECT_EQ(run_cli({"encode", i.y4m.string(), i.znv.string()}).status, 0);
    const auto made = zinvo::testing::run_process(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
         "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-c:v", "libx264", "-preset",
         "ultrafast", i.mp4.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    return i;
  }();
  return in;
}

struct Writer {
  const char* name;
  std::function<std::vector<std::string>(const std::string& out)> args;
  bool seeks;  // the file is written back into: a pipe is refused
};

std::vector<Writer> writers() {
  const Inputs& in = inputs();
  return {
      {"encode",
       [&](const std::string& o) {
         return std::vector<std::string>{"encode", in.y4m, o};
       },
       true},
      {"decode",
       [&](const std::string& o) {
         return std::vector<std::string>{"decode", in.znv, o};
       },
       false},
      {"ingest",
       [&](const std::string& o) {
         return std::vector<std::string>{"ingest", in.mp4, o};
       },
       true},
      {"export",
       [&](const std::string& o) {
         return std::vector<std::string>{"export", in.znv, o};
       },
       true},
      {"timeline-export",
       [&](const std::string& o) {
         return std::vector<std::string>{"timeline-export", in.znv, o, "--mbps", "2"};
       },
       true},
      {"render-frame",
       [&](const std::string& o) {
         return std::vector<std::string>{"render-frame", in.znv, "1", o};
       },
       false},
  };
}

}  // namespace

// Through a link to a private file in another folder: the file the link
// names is replaced, keeps its mode 600, and the link stays; nothing else
// is left in either folder.
TEST(Writers, ALinkToAPrivateFileIsWrittenThroughWithItsModeKept) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path dir = zinvo::testing::make_temp_dir(std::string("writers-") + w.name);
    fs::create_directories(dir / "far");
    fs::create_directories(dir / "here");
    const fs::path real = dir / "far" / "real", link = dir / "here" / "link";
    zinvo::testing::write_file(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::create_symlink(real, link);
    const auto r = run_cli(w.args(link.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(zinvo::testing::read_file(real), "old");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(listing(dir / "far"), std::vector<std::string>{"real"});
    EXPECT_EQ(listing(dir / "here"), std::vector<std::string>{"link"});
  }
}

// A FIFO at the output: the commands whose files are written back into
// refuse it before writing anything, and it stays a FIFO.
TEST(Writers, APipeIsRefusedWhereTheFileMustSeek) {
  for (const Writer& w : writers()) {
    if (!w.seeks) continue;
    SCOPED_TRACE(w.name);
    const fs::path dir = zinvo::testing::make_temp_dir(std::string("writers-fifo-") + w.name);
    ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
    const auto r = run_cli(w.args((dir / "out").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("output cannot seek (a pipe or terminal)\n"), std::string::npos) << r.err;
    EXPECT_EQ(fs::symlink_status(dir / "out").type(), fs::file_type::fifo);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out"});
  }
}

// ingest to a device node (a null device made in the test's folder) writes
// into it and leaves it a device; to a folder, or a link to one, it fails
// and leaves it alone.
TEST(Writers, IngestWritesADeviceInPlaceAndRefusesAFolder) {
  const fs::path dir = zinvo::testing::make_temp_dir("writers-ingest");
  const fs::path mp4 = inputs().mp4;
  if (::mknod((dir / "nul").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const auto r = run_cli({"ingest", mp4.string(), (dir / "nul").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::symlink_status(dir / "nul").type(), fs::file_type::character);
  }
  fs::create_directories(dir / "folder");
  fs::create_symlink("folder", dir / "to-folder");
  for (const char* name : {"folder", "to-folder"}) {
    const auto r = run_cli({"ingest", mp4.string(), (dir / name).string()});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err.substr(r.err.rfind("error: ")), "error: io: Is a directory\n") << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_TRUE(fs::is_symlink(dir / "to-folder"));
}

// The staged file of an ingest killed two hours ago goes with the next
// ingest to the same output; those of other outputs stay.
TEST(Writers, IngestReclaimsTheStagedFileOfAKilledRun) {
  const fs::path dir = zinvo::testing::make_temp_dir("writers-reclaim");
  const std::string killed = "out.znv.999999999-1-0badf00d.part",
                    other = "other.znv.999999999-1-0badf00d.part";
  for (const std::string& name : {killed, other}) {
    zinvo::testing::write_file(dir / name, "half");
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  const auto r = run_cli({"ingest", inputs().mp4.string(), (dir / "out.znv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(dir), (std::vector<std::string>{other, "out.znv"}));
}
