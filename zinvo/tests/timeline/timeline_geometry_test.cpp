#include <gtest/gtest.h>

#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/app/window.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {
namespace {

using namespace timeline;

TEST(TimelineLayout, EmptyProjectRowsAndContentHeight) {
  const Project p = Project::new_project("t", Settings{});
  TimelineView v;
  const Rect content{10, 50, 1000, 400};
  const auto regions = layout(content, v);
  EXPECT_EQ(v.left, 178);
  EXPECT_EQ(v.top, 76);
  EXPECT_EQ(v.width, 822);
  EXPECT_EQ(v.height, 368);
  EXPECT_EQ(regions.ruler, (Rect{10, 50, 1000, 26}));
  float total = 0;
  const auto rows = track_rows(p, content, v, 1, total);
  ASSERT_EQ(rows.size(), 4u);
  // V2, V1, then 6 px more before A1, A2.
  const std::size_t tracks[] = {1, 0, 2, 3};
  const float ys[] = {76, 140, 210, 260};
  const float hs[] = {62, 62, 48, 48};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].track, tracks[i]) << i;
    EXPECT_EQ(rows[i].y, ys[i]) << i;
    EXPECT_EQ(rows[i].height, hs[i]) << i;
    EXPECT_EQ(rows[i].x, 10);
    EXPECT_EQ(rows[i].width, 1000);
  }
  EXPECT_EQ(total, 260 + 48 - 76 + 20);
  // Compact and an out-of-range preference (clamped to tall).
  EXPECT_EQ(row_heights(0), (std::pair<float, float>{42, 34}));
  EXPECT_EQ(row_heights(9), (std::pair<float, float>{92, 72}));
  // Scrolled rows move up; no tracks gives 20.
  v.track_scroll = 30;
  EXPECT_EQ(track_rows(p, content, v, 1, total)[0].y, 46);
  Project bare = p;
  bare.tracks = {};
  EXPECT_TRUE(track_rows(bare, content, v, 1, total).empty());
  EXPECT_EQ(total, 20);
}

TEST(TimelineLayout, NarrowPanelFitsWithAHundredPixels) {
  TimelineView v;
  layout({0, 0, 150, 200}, v);
  EXPECT_LT(v.width, 0);
  zoom_to_fit(v, 50);
  EXPECT_DOUBLE_EQ(v.px_per_frame, 2.0);  // 100 / 50
  v.width = 1040;
  zoom_to_fit(v, 0);  // an empty timeline counts as 1 frame
  EXPECT_DOUBLE_EQ(v.px_per_frame, 40);
  zoom_to_fit(v, 100'000'000);
  EXPECT_DOUBLE_EQ(v.px_per_frame, 0.02);
  EXPECT_EQ(v.first_frame, 0);
}

TEST(TimelineWheel, TableRowByRow) {
  struct Case {
    const char* what;
    Wheel wheel;
    bool wheel_zooms;
    double ppf, first;  // expected
    float tracks;
    bool consumed;
  };
  // Start: 4 px per frame, first frame 50, track scroll 30, T 400, H 200; the
  // pointer over frame 100 (x = left + 200).
  const Case cases[] = {
      {"none", {0, 0}, false, 4, 50, 30, false},
      {"tilt scrolls time", {1, 0}, false, 4, 30, 30, true},
      {"tilt with shift only re-clamps", {2, 0, true}, false, 4, 50, 30, true},
      {"shift scrolls tracks", {0, -1, true}, false, 4, 50, 70, true},
      {"shift scroll stops at T - H", {0, -10, true}, false, 4, 50, 200, true},
      {"plain wheel scrolls time", {0, 1}, false, 4, 30, 30, true},
      {"ctrl zooms", {0, 1, false, true}, false, 5, 60, 30, true},
      {"five notches zoom 1.25^3",
       {0, 5, false, true},
       false,
       4 * 1.953125,
       100 - 200 / 7.8125,
       30,
       true},
      {"wheel_zooms swaps: plain zooms", {0, -1}, true, 3.2, 37.5, 30, true},
      {"wheel_zooms swaps: ctrl scrolls", {0, -1, false, true}, true, 4, 70, 30, true},
  };
  for (const auto& c : cases) {
    TimelineView v;
    v.left = 100;
    v.px_per_frame = 4;
    v.first_frame = 50;
    v.track_scroll = 30;
    const bool consumed = apply_wheel(v, c.wheel, 300, c.wheel_zooms, 400, 200);
    EXPECT_EQ(consumed, c.consumed) << c.what;
    EXPECT_NEAR(v.px_per_frame, c.ppf, 1e-9) << c.what;
    EXPECT_NEAR(v.first_frame, c.first, 1e-9) << c.what;
    EXPECT_EQ(v.track_scroll, c.tracks) << c.what;
    if (c.ppf != 4) EXPECT_NEAR(frame_at(v, 300), 100, 1e-6) << c.what;
  }
  // Zoom never leaves its range, and rows that fit keep the scroll at 0.
  TimelineView v;
  for (int i = 0; i < 40; ++i) apply_wheel(v, {0, 3, false, true}, 10, false, 100, 200);
  EXPECT_EQ(v.px_per_frame, kMaxZoom);
  for (int i = 0; i < 80; ++i) apply_wheel(v, {0, -3, false, true}, 10, false, 100, 200);
  EXPECT_EQ(v.px_per_frame, kMinZoom);
  apply_wheel(v, {0, -2, true}, 10, false, 100, 200);
  EXPECT_EQ(v.track_scroll, 0);
}

TEST(TimelineScroll, ClampAndFollow) {
  TimelineView v;
  v.left = 100;
  v.width = 400;
  v.px_per_frame = 2;  // 200 visible frames
  v.first_frame = 5000;
  clamp_scroll(v, 1000, 0);
  EXPECT_EQ(v.first_frame, 850);  // the end at 75 % of the view
  v.first_frame = 5000;
  clamp_scroll(v, 1000, 1200);
  EXPECT_EQ(v.first_frame, 1050);  // the later playhead takes that place
  v.first_frame = -3;
  clamp_scroll(v, 1000, 0);
  EXPECT_EQ(v.first_frame, 0);

  struct Case {
    std::uint64_t follow;
    std::int64_t playhead;
    double first;
  };
  // first 100: the view shows frames 100..300; page jumps past 290.
  for (const Case c : {Case{0, 289, 100}, Case{0, 291, 281}, Case{0, 99, 89}, Case{0, 5, 0},
                       Case{1, 180, 100}, Case{1, 300, 220}, Case{2, 900, 100}}) {
    v.first_frame = 100;
    follow_playhead(v, c.playhead, c.follow);
    EXPECT_DOUBLE_EQ(v.first_frame, c.first) << c.follow << " " << c.playhead;
  }
}

TEST(TimelineRuler, StepsTicksAndLabels) {
  EXPECT_EQ(major_step(30, 4), 30);
  EXPECT_EQ(major_step(30, 40), 5);
  EXPECT_EQ(major_step(30, 0.02), 30 * 300);
  EXPECT_EQ(major_step(30, 0.0001), 30 * 3600);
  // A rate of 0 or NaN never gives a step of 0.
  EXPECT_EQ(major_step(0, 0.02), 4500);
  EXPECT_EQ(major_step(std::nan(""), 0.5), 180);

  TimelineView v;
  v.left = 200;
  v.px_per_frame = 4;
  auto ticks = ruler_ticks(v, 240, 30);  // 60 frames: ticks every 6
  ASSERT_EQ(ticks.size(), 11u);
  EXPECT_TRUE(ticks[0].major);
  EXPECT_FALSE(ticks[1].major);
  EXPECT_EQ(ticks[1].x, 224);
  EXPECT_TRUE(ticks[5].major);
  EXPECT_EQ(tick_label(ticks[5].t, 30, 30, 0), "0:01");
  v.px_per_frame = 40;
  ticks = ruler_ticks(v, 400, 30);
  std::vector<std::string> labels;
  for (const auto& t : ticks) {
    if (t.major) labels.push_back(tick_label(t.t, 5, 30, 0));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"0:00", "0:00+5", "0:00+10"}));

  // 29.97: fractional steps stay on multiples of m; majors within 1e-6 of M.
  const double fps = 30000.0 / 1001.0;
  v.px_per_frame = 4;
  v.first_frame = 1000;
  const double big = major_step(fps, 4);
  EXPECT_DOUBLE_EQ(big, fps);
  ticks = ruler_ticks(v, 600, fps);
  int majors = 0;
  for (const auto& t : ticks) {
    EXPECT_NEAR(std::remainder(t.t, big / 5), 0, 1e-6);
    majors += t.major;
  }
  EXPECT_EQ(majors, 5);  // 34 to 38 seconds

  struct Label {
    double t, major, fps;
    std::uint64_t display;
    const char* text;
  };
  for (const Label c :
       {Label{108000, 108000, 30, 0, "1:00:00"}, Label{107970, 30, 30, 0, "59:59"},
        Label{162, 5, 30, 0, "0:05+12"}, Label{162, 5, 30, 1, "162"}, Label{60, 30, 30, 2, "2s"},
        Label{15, 5, 30, 2, "0.50s"}, Label{40, 10, 0, 0, "0:00"}}) {
    EXPECT_EQ(tick_label(c.t, c.major, c.fps, c.display), c.text) << c.t;
  }
  const Settings s{1920, 1080, 30, 1};
  EXPECT_EQ(readout(45, s, 1), "45");
  EXPECT_EQ(readout(45, s, 2), "1.50 s");
  EXPECT_EQ(readout(45, s, 0), format_timecode(30, 1, 45));
}

TEST(TimelineRuler, MarkerHitsAndColours) {
  Project p = Project::new_project("t", Settings{});
  p.markers = {{100, 7, ""}, {102, 5, ""}, {200, 0, ""}};
  TimelineView v;
  v.left = 50;
  v.px_per_frame = 2;
  EXPECT_EQ(marker_under(p, v, 254), 0u);  // both within 6 px: the earlier one
  EXPECT_EQ(marker_under(p, v, 259), 1u);
  EXPECT_EQ(marker_under(p, v, 450), 2u);
  EXPECT_EQ(marker_under(p, v, 300), std::nullopt);
  EXPECT_EQ(marker_color(7), rgb(0xff5c7a));
  EXPECT_EQ(marker_color(0), rgb(0x4aa3ff));
  EXPECT_EQ(marker_color(5), rgb(0x3fd6d0));
}

TEST(TimelineClips, GeometryColoursAndBadges) {
  TimelineView v;
  v.left = 100;
  v.px_per_frame = 0.1;
  const TrackRow row{0, 60, 900, 62, 0};
  Clip c;
  c.start = 10, c.len = 5;
  EXPECT_EQ(clip_rect(v, row, c, 500), (Rect{101, 61, 2, 60}));  // 0.5 px wide drawn as 2
  c.start = 6000;
  EXPECT_EQ(clip_rect(v, row, c, 500), std::nullopt);

  Clip media;
  EXPECT_EQ(clip_color(media, TrackKind::Video, true), lighten(rgb(0x3d5f8c), 0.12f));
  EXPECT_EQ(clip_color(media, TrackKind::Audio, false), darken(rgb(0x3c7458), 0.08f));
  media.color = 9;  // beyond the labels: the kind's colour
  EXPECT_EQ(clip_color(media, TrackKind::Video, false), darken(rgb(0x3d5f8c), 0.08f));
  media.color = 6;
  EXPECT_EQ(clip_color(media, TrackKind::Video, false), darken(rgb(0x7a55b0), 0.08f));
  Clip title;
  title.gen = Generator{Title{}};
  EXPECT_EQ(clip_color(title, TrackKind::Video, false), darken(rgb(0x6b4fa8), 0.08f));
  Clip solid;
  solid.gen = Generator{Rgb{1, 0, 0}};
  solid.enabled = false;
  EXPECT_EQ(clip_color(solid, TrackKind::Video, false),
            lerp_color(darken(rgb(0x4a5a6a), 0.08f), rgb(0x3a3a3f), 0.75f));

  EXPECT_EQ(speed_badge(0), "FREEZE");
  EXPECT_EQ(speed_badge(2), "200%");
  EXPECT_EQ(speed_badge(0.5), "50%");
  EXPECT_EQ(speed_badge(0.9999995), "");
  c.trans = {TransitionKind::Dissolve, TransitionKind::Iris};
  EXPECT_EQ(transition_label(c), "Cross Dissolve + Circle");
}

TEST(TimelineClips, FilmstripTilesStayOnTheClipsGrid) {
  TimelineView v;
  v.left = 0;
  v.px_per_frame = 2;
  v.first_frame = 100;  // the clip starts 200 px left of the view
  Clip c;
  c.start = 0, c.len = 400, c.src_in = 30;
  FilmstripInput in;
  in.inner = {-199, 1, 798, 40};
  in.vl = 0, in.vr = 300;
  in.lh = 27;
  in.video_w = 1920, in.video_h = 1080;
  in.media_fps = 60, in.project_fps = 30;  // two source frames per timeline frame
  in.last_frame = 1000;
  float tw = 0;
  const auto tiles = filmstrip_tiles(v, c, in, tw);
  EXPECT_FLOAT_EQ(tw, 48);
  ASSERT_FALSE(tiles.empty());
  EXPECT_FLOAT_EQ(tiles[0].x, -199 + 4 * 48);  // the tile holding the view's left edge
  EXPECT_LT(tiles.back().x, 300);
  EXPECT_GE(tiles.back().x + tw, 300);
  // Requested frames are multiples of the tile's frame span (24 frames).
  for (const auto& t : tiles) EXPECT_EQ(t.frame % 24, 0u) << t.x;
  in.last_frame = 10;
  for (const auto& t : filmstrip_tiles(v, c, in, tw)) EXPECT_LE(t.frame, 10u);
  // A rate of 0 gives NaN or infinite source frames, which saturate.
  in.project_fps = 0;
  for (const auto& t : filmstrip_tiles(v, c, in, tw)) EXPECT_LE(t.frame, 10u);
}

// The right half of a clip split at 3 s starts at source frame 90. Its
// first tile shows that frame, not the grid frame before it, and no tile
// shows a frame from before it, whatever the zoom, speed and rates.
TEST(TimelineClips, AClipsFirstTileShowsItsOwnFirstFrame) {
  struct Case {
    const char* name;
    double px_per_frame, speed, media_fps;
    std::uint64_t first;  // the clip's first source frame
  };
  const Case cases[] = {
      {"two-second tile span", 0.8, 1, 30, 90}, {"24-frame tile span", 2, 1, 30, 90},
      {"half speed", 0.8, 0.5, 30, 90},         {"freeze frame", 0.8, 0, 30, 90},
      {"60 fps media", 1.2, 1, 60, 180},
  };
  for (const Case& c : cases) {
    TimelineView v;
    v.left = 0;
    v.px_per_frame = c.px_per_frame;
    Clip clip;
    clip.start = 0, clip.len = 300, clip.src_in = 90, clip.speed = c.speed;
    FilmstripInput in;
    in.inner = {0, 1, static_cast<float>(300 * c.px_per_frame), 40};
    in.vl = 0, in.vr = 1000;
    in.lh = 27;
    in.video_w = 1920, in.video_h = 1080;
    in.media_fps = c.media_fps, in.project_fps = 30;
    in.last_frame = 10000;
    float tw = 0;
    const auto tiles = filmstrip_tiles(v, clip, in, tw);
    ASSERT_GT(tiles.size(), 2u) << c.name;
    EXPECT_EQ(tiles[0].frame, c.first) << c.name;
    for (const auto& t : tiles) EXPECT_GE(t.frame, c.first) << c.name << " at " << t.x;
  }
}

// Every frame-rate division of the editor goes through one rule: a 0 part of
// the rate counts as 1, so a damaged rate never divides by zero.
TEST(TimelineClips, FrameRatesWithAZeroPartCountAsOne) {
  for (const Settings& s : {Settings{64, 64, 0, 0}, Settings{64, 64, 0, 1001}, Settings{64, 64, 30, 0},
                            Settings{64, 64, 30000, 1001}}) {
    SCOPED_TRACE(std::to_string(s.fps_num) + "/" + std::to_string(s.fps_den));
    EXPECT_GT(timeline_fps(s), 0);
  }
}

TEST(TimelineClips, WaveformColumns) {
  // Two channels, 8 entries; entry 3 holds the loudest byte of channel 1.
  const std::vector<std::uint8_t> peaks = {1, 2, 3, 4, 5, 6, 7, 200, 9, 10, 11, 12, 13, 14, 15, 16};
  TimelineView v;
  v.left = 0;
  v.px_per_frame = 1;  // one frame a column: 48000 / 256 / 30 = 6.25 entries
  Clip c;
  c.start = 0;
  // Column 0 covers entries 0..6 (ceil 6.25 = 7 → stops at 7 entries... capped at 8).
  EXPECT_EQ(column_peak(peaks, 2, v, c, 30, 0), 200);
  v.px_per_frame = 100;  // entries 0..0: 0.0625 of an entry a column
  EXPECT_EQ(column_peak(peaks, 2, v, c, 30, 0), 2);
  EXPECT_EQ(column_peak(peaks, 2, v, c, 30, 5000), 0);  // past the peaks: empty range
  EXPECT_EQ(column_peak({}, 2, v, c, 30, 0), 0);
  EXPECT_EQ(column_peak(peaks, 2, v, c, 0, 0), 200);  // rate 0 saturates to all entries, no further
  EXPECT_EQ(column_peak(peaks, 2, v, c, 0, 3), 0);  // a column past frame 0 at rate 0: nothing
  EXPECT_FLOAT_EQ(wave_amplitude(255, 1, 21), 8.5f);
  EXPECT_FLOAT_EQ(wave_amplitude(255, 3, 21), 8.5f);
  EXPECT_FLOAT_EQ(wave_amplitude(0, 1, 21), 0.5f);
  EXPECT_FLOAT_EQ(volume_line_y(1, 100, 13), 100 + 10 - 7 * (60.0f / 72));
  EXPECT_FLOAT_EQ(volume_line_y(0, 100, 13), 110);
}

TEST(TimelineToolbar, CaptionsLabelsAndJobPill) {
  EXPECT_EQ(captions_label(false, false, 0, 0, true), "Auto captions");
  EXPECT_EQ(captions_label(true, false, 0, 0, false), "Preparing…");
  EXPECT_EQ(captions_label(true, false, 0, 0, true), "Stop captioning");
  EXPECT_EQ(captions_label(true, true, 2, 0.5f, true), "Stopping…");
  EXPECT_EQ(captions_label(true, false, 1, 0.426f, false), "Downloading model 43%");
  EXPECT_EQ(captions_label(true, false, 2, 1, false), "Captioning 100%");

  Editor e;
  EXPECT_EQ(job_pill(e), std::nullopt);
  e.jobs.export_running = true;
  e.export_window.job.state = ExportState::Running{25, 100, 0};
  auto pill = job_pill(e);
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text(), "Exporting  25%");
  e.import_states.insert({1, ImportStatus{ImportStatus::Progress{0.2f, 0}}});
  e.import_states.insert({2, ImportStatus{ImportStatus::Progress{0.6f, 0}}});
  e.import_states.insert({3, ImportStatus{ImportStatus::Ready{}}});
  pill = job_pill(e);
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text(), "Importing 2 files  40%");
  e.import_states.erase(2);
  EXPECT_EQ(job_pill(e)->label, "Importing 1 file");
}

}  // namespace
}  // namespace zinvo
