// Project files on disk: which files count as packed, the open errors, the
// plain save through a temporary (permissions, links, failures), the name a
// save path gives, the proposed Save As place, re-ingest quality, the media
// pass's choice per media and its status texts.
#include "zinvo/app/project_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app_fixture.hpp"
#include "zinvo/app/pack.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OpenProjectFile, ErrorsNameTheFileOrTheParser) {
  const fs::path dir = make_temp_dir("open");
  const std::string magic(kPackMagic);
  struct Case {
    const char* file;
    std::string bytes;
    bool packed;
    std::string prefix;  // of the message box text
  };
  const Case cases[] = {
      {"short.zinvo", magic.substr(0, 10), false, "Not a Zinvo project: "},
      {"garbage.zinvo", magic + "{\"name\": \"not json after the magic\"", true,
       (dir / "garbage.zinvo").string() + ": "},
      {"array.zinvo", "[1, 2, 3]", false, "Not a Zinvo project: "},
      {"number.zinvo", "42", false, "Not a Zinvo project: "},
      {"latin1.zinvo", "{\"name\": \"caf\xe9\"}", false,
       (dir / "latin1.zinvo").string() + ": the file is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    write_file(dir / c.file, c.bytes);
    EXPECT_EQ(is_packed_project_file(dir / c.file), c.packed) << c.file;
    auto r = read_project_file(dir / c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << c.file << ": " << r.error();
  }
  auto missing = read_project_file(dir / "missing.zinvo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), file_error_text(dir / "missing.zinvo", std::strerror(ENOENT)));
  EXPECT_FALSE(read_project_file(dir));  // a folder
}

// A FIFO (nobody writing), a device and a folder, directly or through a
// link, are refused at once as "{path} is not a regular file"; an ordinary
// open of the FIFO would wait for a writer for ever.
TEST(OpenProjectFile, NamesThatAreNoRegularFileAreRefusedWithoutWaiting) {
  const fs::path dir = make_temp_dir("open-kinds");
  ASSERT_EQ(::mkfifo((dir / "x.zinvo").c_str(), 0600), 0);
  fs::create_symlink(dir / "x.zinvo", dir / "fifo-link.zinvo");
  fs::create_symlink("/dev/zero", dir / "zero.zinvo");
  fs::create_directories(dir / "folder.zinvo");
  for (const char* name : {"x.zinvo", "fifo-link.zinvo", "zero.zinvo", "folder.zinvo"}) {
    EXPECT_FALSE(is_packed_project_file(dir / name)) << name;
    auto r = read_project_file(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), (dir / name).string() + " is not a regular file");
  }
}

// A project file over 256 MiB is refused from its size (this one is sparse,
// so the test writes nothing); a packed project whose text claims more is
// refused before the text is allocated.
TEST(OpenProjectFile, FilesOverTheSizeLimitAreRefused) {
  const fs::path dir = make_temp_dir("open-big");
  write_file(dir / "big.zinvo", "{");
  fs::resize_file(dir / "big.zinvo", (std::uint64_t{256} << 20) + 1);
  auto r = read_project_file(dir / "big.zinvo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (dir / "big.zinvo").string() + ": the file is larger than 256 MiB");

  std::string head(kPackMagic);
  const std::uint64_t n = (std::uint64_t{256} << 20) + 1;
  for (int k = 0; k < 8; ++k) head.push_back(static_cast<char>(n >> (8 * k)));
  write_file(dir / "packed.zinvo", head);
  fs::resize_file(dir / "packed.zinvo", head.size() + n + 4);
  auto packed = read_project_file(dir / "packed.zinvo");
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error(),
            (dir / "packed.zinvo").string() + ": the project text is larger than 256 MiB");
}

// Under an address-space limit: a project path linked to /dev/zero is
// refused (it is no regular file) and one whose text does not fit in memory
// fails with a message; neither ends the process.
TEST(OpenProjectFile, EndlessAndOversizedReadsEndInAnErrorUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  const fs::path dir = make_temp_dir("open-memory");
  fs::create_symlink("/dev/zero", dir / "zero.zinvo");
  write_file(dir / "large.zinvo", "");
  fs::resize_file(dir / "large.zinvo", std::uint64_t{200} << 20);
  const int status = test::status_under_memory_limit(std::uint64_t{64} << 20, [&] {
    auto zero = read_project_file(dir / "zero.zinvo");
    if (zero || zero.error() != (dir / "zero.zinvo").string() + " is not a regular file") return 1;
    auto large = read_project_file(dir / "large.zinvo");
    if (large || large.error() != (dir / "large.zinvo").string() + ": not enough memory to read the file")
      return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A text editor's byte-order mark before the JSON is skipped; anywhere else
// the text is refused as before.
TEST(OpenProjectFile, ALeadingByteOrderMarkIsSkipped) {
  const fs::path dir = make_temp_dir("open-bom");
  const Project p = test::project_with_clips("Marked", 2);
  const std::string bom = "\xef\xbb\xbf";
  write_file(dir / "bom.zinvo", bom + *project_to_json(p));
  auto r = read_project_file(dir / "bom.zinvo");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->project, p);
  write_file(dir / "twice.zinvo", bom + bom + *project_to_json(p));
  auto twice = read_project_file(dir / "twice.zinvo");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("Not a Zinvo project: ")) << twice.error();
  EXPECT_EQ(skip_utf8_bom("\xef\xbb"), "\xef\xbb");
}

TEST(OpenProjectFile, ReadsPlainAndPackedFiles) {
  const fs::path dir = make_temp_dir("open-ok");
  Project p = test::project_with_clips("Trip", 2);
  write_file(dir / "media" / "a.mp4", "source bytes");
  p.media.push_back(test::media_of(1, dir / "media" / "a.mp4", dir / "media" / "a.znv"));

  ASSERT_TRUE(write_project_file(dir / "plain.zinvo", p));
  auto plain = read_project_file(dir / "plain.zinvo");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->packed);
  EXPECT_EQ(plain->project, p);

  ASSERT_TRUE(write_packed_project(dir / "packed.zinvo", p));
  fs::remove_all(dir / "media");
  auto packed = read_project_file(dir / "packed.zinvo");
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_TRUE(packed->packed);
  EXPECT_EQ(packed->unpacked, 1u);
  EXPECT_EQ(packed->project.media[0].source, unpack_dir_for(dir / "packed.zinvo") / "1-a.mp4");
}

TEST(PlainSave, ReplacesTheFileWholeAndKeepsItsMode) {
  const fs::path dir = make_temp_dir("save");
  const fs::path file = dir / "p.zinvo";
  write_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const Project p = test::project_with_clips("P", 3);
  ASSERT_TRUE(write_project_file(file, p));
  EXPECT_EQ(read_file(file), *project_to_json(p));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"p.zinvo"});  // no temporary left

  // A link stays a link; the file it names gets the project.
  write_file(dir / "real.zinvo", "old");
  fs::create_symlink("real.zinvo", dir / "link.zinvo");
  ASSERT_TRUE(write_project_file(dir / "link.zinvo", p));
  EXPECT_TRUE(fs::is_symlink(dir / "link.zinvo"));
  EXPECT_EQ(read_file(dir / "real.zinvo"), *project_to_json(p));
}

TEST(PlainSave, FailureLeavesTheOldFileAndNoTemporary) {
  const fs::path dir = make_temp_dir("save-fail");
  write_file(dir / "keep.zinvo", "old");
  Project bad = test::project_with_clips("P", 1);
  bad.name = "\xff";  // cannot be written as UTF-8
  EXPECT_FALSE(write_project_file(dir / "keep.zinvo", bad));
  EXPECT_EQ(read_file(dir / "keep.zinvo"), "old");

  fs::create_directories(dir / "folder.zinvo" / "inside");  // refused before anything is written
  auto r = write_project_file(dir / "folder.zinvo", test::project_with_clips("P", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_TRUE(fs::exists(dir / "folder.zinvo" / "inside"));

  EXPECT_FALSE(write_project_file(dir / "no-folder" / "x.zinvo", test::project_with_clips("P", 1)));
  // A link into a folder that is not there makes no folder.
  fs::create_symlink(dir / "missing" / "x.zinvo", dir / "dangling.zinvo");
  r = write_project_file(dir / "dangling.zinvo", test::project_with_clips("P", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{"dangling.zinvo", "folder.zinvo", "keep.zinvo"}));
}

// Temporaries of the same target left by saves that were killed (their
// process no longer runs, their lock is free) go at once before the write;
// those of running processes, of other targets and other names stay.
TEST(PlainSave, RemovesTheTemporariesOfKilledSaves) {
  const fs::path dir = make_temp_dir("save-stale");
  const std::string parent = std::to_string(::getppid());
  const std::vector<std::string> kept = {
      "p.zinvo." + parent + "-2-0badf00d.tmp", "q.zinvo.999999999-1-0badf00d.tmp", "p.zinvo.tmp",
      "p.zinvo.999999999-x-0badf00d.tmp", "p.zinvo.999999999-1-0badf00d.part"};
  for (const std::string& name : kept) write_file(dir / name, "x");
  write_file(dir / "p.zinvo.999999999-5-0badf00d.tmp", "stale");
  write_file(dir / "p.zinvo.999999998-1-12345678.tmp", "stale");
  ASSERT_TRUE(write_project_file(dir / "p.zinvo", test::project_with_clips("P", 1)));
  std::vector<std::string> want = kept;
  want.push_back("p.zinvo");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir), want);
}

TEST(SaveRules, ProjectNameForPath) {
  const struct {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"/d/Trip.final.zinvo", "Trip.final"},
      {"/d/.zinvo", ".zinvo"},
      {"/d/noext", "noext"},
      {"rel/x.zinvo", "x"},
      {"/d/", std::nullopt},
      {"/d/..", std::nullopt},
      {"/d/\xff.zinvo", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_name_for_path(c.path), c.name) << c.path;
}

TEST(SaveRules, ProposedSaveLocation) {
  const std::string home = std::getenv("HOME");
  const fs::path docs = fs::path(home) / "Documents";
  Project p = test::project_with_clips("Holiday", 0);
  ::unsetenv("ZINVO_SAVE_TO");

  fs::remove_all(docs);
  EXPECT_EQ(proposed_save_location(p, std::nullopt), fs::path(home) / "Holiday.zinvo");
  fs::create_directories(docs);
  EXPECT_EQ(proposed_save_location(p, std::nullopt), docs / "Holiday.zinvo");
  EXPECT_EQ(proposed_save_location(p, fs::path("/x/open.zinvo")), "/x/open.zinvo");

  // The folder user-dirs.dirs names wins over ~/Documents.
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(fs::path(home) / "Dokumente");
  write_file(config / "user-dirs.dirs",
             "# set by xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(proposed_save_location(p, std::nullopt),
            fs::path(home) / "Dokumente" / "Holiday.zinvo");
  fs::remove(config / "user-dirs.dirs");

  ::setenv("ZINVO_SAVE_TO", "/auto/answer.zinvo", 1);
  EXPECT_EQ(proposed_save_location(p, fs::path("/x/open.zinvo")), "/auto/answer.zinvo");
  ::unsetenv("ZINVO_SAVE_TO");

  ::unsetenv("HOME");
  EXPECT_EQ(proposed_save_location(p, std::nullopt), fs::temp_directory_path() / "Holiday.zinvo");
  ::setenv("HOME", home.c_str(), 1);
}

TEST(OpenRules, IngestQualityOfThePreference) {
  const std::pair<std::uint32_t, Quality::Tag> cases[] = {{0, Quality::Tag::Lossless},
                                                          {1, Quality::Tag::High},
                                                          {2, Quality::Tag::Standard},
                                                          {3, Quality::Tag::Proxy},
                                                          {9, Quality::Tag::Proxy}};
  for (auto [pref, tag] : cases) EXPECT_EQ(ingest_quality(pref), tag) << pref;
  EXPECT_EQ(static_cast<std::uint32_t>(ingest_quality(1)), 2u);  // what the ingest job is given
}

TEST(OpenRules, MediaPlanPerMedia) {
  const fs::path dir = make_temp_dir("plan");
  write_file(dir / "src.mp4", "source");
  write_file(dir / "photo.PNG", "png");
  test::write_container(dir / "full.znv", 30, 48000);             // audio as long as the video
  test::write_container(dir / "short.znv", 30, 24000);            // audio half the video
  test::write_container(dir / "silent.znv", 30, 0);               // no audio at all
  test::write_container(dir / "audio.znv", 0, 48000);             // audio only
  test::write_container(cache_path(dir / "src.mp4"), 30, 24000);  // the program's own cache
  using K = MediaPlan::Kind;
  const struct {
    const char* what;
    fs::path source, cache;
    K kind;
    bool still;
  } cases[] = {
      {"own cache, source gone", dir / "gone.mp4", dir / "full.znv", K::Ready, false},
      {"foreign, full audio", dir / "src.mp4", dir / "full.znv", K::Ready, false},
      {"foreign, no audio", dir / "src.mp4", dir / "silent.znv", K::Ready, false},
      {"foreign, short audio", dir / "src.mp4", dir / "short.znv", K::Reingest, false},
      {"foreign, audio only", dir / "src.mp4", dir / "audio.znv", K::Reingest, false},
      {"short audio, no source", dir / "gone.mp4", dir / "short.znv", K::Ready, false},
      {"program's cache, short audio", dir / "src.mp4", cache_path(dir / "src.mp4"), K::Ready,
       false},
      {"cache gone", dir / "src.mp4", dir / "gone.znv", K::Reingest, false},
      {"cache gone, still image", dir / "photo.PNG", dir / "gone.znv", K::Reingest, true},
      {"source is a folder", dir, dir / "gone.znv", K::Offline, false},
      {"nothing", dir / "gone.mp4", dir / "gone.znv", K::Offline, false},
  };
  for (const auto& c : cases) {
    OpenedCaches caches;
    const MediaPlan plan = plan_media(test::media_of(1, c.source, c.cache), caches);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.reader != nullptr, c.kind == K::Ready) << c.what;
    EXPECT_EQ(plan.still, c.still) << c.what;
  }
}

TEST(OpenRules, StatusTexts) {
  EXPECT_EQ(unpacked_status(1), "Unpacked 1 media file from the project file");
  EXPECT_EQ(unpacked_status(2), "Unpacked 2 media files from the project file");
  EXPECT_EQ(missing_media_status(1), "1 file not found — right-click one in Media to locate it");
  EXPECT_EQ(missing_media_status(3), "3 files not found — right-click one in Media to locate it");
  EXPECT_EQ(file_error_text("/p/x.zinvo", "boom"), "/p/x.zinvo: boom");
}

}  // namespace
}  // namespace zinvo
