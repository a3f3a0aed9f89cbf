// The still export (against the picture the console tool's render-frame
// makes), the freeze frame, and the scene-cut detection with the tick's
// handling of its result.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "zinvo/app/app.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using zinvo::testing::read_file;
using zinvo::testing::write_file;

constexpr std::size_t kV1 = 0, kV2 = 1, kA1 = 2;

const HeadlessGpu& gpu() {
  static const HeadlessGpu g = [] {
    auto made = init_headless_gpu();
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }();
  return g;
}

// A lossless 128 × 64 container at 30 fps, one frame per entry: luma `v`
// on the left half and 255 − v on the right, so pictures are not uniform.
SharedReader write_container(const fs::path& path, const std::vector<int>& frames) {
  constexpr std::uint32_t w = 128, h = 64;
  ContainerMeta meta;
  meta.video = ContainerVideo{w, h, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto writer = ContainerWriter::create(path, meta);
  EXPECT_TRUE(writer);
  auto params = CodecParams::create(FrameFormat{w, h, 8, Chroma::C420}, Quality::lossless());
  std::map<int, std::vector<std::uint8_t>> coded;
  for (int v : frames) {
    auto& bytes = coded[v];
    if (bytes.empty()) {
      std::vector<std::uint8_t> y(w * h), c(w * h / 4, 128);
      for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t x = 0; x < w; ++x)
          y[r * w + x] = static_cast<std::uint8_t>(x < w / 2 ? v : 255 - v);
      SourcePlanes src(SourcePlanes::Planar8{{y, c, c}, {w, w / 2, w / 2}});
      EXPECT_TRUE(frame::encode_frame(*params, src, bytes));
    }
    EXPECT_TRUE(writer->add_frame(bytes));
  }
  EXPECT_TRUE(writer->finish());
  auto reader = ContainerReader::open(path);
  EXPECT_TRUE(reader);
  return *reader;
}

std::vector<int> runs(std::initializer_list<std::pair<int, int>> parts) {
  std::vector<int> out;
  for (auto [value, count] : parts) out.insert(out.end(), count, value);
  return out;
}

Clip media_clip(std::uint32_t media, std::int64_t start, std::int64_t len, double src_in = 0,
                double speed = 1) {
  Clip c;
  c.media = media;
  c.start = start;
  c.len = len;
  c.src_in = src_in;
  c.speed = speed;
  return c;
}

// Places a video clip on V1 and its linked audio on A1; returns (video, audio).
std::pair<std::uint32_t, std::uint32_t> place_linked(Project& p, Clip video) {
  Clip audio = video;
  const std::uint32_t v = p.place_clip(kV1, std::move(video));
  const std::uint32_t a = p.place_clip(kA1, std::move(audio));
  p.clip_mut(v)->link = a;
  p.clip_mut(a)->link = v;
  return {v, a};
}

std::vector<Span> spans(const Project& p, std::size_t track) {
  std::vector<Span> out;
  for (const Clip& c : p.tracks[track].clips) out.push_back({c.start, c.len});
  return out;
}

std::string status_text(const Editor& e) { return e.status ? e.status->text : std::string(); }

// The text of the status message a still export posted for the next frame.
std::string posted_text(const Editor& e) {
  return e.queued_status ? e.queued_status->first : std::string();
}

class StillSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e.project = Project::new_project("Untitled", Settings{1920, 1080, 30, 1});
    e.saved = e.project;
  }

  // Answers the Save dialog with `path` (nothing: cancelled).
  void answer_save(std::optional<fs::path> path) {
    e.hooks.pick_save_path = [path](Editor&) { return path; };
  }

  // The picture the console tool's render-frame makes of the same frame.
  std::string reference_png() {
    auto compositor = Compositor::create(gpu().device, gpu().queue);
    EXPECT_TRUE(compositor);
    const Settings& s = e.project.settings;
    auto canvas = Canvas::create(gpu().device, s.width, s.height);
    EXPECT_TRUE(canvas);
    auto encoder = gpu().device.create_command_encoder();
    compositor->render(e.project, e.media_map, e.playhead, *canvas, encoder);
    EXPECT_TRUE(gpu().queue.submit(encoder.finish()));
    auto pixels = read_texture_rgba(gpu().device, gpu().queue, canvas->texture);
    EXPECT_TRUE(pixels);
    auto png = encode_png(*pixels, s.width, s.height);
    EXPECT_TRUE(png);
    return *png;
  }

  // Runs the tick's result step until the detection has reported.
  void wait_for_scene_result() {
    for (int i = 0; i < 2000 && e.scene_rx; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      e.scene_cut_result(1.0);
    }
    ASSERT_FALSE(e.scene_rx);
  }

  Editor e;
  fs::path dir = zinvo::testing::make_temp_dir("still");
};

TEST_F(StillSceneTest, StillNameUsesTheTimecodeWithDashes) {
  e.project = Project::new_project("Untitled", Settings{1920, 1080, 25, 1});
  EXPECT_EQ(still_file_name(e.project, 125), "Untitled 00-00-05-00.png");
  e.project = Project::new_project("Shot 3", Settings{1920, 1080, 30000, 1001});
  EXPECT_EQ(still_file_name(e.project, 30 * 3600 + 7), "Shot 3 01-00-00-07.png");
}

TEST_F(StillSceneTest, StillEqualsTheRenderedFrameAndRowsArePacked) {
  // 1918 pixels of 4 bytes pad to 7680-byte read-back rows; 1920 needs no padding.
  EXPECT_EQ(gpu::align_copy_pitch(1918 * 4), 7680u);
  EXPECT_EQ(gpu::align_copy_pitch(1920 * 4), 7680u);
  e.media_map[7] = write_container(dir / "clip.znv", runs({{40, 30}}));
  e.project.place_clip(kV1, media_clip(7, 0, 30));
  e.playhead = 12;
  for (std::uint32_t width : {1918u, 1920u}) {
    SCOPED_TRACE(width);
    e.project.settings.width = width;
    const fs::path out = dir / ("still" + std::to_string(width) + ".png");
    answer_save(out);
    e.export_still_frame(gpu().device, gpu().queue);
    EXPECT_EQ(posted_text(e), "Saved " + out.string());
    EXPECT_FALSE(e.queued_status->second);
    const std::string png = read_file(out);
    EXPECT_EQ(png, reference_png());
    ASSERT_GT(png.size(), 24u);  // IHDR width, big-endian, at byte 16
    EXPECT_EQ((std::uint8_t(png[18]) << 8) | std::uint8_t(png[19]), static_cast<int>(width));
  }
  // The viewer's preview settings do not reach the still, and survive it.
  e.compositor->preview_fixed = true;
  e.compositor->preview_level = 2;
  e.export_still_frame(gpu().device, gpu().queue);
  EXPECT_EQ(read_file(dir / "still1920.png"), reference_png());
  EXPECT_TRUE(e.compositor->preview_fixed);
  EXPECT_EQ(e.compositor->preview_level, 2u);
}

TEST_F(StillSceneTest, StillFailuresWriteNoFile) {
  e.media_map[7] = write_container(dir / "clip.znv", runs({{40, 30}}));
  e.project.place_clip(kV1, media_clip(7, 0, 30));
  struct Case {
    const char* name;
    Settings settings;
    std::int64_t playhead;
    bool cancel;
    std::string status;  // a prefix; empty: no status at all
  };
  const Case cases[] = {
      {"empty stretch", {1920, 1080, 30, 1}, 40, false, "Nothing to export at the playhead"},
      {"cancelled", {1920, 1080, 30, 1}, 10, true, ""},
      {"canvas above the device limit", {70000, 64, 30, 1}, 10, false, "Could not save still: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.queued_status.reset();
    e.project.settings = c.settings;
    e.playhead = c.playhead;
    const fs::path out = dir / "out" / "still.png";
    fs::create_directories(out.parent_path());
    answer_save(c.cancel ? std::nullopt : std::optional<fs::path>(out));
    e.export_still_frame(gpu().device, gpu().queue);
    EXPECT_EQ(posted_text(e).substr(0, c.status.size()), c.status);
    EXPECT_EQ(e.queued_status.has_value(), !c.status.empty());
    if (e.queued_status) {
      EXPECT_TRUE(e.queued_status->second);
    }
    if (c.status.ends_with(": ")) {
      EXPECT_GT(posted_text(e).size(), c.status.size());  // the cause
    }
    EXPECT_TRUE(fs::is_empty(out.parent_path()));  // no file, no temporary left
  }
}

// A still whose file is one of the project's media files or their cache
// containers (by its name or through a link) is refused with a status
// message before anything is written.
TEST_F(StillSceneTest, AStillOverAMediaFileOrItsCacheIsRefused) {
  const fs::path source = dir / "media" / "clip.mp4", cache = dir / "media" / "clip.znv";
  write_file(source, "the source");
  e.media_map[7] = write_container(cache, runs({{40, 30}}));
  Media m;
  m.id = 7;
  m.source = source;
  m.cache = cache;
  e.project.media.push_back(m);
  e.project.place_clip(kV1, media_clip(7, 0, 30));
  e.playhead = 10;
  fs::create_symlink("clip.mp4", dir / "media" / "to-source.png");
  const std::string cache_bytes = read_file(cache);
  struct Case {
    fs::path path;
    std::string status;
  };
  const Case cases[] = {
      {source, "Could not save still: " + source.string() + " is a media file of the project"},
      {dir / "media" / "to-source.png",
       "Could not save still: " + (dir / "media" / "to-source.png").string() +
           " is a media file of the project"},
      {cache,
       "Could not save still: " + cache.string() + " is the cache of a media file of the project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    e.queued_status.reset();
    answer_save(c.path);
    e.export_still_frame(gpu().device, gpu().queue);
    EXPECT_EQ(posted_text(e), c.status);
    ASSERT_TRUE(e.queued_status);
    EXPECT_TRUE(e.queued_status->second);
  }
  EXPECT_EQ(read_file(source), "the source");
  EXPECT_TRUE(read_file(cache) == cache_bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "media"), fs::directory_iterator()), 3);
}

TEST_F(StillSceneTest, FailingWriteKeepsTheEarlierFile) {
  e.media_map[7] = write_container(dir / "clip.znv", runs({{40, 30}}));
  e.project.place_clip(kV1, media_clip(7, 0, 30));
  const fs::path out = dir / "keep" / "still.png";
  write_file(out, "earlier picture");
  answer_save(out);
  // Files may grow to 1 KiB only, so the PNG cannot be written.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  e.export_still_frame(gpu().device, gpu().queue);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(posted_text(e), "Could not save still: File too large");
  EXPECT_EQ(read_file(out), "earlier picture");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StillSceneTest, FreezeLengthFollowsThePreferenceAndRate) {
  struct Case {
    float secs;
    std::uint32_t fps_num, fps_den;
    std::int64_t frames;
  };
  for (const Case& c :
       {Case{2.0f, 30000, 1001, 60}, Case{0.01f, 25, 1, 1}, Case{1.5f, 30, 1, 45}}) {
    SCOPED_TRACE(c.fps_num);
    e.project = Project::new_project("t", Settings{1920, 1080, c.fps_num, c.fps_den});
    e.project.place_clip(kV1, media_clip(1, 0, 100));
    e.prefs.freeze_secs = c.secs;
    e.playhead = 50;
    e.freeze_frame(0);
    ASSERT_EQ(e.selection.size(), 1u);
    EXPECT_EQ(e.project.clip(e.selection[0])->len, c.frames);
  }
}

TEST_F(StillSceneTest, FreezeSplitsMovesTheRestAndLeavesAnAudioGap) {
  Clip video = media_clip(1, 0, 100, 10, 2);
  video.props.fade_in = 5;
  video.props.fade_out = 7;
  video.props.opacity = 0.5f;
  const auto [v, a] = place_linked(e.project, video);
  e.project.place_clip(kV2, media_clip(1, 60, 10));   // another track, after the playhead
  e.project.place_clip(kV1, media_clip(1, 150, 10));  // after the clip on the freeze track
  const Project before = e.project;
  e.prefs.freeze_secs = 1.0f;
  e.playhead = 40;
  const std::uint64_t edits = e.edit_counter;
  e.mix_stale = false;
  e.freeze_frame(0);

  constexpr std::int64_t L = 30;
  EXPECT_EQ(spans(e.project, kV1),
            (std::vector<Span>{{0, 40}, {40, L}, {40 + L, 60}, {150 + L, 10}}));
  EXPECT_EQ(spans(e.project, kA1), (std::vector<Span>{{0, 40}, {40 + L, 60}}));
  EXPECT_EQ(spans(e.project, kV2), (std::vector<Span>{{60, 10}}));
  ASSERT_EQ(e.selection.size(), 1u);
  const Clip& f = *e.project.clip(e.selection[0]);
  EXPECT_EQ(f.start, 40);
  EXPECT_EQ(f.src_in, 90.0);
  EXPECT_EQ(f.speed, 0.0);
  EXPECT_EQ(f.props.fade_in, 0);
  EXPECT_EQ(f.props.fade_out, 0);
  EXPECT_EQ(f.props.opacity, 0.5f);
  EXPECT_FALSE(f.link);
  EXPECT_NE(f.id, v);
  // The halves stay linked: left to left, right to right.
  const Clip& right = e.project.tracks[kV1].clips[2];
  ASSERT_TRUE(right.link);
  EXPECT_EQ(e.project.clip(*right.link)->start, 40 + L);
  EXPECT_EQ(e.project.clip(v)->link, std::optional<std::uint32_t>(a));
  // One undo step.
  EXPECT_EQ(e.edit_counter, edits + 1);
  EXPECT_TRUE(e.mix_stale);
  ASSERT_EQ(e.history.undo.size(), 1u);
  EXPECT_EQ(e.history.undo.back(), before);
}

// The frozen piece has no partner, yet the clips after it do: their partners'
// tracks move with them, and through those tracks' own links further ones.
TEST_F(StillSceneTest, FreezeMovesEveryTrackLinkedToWhatMoves) {
  place_linked(e.project, media_clip(1, 0, 100));
  // A1 also holds, after the playhead, the partner of a clip on V2.
  const std::uint32_t w = e.project.place_clip(kV2, media_clip(1, 120, 10));
  const std::uint32_t z = e.project.place_clip(kA1, media_clip(1, 120, 10));
  e.project.clip_mut(w)->link = z;
  e.project.clip_mut(z)->link = w;
  e.prefs.freeze_secs = 1.0f;
  e.playhead = 40;
  e.freeze_frame(0);
  e.freeze_frame(0);  // over the frozen piece, which has no partner

  constexpr std::int64_t L = 30;
  EXPECT_EQ(spans(e.project, kV1),
            (std::vector<Span>{{0, 40}, {40, L}, {40 + L, L}, {40 + 2 * L, 60}}));
  EXPECT_EQ(spans(e.project, kA1), (std::vector<Span>{{0, 40}, {40 + 2 * L, 60}, {120 + 2 * L, 10}}));
  EXPECT_EQ(spans(e.project, kV2), (std::vector<Span>{{120 + 2 * L, 10}}));
  for (const Track& t : e.project.tracks) {
    for (const Clip& c : t.clips) {
      if (c.link) {
        EXPECT_EQ(e.project.clip(*c.link)->start, c.start) << c.id;
      }
    }
  }

  // A locked track reached only through the links refuses as well.
  e.project.tracks.edit(kV2).lock = true;
  const Project before = e.project;
  e.freeze_frame(0);
  EXPECT_EQ(status_text(e), "Cannot freeze: track V2 is locked");
  EXPECT_EQ(e.project, before);
}

TEST_F(StillSceneTest, FreezeRefusalsChangeNothing) {
  struct Case {
    const char* name;
    void (*setup)(Project&);
    std::string status;
  };
  const Case cases[] = {
      {"title only",
       [](Project& p) {
         Clip t;
         t.start = 0;
         t.len = 100;
         t.gen = Generator{Title{}};
         p.place_clip(kV2, t);
       },
       "No video under the playhead"},
      {"clip ends before the playhead", [](Project& p) { p.place_clip(kV1, media_clip(1, 0, 40)); },
       "No video under the playhead"},
      {"audio only", [](Project& p) { p.place_clip(kA1, media_clip(1, 0, 100)); },
       "No video under the playhead"},
      {"freeze track locked",
       [](Project& p) {
         place_linked(p, media_clip(1, 0, 100));
         p.tracks.edit(kV1).lock = true;
       },
       "Cannot freeze: track V1 is locked"},
      {"partner's track locked",
       [](Project& p) {
         place_linked(p, media_clip(1, 0, 100));
         p.tracks.edit(kA1).lock = true;
       },
       "Cannot freeze: track A1 is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.project = Project::new_project("t", Settings{1920, 1080, 30, 1});
    c.setup(e.project);
    const Project before = e.project;
    e.selection = {99};
    e.playhead = 40;
    e.freeze_frame(0);
    EXPECT_EQ(status_text(e), c.status);
    EXPECT_TRUE(e.status->error);
    EXPECT_EQ(e.project, before);
    EXPECT_TRUE(e.history.undo.empty());
    EXPECT_EQ(e.selection, std::vector<std::uint32_t>{99});
  }
}

TEST_F(StillSceneTest, DetectionSplitsAtTheCutsInOneStep) {
  e.media_map[7] = write_container(dir / "cuts.znv", runs({{0, 100}, {200, 100}, {90, 100}}));
  const auto [v, a] = place_linked(e.project, media_clip(7, 10, 300));
  const Project before = e.project;
  e.selection = {a, v};  // the audio clip is passed over
  e.start_scene_detection(0);
  EXPECT_EQ(status_text(e), "Detecting scene cuts…");
  EXPECT_FALSE(e.status->error);
  ASSERT_TRUE(e.scene_rx);
  ASSERT_EQ(e.scene_rx->sent.size(), 1u);
  wait_for_scene_result();
  EXPECT_EQ(spans(e.project, kV1), (std::vector<Span>{{10, 100}, {110, 100}, {210, 100}}));
  EXPECT_EQ(spans(e.project, kA1), (std::vector<Span>{{10, 100}, {110, 100}, {210, 100}}));
  EXPECT_TRUE(e.status->text.starts_with("Split at 2 scene cuts (")) << status_text(e);
  EXPECT_TRUE(e.status->text.ends_with(" s)"));
  ASSERT_EQ(e.history.undo.size(), 1u);
  EXPECT_EQ(e.history.undo.back(), before);
  EXPECT_EQ(e.edit_counter, 2u);
}

TEST_F(StillSceneTest, DetectionNeedsAVideoClipAndTheLatestRunWins) {
  e.media_map[7] = write_container(dir / "cuts.znv", runs({{0, 50}, {200, 50}}));
  const auto [v1, a1] = place_linked(e.project, media_clip(7, 0, 100));
  const std::uint32_t v2 = e.project.place_clip(kV2, media_clip(7, 200, 100));
  e.selection = {a1};
  e.start_scene_detection(0);
  EXPECT_EQ(status_text(e), "Select a video clip to detect scene cuts");
  EXPECT_TRUE(e.status->error);
  EXPECT_FALSE(e.scene_rx);

  e.selection = {v1};
  e.start_scene_detection(0);
  e.selection = {v2};
  e.start_scene_detection(0);
  wait_for_scene_result();
  EXPECT_EQ(spans(e.project, kV1), (std::vector<Span>{{0, 100}}));
  EXPECT_EQ(spans(e.project, kV2), (std::vector<Span>{{200, 50}, {250, 50}}));
  EXPECT_TRUE(status_text(e).starts_with("Split at 1 scene cut (")) << status_text(e);
}

TEST_F(StillSceneTest, ADroppedDetectionHasEndedItsThread) {
  // The thread holds the media it reads; once its job is dropped (a newer
  // detection, a new project, the editor ending) it has stopped and let them
  // go, so none is left running when the editor and its pool end.
  e.media_map[7] = write_container(dir / "long.znv", runs({{0, 400}, {200, 400}}));
  const long held = e.media_map[7].use_count();
  const auto [v1, a1] = place_linked(e.project, media_clip(7, 0, 800));
  e.selection = {v1};
  e.start_scene_detection(0);
  ASSERT_TRUE(e.scene_rx);
  e.start_scene_detection(0);  // the first run is stopped and joined here
  e.scene_rx.reset();
  EXPECT_EQ(e.media_map[7].use_count(), held);
}

TEST_F(StillSceneTest, ResultsSplitOnlyClipsUnchangedSinceSent) {
  struct Case {
    const char* name;
    void (*edit)(Project&, std::uint32_t clip);
    std::vector<Span> v1;
  };
  const Case cases[] = {
      {"unchanged", [](Project&, std::uint32_t) {}, {{0, 100}, {100, 100}, {200, 100}}},
      {"deleted",
       [](Project& p, std::uint32_t id) {
         const std::uint32_t ids[] = {id};
         p.delete_clips(ids, false);
       },
       {}},
      {"moved",
       [](Project& p, std::uint32_t id) {
         const std::uint32_t ids[] = {id};
         p.move_clips(ids, 5, 0);
       },
       {{5, 300}}},
      {"trimmed", [](Project& p, std::uint32_t id) { p.clip_mut(id)->len = 250; }, {{0, 250}}},
      {"new in-point",
       [](Project& p, std::uint32_t id) { p.clip_mut(id)->src_in = 4; },
       {{0, 300}}},
      {"re-timed", [](Project& p, std::uint32_t id) { p.clip_mut(id)->speed = 1.5; }, {{0, 300}}},
      {"moved to another track",
       [](Project& p, std::uint32_t id) {
         const std::uint32_t ids[] = {id};
         p.move_clips(ids, 0, 1);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.project = Project::new_project("t", Settings{1920, 1080, 30, 1});
    e.history = History{};
    const std::uint32_t id = e.project.place_clip(kV1, media_clip(7, 0, 300));
    auto [tx, rx] = channel<SceneCuts>();
    e.scene_rx = SceneJob{std::move(rx), {{e.project.tracks[kV1].id, *e.project.clip(id)}}};
    c.edit(e.project, id);
    const Project before = e.project;
    tx.send(SceneCuts{{{id, 100}, {id, 200}, {12345, 50}}, 1.26});
    e.scene_cut_result(0);
    EXPECT_FALSE(e.scene_rx);
    EXPECT_EQ(spans(e.project, kV1), c.v1);
    const bool split = c.v1.size() == 3;
    EXPECT_EQ(e.history.undo.size(), split ? 1u : 0u);
    if (!split) {
      EXPECT_EQ(e.project, before);
    }
    EXPECT_EQ(status_text(e), split ? "Split at 2 scene cuts (1.3 s)"
                                    : "Scene cuts found, but the clips changed since; nothing split");
    EXPECT_FALSE(e.status->error);
  }
}

TEST_F(StillSceneTest, EmptyAndMissingResults) {
  // Nothing found.
  {
    auto [tx, rx] = channel<SceneCuts>();
    e.scene_rx = SceneJob{std::move(rx), {}};
    e.scene_cut_result(0);
    EXPECT_TRUE(e.scene_rx);  // nothing yet: keep waiting
    EXPECT_FALSE(e.status);
    tx.send(SceneCuts{{}, 0.46});
    e.scene_cut_result(0);
    EXPECT_FALSE(e.scene_rx);
    EXPECT_EQ(status_text(e), "No scene cuts found (0.5 s)");
    EXPECT_FALSE(e.status->error);
  }
  // The worker ended without sending: the job is over, with an error.
  {
    auto [tx, rx] = channel<SceneCuts>();
    e.scene_rx = SceneJob{std::move(rx), {}};
    { Sender<SceneCuts> gone = std::move(tx); }
    e.scene_cut_result(0);
    EXPECT_FALSE(e.scene_rx);
    EXPECT_EQ(status_text(e), "Scene detection ended without a result");
    EXPECT_TRUE(e.status->error);
  }
  // A new or opened project drops the running detection and its result.
  {
    auto [tx, rx] = channel<SceneCuts>();
    e.scene_rx = SceneJob{std::move(rx), {}};
    e.reset_project_state();
    EXPECT_FALSE(e.scene_rx);
    EXPECT_FALSE(tx.send(SceneCuts{}));
  }
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

// The harness as a person drives it: a clip opened from the command line,
// the playhead at 30, Shift+F to freeze and Ctrl+Shift+E to export the still
// (the Save dialog answered by ZINVO_SAVE_TO). The still goes through the
// file piece: the answer is a link to an older picture in another folder,
// which keeps its mode, and the temporary a killed export left beside that
// picture is gone with no other file left.
TEST_F(StillSceneTest, HarnessFreezesAndExportsTheStill) {
  std::vector<int> frames;
  for (int i = 0; i < 60; ++i) frames.push_back(i * 4);
  const fs::path clip = dir / "clip.znv";
  e.media_map[1] = write_container(clip, frames);
  const std::string d = dir.string();
  const fs::path still = dir / "still.png", real = dir / "far" / "real.png";
  write_file(real, "earlier picture");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  write_file(dir / "far" / "real.png.999999999-1-00ab00ab.tmp", "killed mid-write");
  fs::create_symlink("far/real.png", still);
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", (dir / "out.png").string(), clip.string(), "--playhead", "30",
       "--script", "key shift+f; key ctrl+shift+e", "--dump"},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy",
       "DISPLAY=", "ZINVO_SAVE_TO=" + still.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The timeline takes the clip's format; the freeze of 2 s holds source
  // frame 30 and the rest of the clip follows it.
  EXPECT_NE(run.out.find("timeline 128x64 @ 30.000 fps, duration 120 frames, playhead 30\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("[30..90 in=30 speed=0 *] "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[90..120 in=30]"), std::string::npos) << run.out;
  // The still is the picture render-frame makes of the clip at frame 30.
  e.project = Project::new_project("clip", Settings{128, 64, 30, 1});
  e.project.place_clip(kV1, media_clip(1, 0, 60));
  e.playhead = 30;
  EXPECT_EQ(read_file(still), reference_png());
  EXPECT_TRUE(fs::is_symlink(still));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "far"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zinvo
