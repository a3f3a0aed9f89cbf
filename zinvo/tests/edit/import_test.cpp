// Media import: extensions, drops and their messages, own containers opened
// at once, the first clip's format, placement, ingest results (with late
// results of a replaced project dropped) and a real ingest of an
// ffmpeg-made file.
#include <sys/wait.h>
#include <unistd.h>

#include "app_fixture.hpp"
#include "editor_harness.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

// Checks how an editor takes in media, driving it through frames with a drop list, through direct
// calls to import_media, or through hand-made job events sent on jobs.tx and received by
// drain_jobs. A path is first judged by its name; an own container is then opened on the spot,
// while other media go through an ingest job whose results arrive only when messages are drained.
// The tests read the outcome from state these steps share: project.media, import_states,
// media_map, ingest_jobs, place_when_ready, the status and the count of running ingests. For
// hand-made events, the waiting list and the count must be set before the event is drained.
class Import : public test::EditorHarness {
 protected:
  // The parent folders are made first, so a nested name works in one call. The single byte written
  // is not playable, so these files suit only tests that judge a path by its name.
  fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    zinvo::testing::write_file(p, "x");
    return p;
  }
  const Media* media(const Editor& e, std::uint32_t id) {
    for (const Media& m : e.project.media) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
  // Receives job messages until no ingest runs (at most a minute).
  void drain_until_idle(Editor& e) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The count falls as messages are received, so sleeping alone would never end this loop; each
    // pass has to drain. The steady clock keeps the limit right if the system time is changed.
    while (e.jobs.ingests_running > 0 && std::chrono::steady_clock::now() < deadline) {
      usleep(20'000);
      e.drain_jobs(20.0);
    }
    // A failed ASSERT returns from this helper only. The calling test goes on, so its own checks
    // after the call still run and may fail too.
    ASSERT_EQ(e.jobs.ingests_running, 0u);
  }
};

TEST_F(Import, ExtensionsOfTheMediaFilter) {
  EXPECT_EQ(kMediaPatterns.size(), 207u);
  const auto& list = media_extensions();
  // The size and both ends of the list are pinned, so adding or reordering extensions has to be
  // matched here.
  ASSERT_EQ(list.size(), 34u);
  EXPECT_EQ(list.front(), "mp4");
  EXPECT_EQ(list.back(), "ff");
  // Only the last suffix counts, whole and in any case: "a.tar.M2TS" passes by its end and
  // "a.mp4x" fails although it begins like mp4. A leading dot starts a name and not an extension,
  // so ".mp4" has none, and a byte that is not valid UTF-8 is simply no match.
  const struct {
    const char* path;
    bool importable;
  } cases[] = {{"CLIP.MP4", true},   {"song.Wav", true}, {"/a/b.znv", true}, {"notes.txt", false},
               {".mp4", false},      {"..", false},      {"noext", false},   {"a.", false},
               {"a.tar.M2TS", true}, {"a.mp4x", false},  {"a.\xff", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_media_extension(list, c.path), c.importable) << c.path;
  }
}

TEST_F(Import, DropsImportOpenOrExplain) {
  const fs::path d = dir_ / "drops";
  const fs::path folder = d / "folder";
  // The expected import is a.mp4 before b.mov, the reverse of the order in which they are made
  // here. readme.txt must be filtered out by its extension, and c.mp4 because it lies one level
  // too deep.
  touch(folder / "b.mov");
  touch(folder / "a.mp4");
  touch(folder / "readme.txt");
  touch(folder / "sub" / "c.mp4");
  fs::create_directories(d / "empty");
  // Fields a case leaves out stay empty, which means that nothing is imported, no status is shown
  // and no project is opened.
  struct Case {
    const char* name;
    std::vector<fs::path> drop;
    std::vector<fs::path> imported;
    std::string status;
    std::optional<fs::path> opened;
  };
  // The loose files named here, such as CLIP.MP4 and notes.txt, are never created, so a drop is
  // sorted by name alone. One project in the drop wins over the media around it: a.mp4 and b.mp4
  // are not imported. An empty folder has its own message only when no unusable file was dropped
  // with it.
  const std::vector<Case> cases = {
      {"cases of extension", {d / "CLIP.MP4", d / "song.Wav"}, {d / "CLIP.MP4", d / "song.Wav"}},
      {"one text file", {d / "notes.txt"}, {}, "That file isn't video or audio Zinvo can open"},
      {"two other files",
       {d / "notes.txt", d / "memo.doc"},
       {},
       "Those files aren't video or audio Zinvo can open"},
      {"text beside a clip", {d / "notes.txt", d / "clip.mp4"}, {d / "clip.mp4"}},
      {"a folder, sorted, one level", {folder}, {folder / "a.mp4", folder / "b.mov"}},
      {"an empty folder", {d / "empty"}, {}, "No video or audio in there"},
      {"text and an empty folder",
       {d / "notes.txt", d / "empty"},
       {},
       "That file isn't video or audio Zinvo can open"},
      {"a project among media",
       {d / "a.mp4", d / "Cut.ZINVO", d / "b.mp4"},
       {},
       "",
       d / "Cut.ZINVO"},
  };
  for (const Case& c : cases) {
    std::vector<fs::path> imported;
    // Optional, so that a hook that was never called differs from one called with false.
    std::optional<bool> place;
    std::optional<fs::path> opened;
    // The hooks keep references to the locals above. The editor is declared after them and so is
    // destroyed first, which keeps those references valid for its whole life.
    EditorHooks hooks;
    hooks.import_media = [&](Editor&, const std::vector<fs::path>& ps, bool p) {
      imported = ps;
      place = p;
    };
    hooks.open_project_file = [&](Editor&, const fs::path& p) { opened = p; };
    Editor e = make({}, std::move(hooks));
    e.prefs.import_place = 1;
    Ui ui;
    ui.dropped_files = c.drop;
    frame(e, ui, 10.0);
    // The frame has to use up the list, or the next frame would import the same drop again.
    EXPECT_TRUE(ui.dropped_files.empty()) << c.name;
    EXPECT_EQ(imported, c.imported) << c.name;
    // Without an import the hook is not expected to run, so there is no flag to compare.
    if (!c.imported.empty()) {
      EXPECT_EQ(place, std::optional<bool>(true)) << c.name;
    }
    EXPECT_EQ(e.status ? e.status->text : "", c.status) << c.name;
    if (!c.status.empty()) {
      EXPECT_TRUE(e.status->error) << c.name;
    }
    EXPECT_EQ(opened, c.opened) << c.name;
  }
}

// Paths named on the command line are absolute, so that media imported by
// a relative name keep naming that file from any later working folder.
TEST_F(Import, CommandLinePathsAreMadeAbsolute) {
  // The values after --playhead and --shot must be skipped with their options, or "3" and "x.png"
  // would be taken for media. "sub/../c.wav" is only joined to the working folder, so its ".."
  // stays in the result.
  const std::vector<std::string> args = {"clip.mp4", "--playhead", "3", "/abs/b.zinvo",
                                         "--shot", "x.png", "sub/../c.wav"};
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(command_line_paths(args),
            (std::vector<fs::path>{cwd / "clip.mp4", "/abs/b.zinvo", cwd / "sub/../c.wav"}));
}

// One rule tells a project from media wherever a path comes in: a project
// named on the command line (as a restart passes it) opens in any case.
TEST_F(Import, ProjectsAreToldApartInAnyCase) {
  // The last suffix decides, as for media: "Cut.zinvo.mp4" is no project. "..zinvo" is one because
  // its name is "." followed by the extension, whereas ".zinvo" is all name and has no extension.
  const struct {
    const char* path;
    bool project;
  } cases[] = {{"/a/Cut.zinvo", true}, {"/a/Cut.ZINVO", true}, {"Cut.ZinVo", true},
               {"..zinvo", true},      {".zinvo", false},      {"/a/.ZINVO", false},
               {"Cut.zinvo.mp4", false}, {"Cut.zinv", false},  {"..", false},
               {"zinvo", false}};
  for (const auto& c : cases) EXPECT_EQ(is_project_path(c.path), c.project) << c.path;

  for (const char* name : {"Cut.zinvo", "Cut.ZINVO"}) {
    std::vector<fs::path> imported;
    std::optional<fs::path> opened;
    EditorHooks hooks;
    hooks.import_media = [&](Editor&, const std::vector<fs::path>& ps, bool) { imported = ps; };
    hooks.open_project_file = [&](Editor&, const fs::path& p) { opened = p; };
    // No file of this name exists; the hook only records the path. The checks follow without a
    // frame in between, so the argument must already have been handed on by the time make returns.
    Editor e = make({(dir_ / name).string()}, std::move(hooks));
    EXPECT_EQ(opened, std::optional<fs::path>(dir_ / name)) << name;
    EXPECT_TRUE(imported.empty()) << name;
  }
}

TEST_F(Import, OwnContainersOpenAtOnce) {
  Editor e = make();
  const fs::path good = dir_ / "clip.znv", bad = dir_ / "broken.znv";
  test::write_container(good, 30, 48000);
  // The extension is right and the content is not, so this path gets past the name check and fails
  // only when it is opened. It therefore leaves a media entry in the failed state, unlike a path
  // that is missing.
  zinvo::testing::write_file(bad, "not a container at all, just some bytes");
  fs::create_directories(dir_ / "folder.znv");
  e.import_media({good, bad, dir_ / "folder.znv", dir_ / "missing.znv"}, true);
  // No job was started, which is why everything below can be read without draining messages.
  EXPECT_EQ(e.jobs.ingests_running, 0u);
  ASSERT_EQ(e.project.media.size(), 2u);  // the folder and the missing path are passed over
  // This reference points into the project's media, so it is used only before the undo below;
  // after that the entry is looked up by index again.
  const Media& ready = e.project.media[0];
  EXPECT_EQ(ready.name, "clip");
  // The container serves as its own cache; no second one is made from it.
  EXPECT_EQ(ready.cache, good);
  ASSERT_TRUE(ready.video);
  EXPECT_EQ(ready.video->frames, 30u);
  EXPECT_TRUE(std::holds_alternative<ImportStatus::Ready>(e.import_states.at(ready.id).state));
  EXPECT_TRUE(e.media_map.contains(ready.id));
  // The empty timeline takes the clip's format, and the clip is placed.
  EXPECT_EQ(e.project.settings, (Settings{16, 16, 30, 1}));
  EXPECT_EQ(e.project.end_frame(), 30);
  EXPECT_FALSE(e.history.undo.empty());
  // The missing path is named; the folder passes over without a word.
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "missing.znv was not found");
  EXPECT_TRUE(e.status->error);
  const Media& failed = e.project.media[1];
  EXPECT_EQ(failed.name, "broken");
  EXPECT_FALSE(failed.video);
  auto* f = std::get_if<ImportStatus::Failed>(&e.import_states.at(failed.id).state);
  ASSERT_NE(f, nullptr);
  // The expected text comes from opening the same bad file again, so the test follows the reader's
  // wording instead of repeating it.
  EXPECT_EQ(f->message, ContainerReader::open(bad).error().message());
  EXPECT_FALSE(e.place_when_ready.contains(ready.id));
  // Undoing the placement keeps the completed entry and the format.
  e.undo();
  EXPECT_EQ(e.project.end_frame(), 0);
  ASSERT_EQ(e.project.media.size(), 2u);
  EXPECT_TRUE(e.project.media[0].video);
  EXPECT_EQ(e.project.settings, (Settings{16, 16, 30, 1}));
}

TEST_F(Import, APathThatDoesNotExistIsNamed) {
  Editor e = make();
  e.import_media({dir_ / "typed name.mp4", dir_ / "other.mp4"}, true);
  EXPECT_TRUE(e.project.media.empty());
  EXPECT_EQ(e.jobs.ingests_running, 0u);
  ASSERT_TRUE(e.status);
  // Two paths are missing, but the one status message names the first.
  EXPECT_EQ(e.status->text, "typed name.mp4 was not found");
  EXPECT_TRUE(e.status->error);
  // A folder is no missing file.
  e.status.reset();
  fs::create_directories(dir_ / "folder.mp4");
  // The folder's name ends in a media extension, so it is passed over for being a folder and not
  // because of its name.
  e.import_media({dir_ / "folder.mp4"}, true);
  EXPECT_FALSE(e.status);
}

TEST_F(Import, TwoVideosIntoAnEmptyTimelineBothPlace) {
  const fs::path a = dir_ / "a.znv", b = dir_ / "b.znv";
  test::write_container(a, 30, 0);
  test::write_container(b, 20, 0);
  Editor e = make();
  // The flag is worked out once, before the call, while the timeline is still empty, and it holds
  // for the whole list. The second clip is therefore placed although the first already fills the
  // timeline: 30 + 20 = 50 frames.
  e.import_media({a, b}, e.import_place_flag());
  EXPECT_EQ(e.project.end_frame(), 50);
  EXPECT_EQ(e.project.tracks[0].clips.size(), 2u);
  // Into a timeline that has clips, the same setting only adds media.
  e.import_media({a}, e.import_place_flag());
  // Importing a file that is already in the project adds another entry for it, hence three entries
  // from two files.
  EXPECT_EQ(e.project.media.size(), 3u);
  EXPECT_EQ(e.project.end_frame(), 50);
}

TEST_F(Import, TheFirstClipSetsAnEvenFormatOfAtLeastTwo) {
  // Sizes are rounded down to even numbers, so 1919x1081 becomes 1918x1080, but never below 2, so
  // 1x1 becomes 2x2 and not 0x0. The rate is kept as its exact fraction, 24000/1001. The last two
  // cases expect the format the project had before.
  const struct {
    std::uint32_t w, h, num, den;
    std::uint64_t format_pref;
    bool timeline_empty;
    Settings want;
  } cases[] = {
      {1919, 1081, 24000, 1001, 0, true, {1918, 1080, 24000, 1001}},
      {1, 1, 25, 1, 0, true, {2, 2, 25, 1}},
      {640, 480, 25, 1, 3, true, {1920, 1080, 30, 1}},   // a fixed format preference
      {640, 480, 25, 1, 0, false, {1920, 1080, 30, 1}},  // clips on the timeline
  };
  for (const auto& c : cases) {
    Editor e = make();
    e.project = Project::new_project("T", Settings{1920, 1080, 30, 1});
    // This replaces the project made just above, so the case starts with a clip on the timeline
    // and the probed size must leave the format alone.
    if (!c.timeline_empty) e.project = test::project_with_clips("T", 1);
    e.prefs.format = c.format_pref;
    Media m;
    // The placeholder stands for the entry an import adds before its file is probed. The same
    // object is then renamed and given its video data, so the check on the name shows that the
    // probed one does not overwrite it.
    m.id = 77;
    m.name = "placeholder";
    e.project.media.push_back(m);
    m.name = "probed";
    m.video = VideoMeta{c.w, c.h, c.num, c.den, 10, 8};
    e.apply_probed_media(77, m, nullptr, false);
    EXPECT_EQ(e.project.settings, c.want) << c.w << "x" << c.h;
    EXPECT_EQ(e.project.media.back().name, "placeholder");  // the name stays
  }
}

TEST_F(Import, IngestResultsAndLateOnes) {
  Editor e = make();
  Media m;
  m.id = 5;
  m.name = "holiday";
  m.source = dir_ / "holiday.mp4";
  e.project.media.push_back(m);
  // The id is entered once, before all the cases, which run in order on one editor. The failure
  // must leave it waiting: the final length of 60 frames comes from a completion that arrives
  // after that failure.
  e.place_when_ready.insert(5);
  Media done = m;
  // 60 frames at 30 fps last 2.0 s, and an ingest that took 0.5 s gives 2.0 / 0.5 = 4, the "4×" in
  // the expected message.
  done.video = VideoMeta{64, 48, 30, 1, 60, 8};
  done.duration = 2.0;
  struct Case {
    const char* name;
    std::function<JobEvent(Editor&)> event;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"progress",
       [](Editor& e) {
         return JobEvent::IngestProgress{5, 0.5f, 40.0, e.project_generation,
                                         e.project.media[0].source};
       },
       ""},
      {"an older project's failure is dropped",
       [](Editor& e) {
         return JobEvent::IngestFailed{"old", 5, e.project_generation - 1,
                                       e.project.media[0].source};
       },
       ""},
      {"failure",
       [](Editor& e) {
         return JobEvent::IngestFailed{"boom", 5, e.project_generation, e.project.media[0].source};
       },
       "Could not import holiday: boom"},
      {"reused: no timing",
       [&](Editor& e) {
         return JobEvent::IngestDone{done, nullptr, 0.0, 5, true, e.project_generation};
       },
       ""},
      {"done",
       [&](Editor& e) {
         return JobEvent::IngestDone{done, nullptr, 0.5, 5, false, e.project_generation};
       },
       "holiday: 60 frames ready in 0.5s (4× real time)"},
      {"done, but the file ended early: what was kept",
       [&](Editor& e) {
         // The event's closing text takes the place of the timing in the message, though the
         // ingest still counts as done.
         return JobEvent::IngestDone{done,
                                     nullptr,
                                     0.5,
                                     5,
                                     false,
                                     e.project_generation,
                                     "the file ends early: kept 2.00 s of 4.00 s"};
       },
       "holiday: the file ends early: kept 2.00 s of 4.00 s"},
  };
  // Set above zero so that the older generation used by the stale failure, 3 - 1 = 2, is an
  // ordinary earlier number.
  e.project_generation = 3;
  for (const Case& c : cases) {
    e.status.reset();
    e.jobs.ingests_running = 1;
    // Set again for each case, because a message that ends a job also removes its entry.
    e.ingest_jobs[m.source] = {5};  // the job media 5 waits for
    (void)e.jobs.tx.send(c.event(e));
    e.drain_jobs(10.0);
    EXPECT_EQ(e.status ? e.status->text : "", c.status) << c.name;
    // The stale failure also brings the count to 0: its result is dropped, but its job has ended,
    // and a count left at 1 would make the editor look busy for good.
    EXPECT_EQ(e.jobs.ingests_running, c.name == std::string("progress") ? 1u : 0u) << c.name;
  }
  // The state is that of the last event, so the completions have replaced the earlier failure.
  auto* f = std::get_if<ImportStatus::Ready>(&e.import_states.at(5).state);
  EXPECT_NE(f, nullptr);
  // Placed once: the second completion found the id no longer waiting.
  EXPECT_EQ(e.project.end_frame(), 60);
  EXPECT_EQ(e.project.media.size(), 1u);
}

// An ingest job's messages reach the media that wait for it and still name
// its file, whichever media it was started for: media 1 was relinked away
// from the file that 2 and 3 still wait for.
TEST_F(Import, IngestMessagesReachTheMediaThatStillWaitForTheFile) {
  const fs::path source = dir_ / "take.mp4", relinked = dir_ / "other.mp4";
  test::write_container(dir_ / "c.znv", 2, 0);
  const SharedReader reader = *ContainerReader::open(dir_ / "c.znv");
  Media done = test::media_of(1, source, dir_ / "c.znv");
  // The duration is deliberately not what 2 frames at 30 fps would last. The message expects 1.0 /
  // 0.5 = 2× real time, which shows that the speed comes from the duration field and not from the
  // frame count.
  done.video = VideoMeta{16, 16, 30, 1, 2, 8};
  done.duration = 1.0;
  struct Case {
    const char* name;
    // The events carry id 1 whatever this list holds, so a handler that went by the event's id
    // would update the wrong media.
    std::vector<std::uint32_t> waiting;  // the job's list
    std::function<JobEvent(const Editor&)> event;
    std::vector<std::uint32_t> ready, failed, progress;  // import states after it
    std::string status;
  };
  const std::vector<Case> cases = {
      {"progress",
       {2, 3},
       [&](const Editor& e) {
         return JobEvent::IngestProgress{1, 0.5f, 9.0, e.project_generation, source};
       },
       {},
       {},
       {2, 3},
       ""},
      {"done",
       {2, 3},
       [&](const Editor& e) {
         return JobEvent::IngestDone{done, reader, 0.5, 1, false, e.project_generation};
       },
       {2, 3},
       {},
       {},
       "take 2: 2 frames ready in 0.5s (2× real time)"},
      {"failed",
       {2, 3},
       [&](const Editor& e) {
         return JobEvent::IngestFailed{"boom", 1, e.project_generation, source};
       },
       {},
       {2, 3},
       {},
       "Could not import take 2: boom"},
      {"done, with every media relinked away",
       {},
       [&](const Editor& e) {
         return JobEvent::IngestDone{done, reader, 1.0, 1, false, e.project_generation};
       },
       {},
       {},
       {},
       ""},
      {"failed, a listed media naming another file",
       {1, 3},
       [&](const Editor& e) {
         // Media 1 is listed but now names another file, so it must be skipped; media 3 gets the
         // failure and its name goes into the message.
         return JobEvent::IngestFailed{"boom", 1, e.project_generation, source};
       },
       {},
       {3},
       {},
       "Could not import take 3: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor e = make();
    for (std::uint32_t id = 1; id <= 3; ++id) {
      e.project.media.push_back(test::media_of(id, id == 1 ? relinked : source, {}));
      e.project.media.back().name = "take " + std::to_string(id);
      // Everything starts at a fraction of 0, so a media still at 0 was not reached, while 0.5 can
      // only have come from the event.
      e.import_states.insert_or_assign(id, ImportStatus{ImportStatus::Progress{0, 0}});
    }
    e.ingest_jobs[source] = c.waiting;
    e.jobs.ingests_running = 2;  // this job and media 1's own
    (void)e.jobs.tx.send(c.event(e));
    e.drain_jobs(10.0);
    // Two media can share one result, yet there is a single message, and it names the first that
    // waits: "take 2" for the list of 2 and 3.
    EXPECT_EQ(e.status ? e.status->text : "", c.status);
    // The event is built a second time only to ask whether it ends the job; the first was handed
    // to the channel. An ending message removes the file's entry even when no media waits for it.
    EXPECT_EQ(e.ingest_jobs.contains(source), !c.event(e).is_terminal());
    for (std::uint32_t id = 1; id <= 3; ++id) {
      const auto& state = e.import_states.at(id).state;
      const auto has = [&](const std::vector<std::uint32_t>& ids) {
        return std::ranges::find(ids, id) != ids.end();
      };
      EXPECT_EQ(std::holds_alternative<ImportStatus::Ready>(state), has(c.ready)) << id;
      EXPECT_EQ(std::holds_alternative<ImportStatus::Failed>(state), has(c.failed)) << id;
      const auto* p = std::get_if<ImportStatus::Progress>(&state);
      EXPECT_EQ(p && p->fraction == 0.5f, has(c.progress)) << id;
      // The reader is registered under each waiting media's id and not under the id in the event.
      EXPECT_EQ(e.media_map.contains(id), has(c.ready)) << id;
    }
    EXPECT_EQ(e.project.media[0].source, relinked);
  }
}

// The same file imported three times at once, and once more while its
// ingest runs, is transcoded by one job, whose container all four take,
// each placed in turn.
TEST_F(Import, TheSameFileImportedAgainWhileItsIngestRunsSharesTheJob) {
  const fs::path src = dir_ / "take.mkv";
  // A lossless clip of one second at 30 fps, so the ingest should yield exactly 30 frames.
  const auto made = zinvo::testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi",
                                                 "-i", "testsrc=size=64x48:rate=30", "-t", "1",
                                                 "-c:v", "ffv1", src.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  Editor e = make();
  e.import_media({src, src, src}, true);
  EXPECT_EQ(e.jobs.ingests_running, 1u);
  e.import_media({src}, true);
  EXPECT_EQ(e.jobs.ingests_running, 1u);
  std::vector<std::uint32_t> ids;
  for (const Media& m : e.project.media) ids.push_back(m.id);
  ASSERT_EQ(ids.size(), 4u);
  // The waiting list holds the four ids in the order of the media entries, the one that joined the
  // running job included.
  EXPECT_EQ(e.ingest_jobs.at(src), ids);
  drain_until_idle(e);
  EXPECT_TRUE(e.ingest_jobs.empty());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint32_t id = ids[i];
    EXPECT_TRUE(std::holds_alternative<ImportStatus::Ready>(e.import_states.at(id).state)) << id;
    // Equal pointers: the four media share one open reader instead of each opening the container.
    EXPECT_EQ(e.media_map.at(id), e.media_map.at(ids[0])) << id;
    EXPECT_EQ(e.project.media[i].cache, e.project.media[0].cache) << id;
  }
  EXPECT_EQ(e.media_map.at(ids[0])->frame_index().size(), 30u);
  // Four placements of 30 frames, one after the other: 4 × 30 = 120.
  EXPECT_EQ(e.project.end_frame(), 120);
  // One container and no staged file beside it.
  std::vector<fs::path> cached;
  for (const auto& entry : fs::directory_iterator(e.project.media[0].cache.parent_path()))
    cached.push_back(entry.path());
  EXPECT_EQ(cached, std::vector<fs::path>{e.project.media[0].cache});
}

TEST_F(Import, RemovedWhileIngestingPlacesNothing) {
  Editor e = make();
  // Id 9 is marked for placement and listed for the job, but the project has no such media. This
  // is the state after a media was removed while its ingest ran.
  e.place_when_ready.insert(9);
  Media done;
  done.id = 9;
  done.source = dir_ / "c.mp4";
  done.video = VideoMeta{64, 48, 30, 1, 60, 8};
  e.ingest_jobs[done.source] = {9};
  // The lambda writes the container before it returns the path, so the file is complete when it is
  // opened.
  auto reader = ContainerReader::open([&] {
    test::write_container(dir_ / "c.znv", 2, 0);
    return dir_ / "c.znv";
  }());
  ASSERT_TRUE(reader);
  (void)e.jobs.tx.send(JobEvent::IngestDone{done, *reader, 1.0, 9, false, e.project_generation});
  e.drain_jobs(10.0);
  EXPECT_TRUE(e.project.media.empty());
  EXPECT_EQ(e.project.end_frame(), 0);
  // The reader is still registered under the id, although no media entry uses it.
  EXPECT_TRUE(e.media_map.contains(9));
  EXPECT_EQ(e.project.settings, (Settings{1920, 1080, 30, 1}));  // nothing to match
}

TEST_F(Import, IngestsAnFfmpegFileOnceAndReusesItsCache) {
  const fs::path src = dir_ / "shot one.mp4";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
          "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=1", "-pix_fmt", "yuv420p",
          src.c_str(), static_cast<char*>(nullptr));
    // Reached only if ffmpeg could not be started. _exit ends the child without running the exit
    // handlers or flushing the output buffers it copied from the test process.
    _exit(127);
  }
  int status = 0;
  // Waits for ffmpeg to end, so the import never sees a half-written file, and collects the child
  // process.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(src));
  Editor e = make();
  e.import_media({src}, true);
  EXPECT_EQ(e.jobs.ingests_running, 1u);
  drain_until_idle(e);
  ASSERT_EQ(e.project.media.size(), 1u);
  const Media& m = e.project.media[0];
  EXPECT_EQ(m.name, "shot one");
  ASSERT_TRUE(m.video);
  EXPECT_EQ(e.project.settings, (Settings{64, 48, 30, 1}));
  EXPECT_EQ(e.project.end_frame(), 30);
  ASSERT_TRUE(e.status);
  // Only the start is compared, since the time taken differs from run to run.
  EXPECT_TRUE(e.status->text.starts_with("shot one: 30 frames ready in ")) << e.status->text;
  // The same file again comes from the cache, without the timing message.
  e.status.reset();
  // Imported without placing this time, so the second entry appears in the project without a clip
  // of its own.
  e.import_media({src}, false);
  drain_until_idle(e);
  EXPECT_FALSE(e.status);
  EXPECT_EQ(e.project.media.size(), 2u);
  EXPECT_TRUE(e.project.media[1].video);
  // A project replaced while a job runs never sees its result.
  e.import_media({src}, true);
  // The id is read before the project is replaced, because the entry is gone afterwards.
  const std::uint32_t late = e.project.media.back().id;
  e.project = Project::new_project("New", Settings{});
  // Called after the project is swapped and before any message is received, so the job's result is
  // met by the new state. Draining must still bring the count to 0 without adding media, a clip or
  // a reader.
  e.reset_project_state();
  drain_until_idle(e);
  EXPECT_TRUE(e.project.media.empty());
  EXPECT_EQ(e.project.end_frame(), 0);
  EXPECT_FALSE(e.media_map.contains(late));
}

}  // namespace
}  // namespace zinvo
