// Opening, saving, recovering and restarting through the Editor: the message
// boxes of failed opens and saves, the media pass of an install, packed
// archives, Save and Save As, --resume and the recovery scan at start, the
// autosave timer in the tick, and the restart's command line and refusals
// (with a script standing in for the program).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include "app_fixture.hpp"
#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// A fresh home, settings file, data folder and recovery folder for each test;
// message boxes are recorded and answered with their first button.
class ProjectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("project-files");
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("ZINVO_SETTINGS", (dir_ / "settings.json").c_str(), 1);
    setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "autosave").c_str(), 1);
    unsetenv("ZINVO_SAVE_TO");
    fs::create_directories(dir_ / "home");
    release_autosave_lock();
    set_message_box_hook([this](const MessageBoxRequest& r) -> std::optional<std::size_t> {
      boxes_.push_back(r);
      return 0;
    });
  }
  void TearDown() override {
    set_message_box_hook({});
    release_autosave_lock();
  }

  Editor make(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--shot", (dir_ / "x.png").string()});
    return Editor::create(test::shared_gpu(), args);
  }
  void frame(Editor& e, double t) {
    Ui& ui = ui_;
    ui.time = t;
    if (!renderer_) {
      renderer_.emplace(std::move(*UiRenderer::create(
          test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
    }
    auto encoder = test::shared_gpu().device.create_command_encoder();
    ui.begin_frame(800, 600, 1);
    e.update_frame(ui, test::shared_gpu(), *renderer_, encoder);
    ui.end_frame();
  }
  fs::path write_project(const std::string& file, const Project& p) {
    write_file(dir_ / file, *project_to_json(p));
    return dir_ / file;
  }

  fs::path dir_;
  std::vector<MessageBoxRequest> boxes_;
  std::optional<UiRenderer> renderer_;
  Ui ui_;
};

// An origin file's text as this program writes it: the path, then the
// identity of the file there now.
std::string origin_text(const fs::path& file) {
  const auto id = file_identity(file);
  if (!id) return file.string();
  return file.string() + "\n" + std::to_string(id->device) + " " + std::to_string(id->inode) + " " +
         std::to_string(id->size) + " " + std::to_string(id->mtime_s) + " " +
         std::to_string(id->mtime_ns);
}

// Edits that an open or a restore must reset.
void dirty_the_view(Editor& e) {
  e.project.tracks.edit(0).name = "Edited";
  e.history.push(e.project);
  e.selection = {1};
  e.in_mark = 3;
  e.out_mark = 9;
  e.playhead = 40;
}

TEST_F(ProjectFiles, FailedOpensShowTheMessageAndChangeNothing) {
  write_file(dir_ / "short.zinvo", "{\"a");
  write_file(dir_ / "garbage.zinvo", std::string(kPackMagic) + "\x05\x00\x00");
  write_file(dir_ / "array.zinvo", "[1, 2, 3]");
  write_file(dir_ / "latin1.zinvo", "{\"name\": \"caf\xe9\"}");
  // A clip far beyond the frame limit, which the writer refuses to write:
  // its start is put into the text by hand.
  Project far = test::project_with_clips("Far", 1);
  far.tracks.edit(0).clips.edit(0).start = 123456789;
  std::string far_text = *project_to_json(far);
  const std::size_t at = far_text.find("123456789");
  ASSERT_NE(at, std::string::npos);
  far_text.replace(at, 9, std::to_string(std::numeric_limits<std::int64_t>::max() - 100));
  write_file(dir_ / "far.zinvo", far_text);
  struct Case {
    std::string file;
    std::string text;  // the message box's text starts with this
  };
  const Case cases[] = {
      {"short.zinvo", "Not a Zinvo project: "},
      {"garbage.zinvo", (dir_ / "garbage.zinvo").string() + ": failed to fill whole buffer"},
      {"array.zinvo", "Not a Zinvo project: "},
      {"latin1.zinvo", (dir_ / "latin1.zinvo").string() + ": "},
      {"far.zinvo", "Not a Zinvo project: clip 5 out of range at line "},
      {"missing.zinvo", (dir_ / "missing.zinvo").string() + ": "},
  };
  Editor e = make();
  e.project = test::project_with_clips("Current", 2);
  e.project_path = dir_ / "current.zinvo";
  e.pack_on_save = true;
  const Project before = e.project;
  for (const Case& c : cases) {
    boxes_.clear();
    e.open_project_file(dir_ / c.file);
    ASSERT_EQ(boxes_.size(), 1u) << c.file;
    EXPECT_EQ(boxes_[0].caption, "Open project");
    EXPECT_EQ(boxes_[0].icon, BoxIcon::Error);
    EXPECT_EQ(boxes_[0].text.rfind(c.text, 0), 0u) << boxes_[0].text;
    EXPECT_EQ(e.project, before) << c.file;
    EXPECT_EQ(e.project_path, dir_ / "current.zinvo");
    EXPECT_TRUE(e.pack_on_save);
    EXPECT_TRUE(e.prefs.recent.empty());
  }
}

TEST_F(ProjectFiles, OpenInstallsTheProjectWithItsMediaPass) {
  const fs::path media = dir_ / "media";
  test::write_container(media / "ready.znv", 30, 0);
  write_file(media / "photo.png", "not decoded before the job runs");
  Project p = test::project_with_clips("Stored name", 3);
  p.media = {test::media_of(1, media / "gone.mp4", media / "ready.znv"),
             test::media_of(2, media / "photo.png", media / "none.znv"),
             test::media_of(3, media / "gone1.mp4", media / "gone1.znv"),
             test::media_of(4, media / "gone2.mp4", media / "gone2.znv")};
  const fs::path path = write_project("Other file name.zinvo", p);

  Editor e = make();
  dirty_the_view(e);
  std::optional<fs::path> old_recovery;
  ASSERT_TRUE(write_autosave(e.project, std::nullopt, old_recovery));
  e.autosave_path = old_recovery;
  e.pack_on_save = true;
  const std::uint64_t counter = e.edit_counter;
  e.mix_stale = e.fit_pending = false;

  e.open_project_file(path);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(e.project, p);  // the stored name stays
  EXPECT_FALSE(e.dirty());
  EXPECT_TRUE(e.history.undo.empty());
  EXPECT_TRUE(e.selection.empty());
  EXPECT_FALSE(e.in_mark || e.out_mark);
  EXPECT_EQ(e.playhead, 0);
  EXPECT_EQ(e.project_path, path);
  EXPECT_EQ(e.prefs.recent, std::vector<std::string>{path.string()});
  EXPECT_FALSE(e.pack_on_save);
  EXPECT_EQ(e.edit_counter, counter + 1);
  EXPECT_TRUE(e.mix_stale && e.fit_pending);
  EXPECT_FALSE(e.autosave_path);
  EXPECT_FALSE(fs::exists(*old_recovery));
  // Media: ready, rebuilt from its source, offline twice.
  EXPECT_EQ(e.media_map.size(), 1u);
  EXPECT_TRUE(e.media_map.contains(1));
  EXPECT_TRUE(std::holds_alternative<ImportStatus::Ready>(e.import_states.at(1).state));
  EXPECT_TRUE(std::holds_alternative<ImportStatus::Progress>(e.import_states.at(2).state));
  for (std::uint32_t id : {3u, 4u}) {
    auto* failed = std::get_if<ImportStatus::Failed>(&e.import_states.at(id).state);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "media offline");
  }
  EXPECT_EQ(
      e.queued_status,
      (std::pair{std::string("2 files not found — right-click one in Media to locate it"), true}));
  EXPECT_EQ(e.jobs.ingests_running, 1u);

  // A project whose media all open posts nothing.
  p.media.resize(1);
  e.queued_status.reset();
  e.open_project_file(write_project("ready.zinvo", p));
  EXPECT_FALSE(e.queued_status);
  EXPECT_EQ(e.prefs.recent.front(), (dir_ / "ready.zinvo").string());
}

// Media entries naming one cache file, under one name or another (a path
// through another folder, a hard link), share one reader of it; another file
// has its own. The sharing follows the file, not its name: once the name is
// given to a new container, an open reads the new one under it while the
// hard link still gives the old one.
TEST_F(ProjectFiles, MediaNamingOneCacheShareItsReader) {
  const fs::path media = dir_ / "media";
  test::write_container(media / "a.znv", 30, 0);
  test::write_container(media / "b.znv", 12, 0);
  fs::create_directories(media / "sub");
  fs::create_hard_link(media / "a.znv", media / "link.znv");
  Project p = test::project_with_clips("Shared", 1);
  p.media = {test::media_of(1, media / "gone.mp4", media / "a.znv"),
             test::media_of(2, media / "gone.mp4", media / "a.znv"),
             test::media_of(3, media / "gone.mp4", media / "sub" / ".." / "a.znv"),
             test::media_of(4, media / "gone.mp4", media / "link.znv"),
             test::media_of(5, media / "gone.mp4", media / "b.znv")};
  const fs::path path = write_project("shared.zinvo", p);
  Editor e = make();
  e.open_project_file(path);
  ASSERT_EQ(e.media_map.size(), 5u);
  for (std::uint32_t id : {2u, 3u, 4u}) EXPECT_EQ(e.media_map.at(id), e.media_map.at(1)) << id;
  EXPECT_NE(e.media_map.at(5), e.media_map.at(1));
  EXPECT_EQ(e.media_map.at(5)->frame_index().size(), 12u);
  for (std::uint32_t id = 1; id <= 5; ++id)
    EXPECT_TRUE(std::holds_alternative<ImportStatus::Ready>(e.import_states.at(id).state)) << id;

  test::write_container(media / "a.znv", 20, 0);  // a new file under the old name
  e.open_project_file(path);
  ASSERT_EQ(e.media_map.size(), 5u);
  EXPECT_EQ(e.media_map.at(1)->frame_index().size(), 20u);
  EXPECT_EQ(e.media_map.at(3), e.media_map.at(1));
  EXPECT_NE(e.media_map.at(4), e.media_map.at(1));
  EXPECT_EQ(e.media_map.at(4)->frame_index().size(), 30u);
}

// A project of many media asks thumbnails only for the tiles the browser
// shows, never one per entry.
TEST_F(ProjectFiles, ThumbnailsAreAskedForTheShownTilesOnly) {
  const fs::path cache = dir_ / "media" / "clip.znv";
  test::write_container(cache, 30, 0);
  Project p = test::project_with_clips("Many", 1);
  for (std::uint32_t id = 1; id <= 500; ++id)
    p.media.push_back(test::media_of(id, dir_ / "media" / "gone.mp4", cache));
  Editor e = make();
  e.open_project_file(write_project("many.zinvo", p));
  for (int i = 0; i < 5; ++i) frame(e, 0.1 * i);
  std::set<ThumbCache::Key> asked(e.thumbs.pending.begin(), e.thumbs.pending.end());
  asked.insert(e.thumbs.failed.begin(), e.thumbs.failed.end());
  for (const auto& [key, entry] : e.thumbs.ready) asked.insert(key);
  EXPECT_GT(asked.size(), 0u);
  EXPECT_LT(asked.size(), 50u);
}

// A FIFO named like a project on the command line, or opened later, is
// refused with one message box at once; a project whose media source and
// cache are FIFOs opens with that media offline. Nothing waits for a writer.
TEST_F(ProjectFiles, FifosAreRefusedWithoutHoldingTheEditor) {
  ASSERT_EQ(::mkfifo((dir_ / "x.zinvo").c_str(), 0600), 0);
  Editor e = make({(dir_ / "x.zinvo").string()});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Open project");
  EXPECT_EQ(boxes_[0].text, (dir_ / "x.zinvo").string() + " is not a regular file");
  EXPECT_EQ(e.project_path, std::nullopt);

  ASSERT_EQ(::mkfifo((dir_ / "source.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "cache.znv").c_str(), 0600), 0);
  Project p = test::project_with_clips("Pipes", 1);
  p.media = {test::media_of(1, dir_ / "source.mp4", dir_ / "cache.znv")};
  boxes_.clear();
  e.open_project_file(write_project("pipes.zinvo", p));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(e.project, p);
  auto* failed = std::get_if<ImportStatus::Failed>(&e.import_states.at(1).state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "media offline");
}

// A project opened by a relative name is known by its absolute path, and the
// recovery file's origin names that file from any folder: a start elsewhere
// beside another proj.zinvo restores the work onto the first file, and once
// that file has been replaced, onto no file at all.
TEST_F(ProjectFiles, RecoveredWorkKeepsToTheFileItCameFrom) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  write_file(dir_ / "a" / "proj.zinvo", *project_to_json(test::project_with_clips("A", 1)));
  const std::string b_text = *project_to_json(test::project_with_clips("B", 1));
  write_file(dir_ / "b" / "proj.zinvo", b_text);
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "a");
  Editor first = make({"proj.zinvo"});
  fs::current_path(before);
  EXPECT_EQ(first.project_path, dir_ / "a" / "proj.zinvo");
  EXPECT_EQ(first.prefs.recent, std::vector<std::string>{(dir_ / "a" / "proj.zinvo").string()});
  first.project = test::project_with_clips("A edited", 3);
  ASSERT_TRUE(write_autosave(first.project, first.project_path, first.autosave_path,
                             first.project_file_identity));
  const fs::path recovery = *first.autosave_path;
  release_autosave_lock();  // as a crash would

  fs::current_path(dir_ / "b");
  Editor resumed = make({"--resume", recovery.string()});
  fs::current_path(before);
  EXPECT_EQ(resumed.project, first.project);
  EXPECT_EQ(resumed.project_path, dir_ / "a" / "proj.zinvo");
  release_autosave_lock();

  // Another project in its place, written into the same inode (as a copy
  // over a file just removed may get its inode number back) or renamed
  // there: the work has no file and Save asks where.
  const fs::path a = dir_ / "a" / "proj.zinvo";
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "renamed");
    const std::string other = *project_to_json(test::project_with_clips("Other", in_place ? 7 : 6));
    const auto inode = file_identity(a)->inode;
    if (in_place) {
      std::ofstream(a, std::ios::binary | std::ios::trunc) << other;
      ASSERT_EQ(file_identity(a)->inode, inode);
    } else {
      write_file(dir_ / "a" / "other.zinvo", other);
      fs::rename(dir_ / "a" / "other.zinvo", a);
    }
    Editor orphan = make({"--resume", recovery.string()});
    EXPECT_EQ(orphan.project, first.project);
    EXPECT_EQ(orphan.project_path, std::nullopt);
    EXPECT_TRUE(orphan.dirty());
    orphan.save_project(false);
    EXPECT_NE(orphan.modal.get<Modal::SaveProject>(), nullptr);
    EXPECT_EQ(read_file(a), other);
    EXPECT_EQ(read_file(dir_ / "b" / "proj.zinvo"), b_text);
    release_autosave_lock();
  }
}

// Temporaries that killed recovery writes left are reclaimed when the editor
// starts, also right after the kill: their process is gone and no writer
// holds their lock.
TEST_F(ProjectFiles, StartReclaimsStaleRecoveryTemporaries) {
  const fs::path stale = dir_ / "autosave" / "Cut 1.autosave.zinvo.999999999-1-00ab00ab.tmp";
  write_file(stale, "cut short");
  Editor e = make();
  EXPECT_FALSE(fs::exists(stale));
}

// The media files and caches of the project the editor starts with are no
// leftovers, whatever their names: a media file and a cache in the recovery
// folder named like killed recovery writes' temporaries stay when the
// project is opened, resumed or the media imported from the command line,
// while a true leftover beside them goes.
TEST_F(ProjectFiles, StartKeepsTheProjectsMediaNamedLikeRecoveryTemporaries) {
  const fs::path autosave = dir_ / "autosave";
  const fs::path media = autosave / "clip.autosave.zinvo.999999999-1-0badf00d.tmp";
  const fs::path cache = autosave / "clip.autosave.zinvo.999999999-2-0badf00d.tmp";
  const fs::path stale = autosave / "clip.autosave.zinvo.999999999-3-0badf00d.tmp";
  Project p = test::project_with_clips("Kept", 1);
  p.media = {test::media_of(1, media, cache)};
  const fs::path project = write_project("kept.zinvo", p);
  fs::create_directories(dir_ / "elsewhere");
  std::optional<fs::path> recovery = dir_ / "elsewhere" / "Kept 1.autosave.zinvo";
  ASSERT_TRUE(write_autosave(p, std::nullopt, recovery));
  release_autosave_lock();
  const struct {
    const char* how;
    std::vector<std::string> args;
  } cases[] = {
      {"opened", {project.string()}},
      {"resumed", {"--resume", recovery->string()}},
      {"imported", {media.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    for (const fs::path& f : {media, cache, stale}) write_file(f, "salvaged");
    {
      Editor e = make(c.args);
      ASSERT_FALSE(e.project.media.empty());
      EXPECT_EQ(e.project.media[0].source, media);
      EXPECT_TRUE(fs::exists(media));
      if (std::string_view(c.how) != "imported") EXPECT_TRUE(fs::exists(cache));
      EXPECT_FALSE(fs::exists(stale));
      // The ingests of the unreadable media end before the files are
      // written again.
      for (int i = 0; i < 600 && e.jobs.ingests_running > 0; ++i) {
        if (auto event = e.jobs.rx.try_recv())
          e.jobs.note(*event);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(e.jobs.ingests_running, 0u);
    }
    release_autosave_lock();
    EXPECT_EQ(read_file(media), "salvaged");
  }
}

TEST_F(ProjectFiles, AReingestAtQualityOneAsksForHigh) {
  const fs::path source = dir_ / "clip.mkv";
  const auto made = testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                          "testsrc=size=32x32:rate=10", "-t", "0.3", "-c:v", "ffv1",
                                          source.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  Project p = test::project_with_clips("Q", 1);
  p.media = {test::media_of(1, source, dir_ / "stale.znv")};
  Editor e = make();
  e.prefs.quality = 1;
  e.open_project_file(write_project("q.zinvo", p));
  ASSERT_EQ(e.jobs.ingests_running, 1u);
  std::optional<JobEvent> done;
  for (int i = 0; i < 600 && !done; ++i) {
    auto event = e.jobs.rx.try_recv();
    if (event && event->index() != 0) done = std::move(event);
    if (!event) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(done);
  auto* ingested = done->get<JobEvent::IngestDone>();
  ASSERT_NE(ingested, nullptr);
  EXPECT_EQ(ingested->media_id, 1u);
  ASSERT_TRUE(ingested->reader->meta().video);
  EXPECT_FLOAT_EQ(ingested->reader->meta().video->quality, Quality::high().base());
}

// Media an open rebuilds from one source share one ingest job: each takes
// its result (the same container, its own name) or its failure.
TEST_F(ProjectFiles, MediaRebuiltFromOneSourceShareOneIngest) {
  const fs::path source = dir_ / "clip.mkv";
  const auto made = testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                          "testsrc=size=32x32:rate=10", "-t", "0.3", "-c:v", "ffv1",
                                          source.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  write_file(dir_ / "bad.mp4", "not media");
  Project p = test::project_with_clips("Shared ingest", 1);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    p.media.push_back(test::media_of(id, source, dir_ / "stale.znv"));
    p.media.back().name = "take " + std::to_string(id);
  }
  p.media.push_back(test::media_of(4, dir_ / "bad.mp4", dir_ / "stale.znv"));
  p.media.push_back(test::media_of(5, dir_ / "bad.mp4", dir_ / "gone.znv"));
  Editor e = make();
  e.open_project_file(write_project("shared-ingest.zinvo", p));
  EXPECT_EQ(e.jobs.ingests_running, 2u);
  for (int i = 0; i < 600 && e.jobs.ingests_running > 0; ++i) {
    frame(e, 0.05 * i);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(e.jobs.ingests_running, 0u);
  EXPECT_TRUE(e.ingest_jobs.empty());
  ASSERT_EQ(e.media_map.size(), 3u);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    EXPECT_TRUE(std::holds_alternative<ImportStatus::Ready>(e.import_states.at(id).state)) << id;
    EXPECT_EQ(e.media_map.at(id), e.media_map.at(1)) << id;
    EXPECT_EQ(e.project.media[id - 1].name, "take " + std::to_string(id));
    EXPECT_EQ(e.project.media[id - 1].cache, e.project.media[0].cache);
  }
  EXPECT_EQ(e.media_map.at(1)->frame_index().size(), 3u);
  const auto* four = std::get_if<ImportStatus::Failed>(&e.import_states.at(4).state);
  const auto* five = std::get_if<ImportStatus::Failed>(&e.import_states.at(5).state);
  ASSERT_TRUE(four && five);
  EXPECT_EQ(four->message, five->message);
}

// A relink while the shared rebuild runs takes the media off that job: the
// job runs once, for the other two, its result never reaches the relinked
// media, which keeps the file it was relinked to, also in the saved project.
// A relink back to the source while the job runs joins it again.
TEST_F(ProjectFiles, ARelinkWhileTheSharedRebuildRunsHolds) {
  const fs::path source = dir_ / "clip.mkv", other = dir_ / "other.mkv";
  for (const auto& [file, size, seconds] :
       {std::tuple{source, "32x32", "0.3"}, std::tuple{other, "48x32", "0.5"}}) {
    const auto made = testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                            std::string("testsrc=size=") + size + ":rate=10", "-t",
                                            seconds, "-c:v", "ffv1", file.string()});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  struct Case {
    const char* name;
    bool after_rebuild;             // the relinks come once the rebuild has ended
    std::vector<fs::path> relinks;  // the files media 1 is relinked to, in turn
    std::uint64_t running;          // ingest jobs right after the relinks
    fs::path want;                  // the file media 1 names in the end
    std::size_t frames;             // and its frame count
  };
  const Case cases[] = {
      {"during the rebuild", false, {other}, 2, other, 5},
      {"after the rebuild", true, {other}, 1, other, 5},
      {"away and back during the rebuild", false, {other, source}, 2, source, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "data");  // no cache from the row before
    Project p = test::project_with_clips("Relink", 1);
    for (std::uint32_t id = 1; id <= 3; ++id) {
      p.media.push_back(test::media_of(id, source, dir_ / "stale.znv"));
      p.media.back().video = VideoMeta{32, 32, 10, 1, 3, 8};
    }
    Editor e = make();
    e.open_project_file(write_project("relink.zinvo", p));
    ASSERT_EQ(e.jobs.ingests_running, 1u);
    double t = 0;
    const auto run_jobs = [&] {
      for (int i = 0; i < 600 && e.jobs.ingests_running > 0; ++i) {
        frame(e, t += 0.05);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(e.jobs.ingests_running, 0u);
    };
    if (c.after_rebuild) run_jobs();
    // No message of the running job is taken before the relinks.
    for (const fs::path& to : c.relinks) {
      setenv("ZINVO_OPEN_TO", to.c_str(), 1);
      e.relink_media(1);
      unsetenv("ZINVO_OPEN_TO");
    }
    EXPECT_EQ(e.jobs.ingests_running, c.running);
    run_jobs();
    EXPECT_TRUE(e.ingest_jobs.empty());
    for (std::uint32_t id = 1; id <= 3; ++id) {
      EXPECT_TRUE(std::holds_alternative<ImportStatus::Ready>(e.import_states.at(id).state)) << id;
    }
    EXPECT_EQ(e.project.media[0].source, c.want);
    ASSERT_TRUE(e.media_map.contains(1));
    EXPECT_EQ(e.media_map.at(1)->frame_index().size(), c.frames);
    // The other two took the one rebuild of the source.
    for (std::uint32_t id = 2; id <= 3; ++id) {
      EXPECT_EQ(e.project.media[id - 1].source, source);
      EXPECT_EQ(e.media_map.at(id)->frame_index().size(), 3u);
      EXPECT_EQ(e.media_map.at(id), e.media_map.at(2));
    }
    EXPECT_EQ(e.project.media[0].cache == e.project.media[1].cache, c.want == source);
    ASSERT_TRUE(e.save_project_file(dir_ / "saved.zinvo", false, true));
    const auto saved = read_project_file(dir_ / "saved.zinvo");
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->project.media.size(), 3u);
    EXPECT_EQ(saved->project.media[0].source, c.want);
    ASSERT_TRUE(saved->project.media[0].video);
    EXPECT_EQ(saved->project.media[0].video->frames, c.frames);
    EXPECT_EQ(saved->project.media[0].cache, e.project.media[0].cache);
  }
}

TEST_F(ProjectFiles, PackedOpenUnpacksOnceAndReportsTheCount) {
  const fs::path media = dir_ / "media";
  test::write_container(media / "a.znv", 30, 0);
  test::write_container(media / "b.znv", 20, 0);
  Project p = test::project_with_clips("Packed", 2);
  // Sources gone: the caches are packed as containers; the third has nothing.
  p.media = {test::media_of(1, media / "a.mp4", media / "a.znv"),
             test::media_of(2, media / "b.mp4", media / "b.znv"),
             test::media_of(3, media / "c.mp4", media / "c.znv")};
  const fs::path archive = dir_ / "trip.zinvo";
  ASSERT_TRUE(write_packed_project(archive, p));
  fs::remove_all(media);  // as on another computer

  Editor e = make();
  e.open_project_file(archive);
  ASSERT_TRUE(boxes_.empty()) << boxes_[0].text;
  EXPECT_TRUE(e.pack_on_save);
  EXPECT_EQ(e.queued_status,
            (std::pair{std::string("Unpacked 2 media files from the project file"), false}));
  EXPECT_EQ(e.media_map.size(), 2u);
  EXPECT_EQ(e.project.media[0].source, e.project.media[0].cache);
  EXPECT_EQ(e.project.media[0].source.parent_path(), unpack_dir_for(archive));
  EXPECT_FALSE(e.dirty());

  // The second open finds the files in place: only the offline media is told.
  e.queued_status.reset();
  e.open_project_file(archive);
  EXPECT_EQ(
      e.queued_status,
      (std::pair{std::string("1 file not found — right-click one in Media to locate it"), true}));
  EXPECT_EQ(e.media_map.size(), 2u);
}

TEST_F(ProjectFiles, SaveWritesRenamesAndMarksSaved) {
  Editor e = make();
  e.project = test::project_with_clips("Untitled", 2);
  std::optional<fs::path> recovery;
  ASSERT_TRUE(write_autosave(e.project, std::nullopt, recovery));
  e.autosave_path = recovery;
  e.pack_on_save = true;

  struct Case {
    std::string file;
    bool pack;
    std::string name;
  };
  for (const Case& c : {Case{".zinvo", true, ".zinvo"},
                        Case{"new/folders/Trip.final.zinvo", false, "Trip.final"}}) {
    e.project.tracks.edit(0).name = c.file;  // an edit since the last save
    const fs::path path = dir_ / c.file;
    ASSERT_TRUE(e.save_project_file(path, c.pack, true)) << c.file;
    EXPECT_EQ(e.project.name, c.name);
    EXPECT_FALSE(e.dirty());
    EXPECT_EQ(e.project_path, path);
    EXPECT_EQ(e.prefs.recent.front(), path.string());
    EXPECT_EQ(e.pack_on_save, c.pack);
    EXPECT_EQ(is_packed_project_file(path), c.pack);
    auto reread = read_project_file(path);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->project, e.project);
  }
  EXPECT_FALSE(e.autosave_path);
  EXPECT_FALSE(fs::exists(*recovery));
  EXPECT_TRUE(boxes_.empty());

  // Save writes to the project's file in its format, without a dialog.
  e.project.tracks.edit(0).name = "Again";
  e.save_project(false);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_FALSE(e.dirty());

  // A failed write: the name and the format follow the path, nothing is saved.
  write_file(dir_ / "a-file", "x");
  e.project.tracks.edit(0).name = "Unsaved";
  for (bool pack : {false, true}) {
    boxes_.clear();
    const fs::path bad = dir_ / "a-file" / "Broken.zinvo";
    EXPECT_FALSE(e.save_project_file(bad, pack, true));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Save project");
    EXPECT_EQ(boxes_[0].icon, BoxIcon::Error);
    EXPECT_EQ(boxes_[0].text.rfind(bad.string() + ": ", 0), 0u) << boxes_[0].text;
    EXPECT_EQ(e.project.name, "Broken");
    EXPECT_EQ(e.pack_on_save, pack);
    EXPECT_TRUE(e.dirty());
    EXPECT_EQ(e.project_path, dir_ / "new/folders/Trip.final.zinvo");
  }
}

TEST_F(ProjectFiles, SaveAsOpensTheDialogAtTheProposedLocation) {
  fs::create_directories(dir_ / "home" / "Documents");
  Editor e = make();
  e.modal.kind = Modal::GoToTimecode{};
  e.save_project(false);  // a new project has no file yet
  auto* dialog = e.modal.get<Modal::SaveProject>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->location, (dir_ / "home" / "Documents" / "Untitled.zinvo").string());
  EXPECT_FALSE(dialog->include_media);

  e.project_path = dir_ / "mine.zinvo";
  e.pack_on_save = true;
  setenv("ZINVO_SAVE_TO", "/chosen/by/automation.zinvo", 1);
  e.save_project(true);
  dialog = e.modal.get<Modal::SaveProject>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->location, "/chosen/by/automation.zinvo");
  EXPECT_TRUE(dialog->include_media);
  EXPECT_FALSE(fs::exists(dir_ / "mine.zinvo"));
  unsetenv("ZINVO_SAVE_TO");
}

TEST_F(ProjectFiles, BackgroundPackedSaveBlocksSaveAndLandsInTheTick) {
  write_file(dir_ / "media" / "a.mp4", test::pattern_bytes(3'000'000, 1));
  Editor e = make();
  e.project = test::project_with_clips("Big", 2);
  e.project.media = {test::media_of(1, dir_ / "media" / "a.mp4", dir_ / "media" / "a.znv")};
  ASSERT_TRUE(e.save_project_file(dir_ / "first.zinvo", true, false));
  ASSERT_TRUE(e.pack_save);
  EXPECT_TRUE(e.dirty());
  e.save_project(true);  // does nothing while the save runs
  EXPECT_TRUE(e.modal.is_none());

  for (int i = 0; i < 400 && e.pack_save; ++i) {
    frame(e, 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(e.pack_save);
  EXPECT_FALSE(e.dirty());
  EXPECT_EQ(e.project_path, dir_ / "first.zinvo");
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Saved with media included (3 MB)");

  // The save question's waiting save first finishes the running one.
  e.project.tracks.edit(0).name = "Changed";
  ASSERT_TRUE(e.save_project_file(dir_ / "second.zinvo", true, false));
  ASSERT_TRUE(e.save_project_file(dir_ / "third.zinvo", true, true));
  EXPECT_FALSE(e.pack_save);
  EXPECT_FALSE(e.dirty());
  EXPECT_EQ(e.project_path, dir_ / "third.zinvo");
  EXPECT_EQ(e.prefs.recent[1], (dir_ / "second.zinvo").string());
  for (const char* file : {"second.zinvo", "third.zinvo"}) {
    auto reread = read_packed_project(dir_ / file, dir_ / "unpack");
    ASSERT_TRUE(reread) << reread.error();
  }
}

TEST_F(ProjectFiles, ResumeInstallsTheRecoveryFileAsUnsavedWork) {
  const Project stored = test::project_with_clips("Recovered", 3);
  const fs::path file = dir_ / "autosave" / "Recovered 1.autosave.zinvo";
  write_file(file, *project_to_json(stored));
  write_file(recovery_origin_path(file), (dir_ / "deleted.zinvo").string());
  // A crashed editor's file is offered; the resumed one is this instance's.
  const fs::path crashed = dir_ / "autosave" / "Crashed 2.autosave.zinvo";
  write_file(crashed, *project_to_json(test::project_with_clips("Crashed", 1)));

  Editor e = make({"--resume", file.string(), "--playhead", "12"});
  EXPECT_EQ(e.project, stored);
  EXPECT_TRUE(e.dirty());
  EXPECT_EQ(e.saved, Project::new_project("", stored.settings));
  EXPECT_EQ(e.project_path, std::nullopt);  // its origin is gone
  EXPECT_EQ(e.playhead, 12);
  EXPECT_EQ(e.autosave_path, file);
  EXPECT_EQ(held_autosave_lock(), file);
  auto* offered = e.modal.get<Modal::RecoverUnsaved>();
  ASSERT_NE(offered, nullptr);
  ASSERT_EQ(offered->entries.size(), 1u);
  EXPECT_EQ(offered->entries[0].path, crashed);

  // Saving removes the adopted file with its side files.
  ASSERT_TRUE(e.save_project_file(dir_ / "kept.zinvo", false, true));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(recovery_lock_path(file)));
  EXPECT_FALSE(fs::exists(recovery_origin_path(file)));
}

TEST_F(ProjectFiles, ResumeOfAFileAnotherEditorHoldsDoesNotAdoptIt) {
  const Project stored = test::project_with_clips("Held", 2);
  const fs::path file = dir_ / "autosave" / "Held 1.autosave.zinvo";
  write_file(file, *project_to_json(stored));
  write_file(dir_ / "origin.zinvo", "{}");
  write_file(recovery_origin_path(file), origin_text(dir_ / "origin.zinvo"));
  // Another open file description holds the lock, as another editor would.
  const int other = ::open(recovery_lock_path(file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

  Editor e = make({"--resume", file.string()});
  EXPECT_EQ(e.project, stored);
  EXPECT_TRUE(e.dirty());
  EXPECT_EQ(e.project_path, dir_ / "origin.zinvo");
  EXPECT_FALSE(e.autosave_path);
  EXPECT_FALSE(held_autosave_lock());
  EXPECT_TRUE(e.modal.is_none());  // a held file is not offered either
  ::close(other);

  // Neither a missing nor a broken file changes the new project.
  write_file(dir_ / "broken.autosave.zinvo", "{");
  for (const char* name : {"missing.autosave.zinvo", "broken.autosave.zinvo"}) {
    Editor fresh = make({"--resume", (dir_ / name).string()});
    EXPECT_EQ(fresh.project.name, "Untitled");
    EXPECT_FALSE(fresh.dirty());
  }
}

TEST_F(ProjectFiles, TheTimerWritesUnsavedWorkOncePerInterval) {
  Editor e = make();
  e.prefs.autosave = 1;  // one minute
  frame(e, 61);
  EXPECT_FALSE(e.autosave_path);  // clean: the interval only restarts
  e.project = test::project_with_clips("My trip: day 1/2", 2);
  frame(e, 100);
  EXPECT_FALSE(e.autosave_path);  // not a minute since the last check
  frame(e, 121);
  ASSERT_TRUE(e.autosave_path);
  const fs::path file = *e.autosave_path;
  EXPECT_EQ(file.parent_path(), dir_ / "autosave");
  EXPECT_EQ(file.filename().string().rfind("My trip day 12 ", 0), 0u) << file;
  EXPECT_EQ(read_file(file), *project_to_json(e.project));

  // The next write goes through the file piece: the temporary a killed
  // write left goes at once, the file keeps its mode, and the fixed name
  // older writers used (here a FIFO) plays no part.
  const fs::path killed = file.string() + ".999999999-1-00ab00ab.tmp";
  write_file(killed, "killed mid-write");
  fs::path fixed = file;
  fixed.replace_extension(".tmp");
  ASSERT_EQ(::mkfifo(fixed.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  e.project.tracks.edit(0).name = "Later";
  frame(e, 150);
  EXPECT_NE(read_file(file), *project_to_json(e.project));
  frame(e, 181);
  EXPECT_EQ(e.autosave_path, file);  // the same file, overwritten
  EXPECT_EQ(read_file(file), *project_to_json(e.project));
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::is_fifo(fixed));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  e.prefs.autosave = 0;
  e.project.tracks.edit(0).name = "Off";
  frame(e, 1000);
  EXPECT_NE(read_file(file), *project_to_json(e.project));
}

TEST_F(ProjectFiles, RestartPassesTheWorkToTheNewProgram) {
  const fs::path args_file = dir_ / "args.txt";
  const fs::path stub = dir_ / "zinvo-stub";
  write_file(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file.string() + "'\n");
  fs::permissions(stub, fs::perms::owner_all);
  const fs::path project_file = write_project("own.zinvo", test::project_with_clips("Own", 1));

  struct Case {
    std::string what;
    std::function<void(Editor&)> setup;
    std::string args;  // one per line; the recovery file as F
  };
  const Case cases[] = {
      {"dirty timeline",
       [&](Editor& e) {
         e.project = test::project_with_clips("Dirty", 2);
         e.project_path = project_file;
         e.project_file_identity = file_identity(project_file);  // as an open leaves it
       },
       "--resume\nF\n--playhead\n12\n"},
      {"clean project", [&](Editor& e) { e.project_path = project_file; },
       project_file.string() + "\n--playhead\n12\n"},
      {"media only",
       [&](Editor& e) {
         e.project.media = {test::media_of(1, dir_ / "a.mp4", dir_ / "a.znv")};
         e.playhead = -3;
       },
       "--playhead\n-3\n"},
  };
  for (const Case& c : cases) {
    fs::remove(args_file);
    Editor e = make();
    e.exe_path = stub;
    e.playhead = 12;
    e.left_w = 401;
    c.setup(e);
    ASSERT_TRUE(e.restart_keeping_work(5.0)) << c.what;
    EXPECT_TRUE(e.quit_requested);
    EXPECT_EQ(Prefs::load().left_w, 401) << c.what;
    for (int i = 0; i < 200 && read_file(args_file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string got = read_file(args_file);
    if (c.args.starts_with("--resume")) {
      // The recovery file stays for the new instance, unlocked.
      const std::string f = got.substr(9, got.find('\n', 9) - 9);
      EXPECT_EQ(read_file(f), *project_to_json(e.project));
      EXPECT_EQ(read_file(recovery_origin_path(f)), origin_text(project_file));
      EXPECT_FALSE(held_autosave_lock());
      EXPECT_FALSE(e.autosave_path);
      got.replace(9, f.size(), "F");
    }
    EXPECT_EQ(got, c.args) << c.what;
  }
}

TEST_F(ProjectFiles, RestartRefusalsLeaveTheEditorRunning) {
  struct Case {
    std::string what;
    std::function<void(Editor&)> setup;
    std::string status;  // starts with this
    bool error;
  };
  const Case cases[] = {
      {"export running", [](Editor& e) { e.jobs.export_running = true; },
       "Restart when the export or save finishes", false},
      {"packed save running",
       [&](Editor& e) { ASSERT_TRUE(e.save_project_file(dir_ / "p.zinvo", true, false)); },
       "Restart when the export or save finishes", false},
      {"recovery folder unusable",
       [&](Editor& e) {
         write_file(dir_ / "not-a-folder", "x");
         setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "not-a-folder").c_str(), 1);
       },
       "Could not keep your work for the restart; save first", true},
      {"program missing", [&](Editor& e) { e.exe_path = dir_ / "gone"; },
       "Could not restart: ", true},
  };
  for (const Case& c : cases) {
    Editor e = make();
    e.exe_path = "/bin/true";
    e.project = test::project_with_clips("Work", 1);
    c.setup(e);
    EXPECT_FALSE(e.restart_keeping_work(7.0)) << c.what;
    EXPECT_FALSE(e.quit_requested);
    ASSERT_TRUE(e.status) << c.what;
    EXPECT_EQ(e.status->text.rfind(c.status, 0), 0u) << e.status->text;
    EXPECT_EQ(e.status->error, c.error);
    EXPECT_DOUBLE_EQ(e.status->expires, c.error ? 13.0 : 10.0);
    if (e.pack_save) (void)wait_pack_save(*e.pack_save);
    setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "autosave").c_str(), 1);
  }
}

}  // namespace
}  // namespace zinvo
