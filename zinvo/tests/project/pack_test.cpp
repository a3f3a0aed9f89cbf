// Packed projects: the archive layout with media from the source, from the
// cache and a container imported as a source; unpacking on another computer
// and reuse on a second open; cuts at every offset; damaged lengths and
// names; a planted link; and the background save's messages.
#include "zinvo/app/pack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <set>

#include "app_fixture.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out;
}

struct RawEntry {
  std::uint32_t id;
  std::string name;
  std::uint8_t flag;
  std::string data;
};

// An archive assembled by hand.
std::string archive_bytes(const std::string& text, const std::vector<RawEntry>& entries) {
  std::string out(kPackMagic);
  out += le(text.size(), 8) + text + le(entries.size(), 4);
  for (const RawEntry& e : entries)
    out += le(e.id, 4) + le(e.name.size(), 2) + e.name + static_cast<char>(e.flag) +
           le(e.data.size(), 8) + e.data;
  return out;
}

// A project whose media 1 and 7 have neither cache nor source, so that an
// archive's entries for them are unpacked.
std::string offline_project_text() {
  Project p = test::project_with_clips("Offline", 2);
  p.media.push_back(test::media_of(1, "/gone/a.mp4", "/gone/a.znv"));
  p.media.push_back(test::media_of(7, "/gone/b.mp4", "/gone/b.znv"));
  return *project_to_json(p);
}

// The three ways a media reaches an archive, and the layout they give.
struct Packed {
  fs::path dir, archive;
  Project project;
  std::string source_bytes, cache_bytes, znv_bytes;
};

Packed pack_three_media() {
  Packed k;
  k.dir = make_temp_dir("pack");
  const fs::path media = k.dir / "media";
  k.source_bytes = test::pattern_bytes(3 * kPackBlockBytes + 123, 1);  // several blocks
  write_file(media / "clip.mp4", k.source_bytes);
  test::write_container(media / "cache-b.znv", 30, 48000);  // source gone: packed from the cache
  test::write_container(media / "Clip.ZNV", 30, 0);         // a container imported as a source
  k.cache_bytes = read_file(media / "cache-b.znv");
  k.znv_bytes = read_file(media / "Clip.ZNV");

  k.project = test::project_with_clips("Trip", 3);
  k.project.media = {test::media_of(1, media / "clip.mp4", media / "stale.znv"),
                     test::media_of(2, media / "gone.mov", media / "cache-b.znv"),
                     test::media_of(3, media / "Clip.ZNV", media / "other.znv"),
                     test::media_of(4, media / "nothing.mp4", media / "nothing.znv")};
  k.archive = k.dir / "trip.zinvo";
  return k;
}

TEST(PackArchive, LayoutOfSourceCacheAndContainerEntries) {
  Packed k = pack_three_media();
  const auto entries = collect_pack_media(k.project.media);
  ASSERT_EQ(entries.size(), 3u);  // media 4 has no file
  EXPECT_EQ(pack_media_bytes(entries),
            k.source_bytes.size() + k.cache_bytes.size() + k.znv_bytes.size());

  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ASSERT_TRUE(write_packed_project(
      k.archive, k.project, [&](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); }));
  for (const auto& e : fs::directory_iterator(k.archive.parent_path()))
    EXPECT_NE(e.path().extension(), ".part") << e.path();

  const std::string expected =
      archive_bytes(*project_to_json(k.project), {{1, "clip.mp4", 0, k.source_bytes},
                                                  {2, "cache-b.znv", 1, k.cache_bytes},
                                                  {3, "Clip.ZNV", 1, k.znv_bytes}});
  EXPECT_TRUE(read_file(k.archive) == expected);

  // One call per block, growing to the total.
  ASSERT_EQ(calls.size(), 4u + 1u + 1u);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, pack_media_bytes(entries));
  EXPECT_EQ(calls.back().second, pack_media_bytes(entries));
}

TEST(PackArchive, UnpacksElsewhereAndReusesOnTheSecondOpen) {
  Packed k = pack_three_media();
  ASSERT_TRUE(write_packed_project(k.archive, k.project));

  // On this computer every media is usable where it is.
  const fs::path unpack = k.dir / "unpacked" / "abc";
  auto here = read_packed_project(k.archive, unpack);
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(here->written, 0u);
  EXPECT_EQ(here->project, k.project);
  EXPECT_FALSE(fs::exists(unpack));

  // On another computer none of the paths exist.
  fs::rename(k.dir / "media", k.dir / "moved");
  auto there = read_packed_project(k.archive, unpack);
  ASSERT_TRUE(there) << there.error();
  EXPECT_EQ(there->written, 3u);
  const auto& m = there->project.media;
  EXPECT_EQ(m[0].source, unpack / "1-clip.mp4");
  EXPECT_EQ(m[0].cache, k.project.media[0].cache);  // flag 0: re-ingested from the source
  EXPECT_EQ(m[1].source, unpack / "2-cache-b.znv");
  EXPECT_EQ(m[1].cache, unpack / "2-cache-b.znv");
  EXPECT_EQ(m[2].source, unpack / "3-Clip.ZNV");
  EXPECT_EQ(m[2].cache, unpack / "3-Clip.ZNV");
  EXPECT_EQ(m[3], k.project.media[3]);
  EXPECT_TRUE(read_file(m[0].source) == k.source_bytes);
  EXPECT_TRUE(read_file(m[1].cache) == k.cache_bytes);
  EXPECT_TRUE(ContainerReader::open(m[2].cache).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(unpack.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second open finds files of the right size and writes nothing.
  auto again = read_packed_project(k.archive, unpack);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->written, 0u);
  EXPECT_EQ(again->project, there->project);
}

// An archive replaced at the same path whose entry keeps its name and size
// but not its bytes (a re-recorded sound) is unpacked again; an identical
// copy put in its place, and the same archive opened again, reuse the file;
// an unpacked file changed since its unpack is not taken for the entry.
TEST(PackArchive, AnUnpackedFileIsReusedOnlyWhenItsContentIsTheEntrys) {
  const fs::path dir = make_temp_dir("pack-reuse");
  const fs::path archive = dir / "p.zinvo", unpack = dir / "u";
  const std::string text = offline_project_text();
  const std::string first = test::pattern_bytes(3 * kPackBlockBytes + 5, 1);
  const std::string second = test::pattern_bytes(first.size(), 2);  // same size, other bytes
  const auto open_with = [&](const std::string& bytes) {
    write_file(dir / "new.zinvo", archive_bytes(text, {{1, "voice.wav", 0, bytes}}));
    fs::rename(dir / "new.zinvo", archive);  // replaced: a new file at the same path
    auto r = read_packed_project(archive, unpack);
    EXPECT_TRUE(r) << r.error();
    return r ? r->written : std::size_t{99};
  };
  EXPECT_EQ(open_with(first), 1u);
  EXPECT_EQ(read_packed_project(archive, unpack)->written, 0u);  // the same archive again
  EXPECT_EQ(open_with(first), 0u);  // an identical copy: the bytes hash to the record
  EXPECT_EQ(open_with(second), 1u);
  EXPECT_TRUE(read_file(unpack / "1-voice.wav") == second);

  // Changed in place after the unpack (same size): unpacked again.
  std::string edited = second;
  edited[10] ^= 1;
  write_file(unpack / "1-voice.wav", edited);
  EXPECT_EQ(read_packed_project(archive, unpack)->written, 1u);
  EXPECT_TRUE(read_file(unpack / "1-voice.wav") == second);

  // A file of the right size that no unpack recorded is not reused either.
  fs::remove(unpack / ".1-voice.wav.sum");
  EXPECT_EQ(read_packed_project(archive, unpack)->written, 1u);
  EXPECT_TRUE(read_file(unpack / "1-voice.wav") == second);
}

TEST(PackArchive, ProjectWithoutMediaFiles) {
  const fs::path dir = make_temp_dir("pack-empty");
  Project p = test::project_with_clips("Empty", 1);
  p.media.push_back(test::media_of(1, dir / "none.mp4", dir / "none.znv"));
  int calls = 0;
  ASSERT_TRUE(write_packed_project(dir / "e.zinvo", p, [&](auto, auto) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(read_file(dir / "e.zinvo") == archive_bytes(*project_to_json(p), {}));
  auto back = read_packed_project(dir / "e.zinvo", dir / "u");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->written, 0u);
  EXPECT_EQ(back->project, p);
}

TEST(PackArchive, EveryCutFailsCleanly) {
  const fs::path dir = make_temp_dir("pack-cut");
  const std::string whole = archive_bytes(
      offline_project_text(), {{1, "a.mp4", 0, "0123456789"}, {7, "b.mp4", 0, "abcdef"}});
  write_file(dir / "whole.zinvo", whole);
  ASSERT_TRUE(read_packed_project(dir / "whole.zinvo", dir / "u-whole"));
  write_file(dir / "cut.zinvo", whole);
  for (std::size_t cut = whole.size(); cut-- > 0;) {
    fs::resize_file(dir / "cut.zinvo", cut);
    auto r = read_packed_project(dir / "cut.zinvo", dir / "u");
    ASSERT_FALSE(r) << "cut at " << cut;
    EXPECT_EQ(r.error(), kPackTruncated) << "cut at " << cut;
  }
}

TEST(PackArchive, DamagedArchivesAreRefused) {
  const fs::path dir = make_temp_dir("pack-bad");
  const std::string text = offline_project_text();
  const std::string huge = le(std::uint64_t{1} << 62, 8);
  std::string long_name(300, 'n');
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: any error
  };
  std::string bad_size = archive_bytes(text, {{1, "a.mp4", 0, "xyz"}});
  bad_size.replace(bad_size.size() - 3 - 8, 8, huge);
  const Case cases[] = {
      {"project length past the end", std::string(kPackMagic) + huge + text,
       std::string(kPackTruncated)},
      {"entry size past the end", bad_size, std::string(kPackTruncated)},
      {"magic differs", "ZINVOPACK2\n" + le(0, 8), "not a packed project"},
      {"text not UTF-8", archive_bytes("{\"name\":\"\xff\"}", {}), ""},
      {"text not a project", archive_bytes("[1, 2]", {}), ""},
      {"NUL in a name", archive_bytes(text, {{1, std::string("a\0b", 3), 0, "x"}}), ""},
      {"name too long", archive_bytes(text, {{1, long_name, 0, "x"}}), ""},
  };
  for (const Case& c : cases) {
    write_file(dir / "bad.zinvo", c.bytes);
    auto r = read_packed_project(dir / "bad.zinvo", dir / "u");
    ASSERT_FALSE(r) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "u"));  // nothing was unpacked
}

TEST(PackArchive, StoredNamesUnpackInsideTheFolder) {
  const struct {
    std::string stored, file;
  } names[] = {
      {"sub\\clip.mp4", "7-clip.mp4"},
      {"../../etc/passwd", "7-passwd"},
      {"c:evil", "7-evil"},
      {"", "7-"},
      {"a/b/", "7-"},
      {"..", "7-.."},
      {"\xff.mp4", "7-\xef\xbf\xbd.mp4"},
  };
  for (const auto& n : names) {
    auto f = unpack_file_name(7, n.stored);
    ASSERT_TRUE(f) << n.stored;
    EXPECT_EQ(*f, n.file);
  }
  EXPECT_TRUE(unpack_file_name(7, std::string(253, 'x')));   // "7-" + 253 = 255 bytes
  EXPECT_FALSE(unpack_file_name(7, std::string(254, 'x')));  // 256 bytes
  EXPECT_FALSE(unpack_file_name(7, std::string("ok\0.mp4", 7)));

  const fs::path dir = make_temp_dir("pack-names");
  write_file(dir / "n.zinvo",
             archive_bytes(offline_project_text(), {{7, "sub\\dir/clip.mp4", 0, "data"}}));
  auto r = read_packed_project(dir / "n.zinvo", dir / "u");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->project.media[1].source, dir / "u" / "7-clip.mp4");
  EXPECT_EQ(read_file(dir / "u" / "7-clip.mp4"), "data");
}

TEST(PackArchive, PlantedLinksAreNeverFollowed) {
  const fs::path dir = make_temp_dir("pack-link");
  write_file(dir / "victim.txt", "keep");
  fs::create_directories(dir / "u");
  fs::create_symlink(dir / "victim.txt", dir / "u" / "1-a.mp4");
  // A link to a file of the entry's size is not reused as the unpacked file.
  fs::create_symlink(dir / "victim.txt", dir / "u" / "7-b.mp4");
  const std::string text = offline_project_text();
  for (const auto& entry :
       {RawEntry{1, "a.mp4", 0, "overwrite"}, RawEntry{7, "b.mp4", 0, "four"}}) {
    write_file(dir / "l.zinvo", archive_bytes(text, {entry}));
    auto r = read_packed_project(dir / "l.zinvo", dir / "u");
    ASSERT_FALSE(r) << entry.name;
    EXPECT_NE(r.error().find("is not a regular file"), std::string::npos) << r.error();
  }
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep");

  // A link at an unpacked file's record is neither read nor written
  // through: each open unpacks the entry again and the link stays.
  fs::remove(dir / "u" / "1-a.mp4");
  fs::create_symlink(dir / "victim.txt", dir / "u" / ".1-a.mp4.sum");
  write_file(dir / "l.zinvo", archive_bytes(text, {RawEntry{1, "a.mp4", 0, "data"}}));
  for (int open = 0; open < 2; ++open) {
    auto r = read_packed_project(dir / "l.zinvo", dir / "u");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->written, 1u);
    EXPECT_EQ(read_file(dir / "u" / "1-a.mp4"), "data");
  }
  EXPECT_TRUE(fs::is_symlink(dir / "u" / ".1-a.mp4.sum"));
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep");
}

// A second open of another archive that holds the same entry with another
// size replaces the unpacked file; a reader that mapped the old file (this
// editor or another instance) keeps reading the old bytes.
TEST(PackArchive, ReunpackingLeavesAMappedContainerReadable) {
  const fs::path dir = make_temp_dir("pack-remap");
  test::write_container(dir / "big.znv", 4000, 0);
  test::write_container(dir / "small.znv", 3, 0);
  const std::string big = read_file(dir / "big.znv");
  const std::string text = offline_project_text();
  write_file(dir / "a.zinvo", archive_bytes(text, {{1, "a.znv", 1, big}}));
  write_file(dir / "b.zinvo", archive_bytes(text, {{1, "a.znv", 1, read_file(dir / "small.znv")}}));

  ASSERT_TRUE(read_packed_project(dir / "a.zinvo", dir / "u"));
  auto mapped = ContainerReader::open(dir / "u" / "1-a.znv");
  ASSERT_TRUE(mapped);
  ASSERT_EQ((*mapped)->frame_index().size(), 4000u);

  auto again = read_packed_project(dir / "b.zinvo", dir / "u");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->written, 1u);
  const auto bytes = (*mapped)->bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), big);
  const auto last = (*mapped)->frame(3999);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 64u);
  EXPECT_EQ(read_file(dir / "u" / "1-a.znv"), read_file(dir / "small.znv"));
  // No temporary is left beside the target and its unpack record.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "u")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"1-a.znv", ".1-a.znv.sum"}));
}

TEST(PackArchive, FileThatShrinksWhilePackingKeepsTheDestination) {
  const fs::path dir = make_temp_dir("pack-shrink");
  write_file(dir / "a.mp4", test::pattern_bytes(2 * kPackBlockBytes, 2));
  write_file(dir / "b.mp4", test::pattern_bytes(1000, 3));
  write_file(dir / "p.zinvo", "old");
  Project p = test::project_with_clips("S", 1);
  p.media = {test::media_of(1, dir / "a.mp4", dir / "x.znv"),
             test::media_of(2, dir / "b.mp4", dir / "y.znv")};
  auto r = write_packed_project(dir / "p.zinvo", p, [&](std::uint64_t, std::uint64_t) {
    fs::resize_file(dir / "b.mp4", 10);  // after b's size was taken
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (dir / "b.mp4").string() + " shrank while packing");
  EXPECT_EQ(read_file(dir / "p.zinvo"), "old");

  // The failed save removed its staging file.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part") << e.path();
  ASSERT_TRUE(write_packed_project(dir / "p.zinvo", p));
  EXPECT_TRUE(read_packed_project(dir / "p.zinvo", dir / "u"));
}

// Each save stages to a name of its own ("{name}.{pid}-{n}-{hex}.part"), so
// two saves of one project never write the same file; staging files of
// processes that no longer run are removed at once before the write, those
// of running processes, of other projects and other names kept.
TEST(PackArchive, SavesStageToNamesOfTheirOwnAndReclaimStaleOnes) {
  const fs::path dir = make_temp_dir("pack-stage");
  const std::string parent = std::to_string(::getppid());
  const std::vector<std::string> kept = {"p.zinvo.part", "p.zinvo." + parent + "-3-0badf00d.part",
                                         "q.zinvo.999999999-1-0badf00d.part", "p.zinvo.x-1.part",
                                         "p.zinvo.999999999-1-nothex.part"};
  for (const std::string& name : kept) write_file(dir / name, "x");
  write_file(dir / "p.zinvo.999999999-7-0badf00d.part", "stale");
  write_file(dir / "p.zinvo.999999998-2-0badf00d.part", "stale too");
  Project p = test::project_with_clips("S", 1);
  std::vector<std::string> during;
  write_file(dir / "a.mp4", test::pattern_bytes(3 * kPackBlockBytes, 5));
  p.media = {test::media_of(1, dir / "a.mp4", dir / "x.znv")};
  for (int save = 0; save < 2; ++save) {
    ASSERT_TRUE(write_packed_project(dir / "p.zinvo", p, [&](std::uint64_t, std::uint64_t) {
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".part") && std::find(kept.begin(), kept.end(), name) == kept.end())
          during.push_back(name);
      }
    }));
  }
  ASSERT_FALSE(during.empty());
  const std::regex own("p\\.zinvo\\." + std::to_string(::getpid()) + "-\\d+-[0-9a-f]{8}\\.part");
  std::set<std::string> names;
  for (const std::string& name : during) {
    EXPECT_TRUE(std::regex_match(name, own)) << name;
    names.insert(name);
  }
  EXPECT_GE(names.size(), 2u);  // the two saves used two names
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

TEST(PackArchive, PartPathAndUnpackFolder) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  const fs::path u = unpack_dir_for("/some/archive.zinvo");
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a64("/some/archive.zinvo")));
  EXPECT_EQ(u.filename(), hex);
  EXPECT_EQ(u.parent_path().filename(), "unpacked");
  EXPECT_EQ(u.parent_path().parent_path() / "media", media_cache_dir());
  EXPECT_NE(unpack_dir_for("archive.zinvo"), unpack_dir_for("./archive.zinvo"));
}

TEST(PackSaveJob, ReportsDoneAndFailed) {
  Packed k = pack_three_media();
  auto save = start_pack_save(k.archive, k.project);
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(save->path, k.archive);
  EXPECT_EQ(save->snapshot, k.project);
  EXPECT_EQ(save->total_bytes, pack_media_bytes(collect_pack_media(k.project.media)));
  const PackOutcome done = wait_pack_save(*save);
  EXPECT_EQ(done.state, PackOutcome::State::Done) << done.error;
  EXPECT_TRUE(read_packed_project(k.archive, k.dir / "u"));

  auto failing = start_pack_save(k.dir / "no-such-folder" / "x.zinvo", k.project);
  ASSERT_TRUE(failing);
  const PackOutcome failed = wait_pack_save(*failing);
  EXPECT_EQ(failed.state, PackOutcome::State::Failed);
  EXPECT_EQ(failed.error, std::strerror(ENOENT));
  EXPECT_EQ(pack_failed_status(failed.error), "Could not save: " + failed.error);
  EXPECT_EQ(pack_saved_status(12'600'000), "Saved with media included (13 MB)");
}

TEST(PackSaveJob, PollTakesProgressAndNoticesALostThread) {
  auto [tx, rx] = channel<PackMsg>();
  PackSave save;
  save.receiver = std::move(rx);
  tx.send(PackMsg{PackMsg::Progress{1, 4}});
  EXPECT_EQ(poll_pack_save(save).state, PackOutcome::State::Running);
  EXPECT_FLOAT_EQ(save.progress, 0.25f);
  tx.send(PackMsg{PackMsg::Progress{3, 0}});  // a total of 0 counts as 1
  EXPECT_EQ(poll_pack_save(save).state, PackOutcome::State::Running);
  EXPECT_FLOAT_EQ(save.progress, 3.0f);
  { Sender<PackMsg> gone = std::move(tx); }
  const PackOutcome lost = poll_pack_save(save);
  EXPECT_EQ(lost.state, PackOutcome::State::Failed);
  EXPECT_EQ(lost.error, kPackLost);
  EXPECT_EQ(wait_pack_save(save).error, kPackLost);
}

}  // namespace
}  // namespace zinvo
