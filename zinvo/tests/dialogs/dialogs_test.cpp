// The plain rules behind the dialogs: the time reader, the palette's
// selection and scrolling, re-timing, frame sizes, the save path rule, the
// recovery texts and the silence analysis over a container written here.
#include "zinvo/app/dialogs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dialogs_fixture.hpp"
#include "zinvo/app/keymap.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using dialogs::FrameRange;

// A reading is checked in three steps: the text is split into fields, turned into a frame, then
// clamped to the timeline. Bare digits split in pairs from the right, so "12310" is 1:23:10 and
// gives (60 + 23) × 25 + 10 = 2085. An empty field counts as zero: "1::5" is 60 × 25 + 5 = 1505. A
// leading sign makes the value a move from the playhead, so "-1:00" is 100 − 25 = 75 and a bare
// "+" stays at 100.
TEST(DialogsTimeReader, ReadsEveryForm) {
  struct Case {
    std::string_view text;
    std::uint32_t num, den;
    // nullopt means the text is refused. A readable time outside the timeline is clamped instead:
    // "-200f" gives 100 − 200, so 0. Five fields are refused, and so are nine bare digits, which
    // would split into five pairs.
    std::optional<std::int64_t> frame;  // playhead 100, end 1'000'000
  };
  // Seconds may be fractional and round to the nearest frame, halves up: 2.5 × 25 = 62.5 gives 63.
  // A frame count with "f" must be whole, so "1.5f" is refused.
  const Case cases[] = {
      {"12310", 25, 1, 2085},
      {"1:23:10", 25, 1, 2085},
      {" 1 : 23 : 10 ", 25, 1, 2085},
      {"90f", 25, 1, 90},
      {"2.5s", 25, 1, 63},
      {"2.5S", 25, 1, 63},
      {"1e1s", 25, 1, 250},
      {"+10f", 25, 1, 110},
      {"-1:00", 25, 1, 75},
      {"+", 25, 1, 100},
      {"1;00;00;00", 25, 1, 90000},
      {"1.00.00.00", 25, 1, 90000},
      {"1::5", 25, 1, 1505},
      {"5", 25, 1, 5},
      {"123", 25, 1, 1 * 25 + 23},
      {"-200f", 25, 1, 0},
      {"99999999999f", 25, 1, 1'000'000},
      {"1:2:3:4:5", 25, 1, std::nullopt},
      {"123456789", 25, 1, std::nullopt},
      {"1.5f", 25, 1, std::nullopt},
      {"f", 25, 1, std::nullopt},
      {"s", 25, 1, std::nullopt},
      {"+f", 25, 1, std::nullopt},
      {"", 25, 1, std::nullopt},
      {" \t ", 25, 1, std::nullopt},
      {"12a", 25, 1, std::nullopt},
      {"1:x", 25, 1, std::nullopt},
      {"xs", 25, 1, std::nullopt},
      // 30000/1001: R is 30 in timecode, seconds use 29.97.
      {"1:00", 30000, 1001, 30},
      {"1s", 30000, 1001, 30},
      {"10s", 30000, 1001, 300},
      // Sums and moves that overflow saturate, then clamp.
      {"99999999999999999:0:0:0", 25, 1, 1'000'000},
      {"-99999999999999999:0:0:0", 25, 1, 0},
      {"+9223372036854775807f", 25, 1, 1'000'000},
      {"-9223372036854775807f", 25, 1, 0},
      {"1e400s", 25, 1, 1'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogs::read_time(c.text, c.num, c.den, 100, 1'000'000), c.frame) << c.text;
  }
  // On an empty timeline every reading lands on 0.
  EXPECT_EQ(dialogs::read_time("1:00", 25, 1, 0, 0), 0);
  // The clamp to 0 must not hide a bad text: what can't be read stays nullopt even when 0 is the
  // sole frame.
  EXPECT_EQ(dialogs::read_time("x", 25, 1, 0, 0), std::nullopt);
}

TEST(DialogsPalette, ListsEveryCommandButThePaletteAndMatchesWordsInAnyOrder) {
  const Keymap keymap = Keymap::build(0, {});
  // An empty query matches every listed command, so this is the full list.
  const std::vector<Action> all = dialogs::palette_matches("", keymap);
  // The count is exact: a command added to or taken from the palette's list needs this number
  // changed too.
  ASSERT_EQ(all.size(), 80u);
  EXPECT_EQ(std::ranges::find(all, Action::Palette), all.end());
  // The list follows the order of the Action values, so reordering the enum reorders the palette.
  EXPECT_TRUE(std::ranges::is_sorted(all));
  // Case and outer spaces don't count in a query.
  const auto zoom_in = dialogs::palette_matches("  Zoom In ", keymap);
  EXPECT_FALSE(zoom_in.empty());
  // Whole lists are compared, so swapping the words may change neither the matches nor their
  // order.
  EXPECT_EQ(dialogs::palette_matches("in zoom", keymap), zoom_in);
  EXPECT_TRUE(dialogs::palette_matches("zzzz", keymap).empty());
  // With no match one row is still kept; a long list is capped at 12 rows.
  EXPECT_EQ(dialogs::palette_visible_rows(0), 1u);
  EXPECT_EQ(dialogs::palette_visible_rows(80), 12u);
}

// Scroll is the index of the first row shown. With 80 matches and 12 rows the last valid scroll is
// 80 − 12 = 68. Moving the selection drags the scroll just far enough to show it: Down from 11
// selects 12, so rows 1 to 12 are shown and scroll is 1.
TEST(DialogsPalette, KeysAndWheelKeepSelectionAndScrollInTheList) {
  struct Case {
    std::size_t matches;
    float scroll;
    std::uint64_t selected;
    bool down, up;
    // Positive is wheel up, one row for each unit. The wheel moves the scroll alone: in the
    // wheel-down case row 10 stays selected although the first row shown is now 11.
    float wheel;
    float want_scroll;
    std::uint64_t want_selected;
  };
  const Case cases[] = {
      {80, 0, 0, false, true, 0, 0, 0},        // Up on the first
      {80, 68, 79, true, false, 0, 68, 79},    // Down on the last
      {80, 0, 11, true, false, 0, 1, 12},      // Down past the last row shown
      {80, 5, 5, false, true, 0, 4, 4},        // Up above the first row shown
      {3, 0, 50, false, false, 0, 0, 2},       // typing cut the matches
      {0, 0, 4, true, false, 0, 0, 0},         // no match
      {80, 0, 0, false, false, 1, 0, 0},       // wheel up at the top
      {80, 10, 10, false, false, -1, 11, 10},  // wheel down
      {80, 68, 79, false, false, -1, 68, 79},  // wheel down at the bottom
      {5, 0, 0, false, false, -1, 0, 0},       // everything shown
  };
  for (const Case& c : cases) {
    // palette_navigate changes both values in place, so each case works on copies.
    float scroll = c.scroll;
    std::uint64_t selected = c.selected;
    dialogs::palette_navigate(scroll, selected, c.matches, c.down, c.up, c.wheel);
    EXPECT_EQ(scroll, c.want_scroll) << c.matches << " " << c.selected;
    EXPECT_EQ(selected, c.want_selected) << c.matches << " " << c.selected;
  }
}

// The size is rounded to a whole number first and then taken down to even: 1919.6 becomes 1920,
// where cutting off the fraction would end at 1918, and 1921 also becomes 1920. NaN and negatives
// fall to the minimum of 16, and a huge value stops at 4294967294, the largest even 32-bit number.
TEST(DialogsTimeline, SizesAreEvenAndAtLeastSixteen) {
  struct Case {
    float in;
    std::uint32_t out;
  };
  const Case cases[] = {{1919.6f, 1920}, {1921, 1920}, {17, 16},  {3, 16},
                        {18, 18},        {-5, 16},     {NAN, 16}, {1e12f, 4294967294u}};
  for (const Case& c : cases) EXPECT_EQ(dialogs::timeline_dimension(c.in), c.out) << c.in;
  EXPECT_EQ(dialogs::rate_preset_of(30000, 1001), 3u);
  EXPECT_EQ(dialogs::rate_preset_of(48, 1), 4u);
}

// A clip of media 1 with all else at its defaults. It belongs to no project until place_clip, so
// tests set further fields before placing it.
Clip clip_at(std::int64_t start, std::int64_t len) {
  Clip c;
  c.media = 1;
  c.start = start;
  c.len = len;
  return c;
}

// The factor is new rate over old, here 2. All that is counted in frames scales with it, including
// the fades, the animation lengths, the key times inside a clip and the source offset src_in,
// which may be fractional.
TEST(DialogsTimeline, DoublingTheRateDoublesEveryTime) {
  Project p = Project::new_project("r", Settings{1920, 1080, 25, 1});
  Clip a = clip_at(0, 50);
  a.src_in = 12.5;
  a.props.fade_in = 5;
  a.props.fade_out = 3;
  a.dissolve = 0;
  a.anim_in = ClipAnim{AnimKind::Fade, 6};
  a.anim_out = ClipAnim{AnimKind::Pop, 4};
  a.anims.push_back(Anim{Param::opacity(), {Key{10, 0.5f}, Key{20, 1.0f}}});
  const std::uint32_t ia = p.place_clip(0, a);
  Clip b = clip_at(50, 50);
  b.dissolve = 10;
  const std::uint32_t ib = p.place_clip(0, b);
  p.markers.push_back(Marker{30, 0, ""});
  dialogs::retime_project(p, 2.0);
  // Clips are found by the ids that place_clip returned, so this also needs ids to survive the
  // re-timing.
  const Clip& ra = *p.clip(ia);
  const Clip& rb = *p.clip(ib);
  EXPECT_EQ(ra.start, 0);
  EXPECT_EQ(ra.len, 100);
  EXPECT_EQ(ra.src_in, 25.0);
  EXPECT_EQ(ra.props.fade_in, 10);
  EXPECT_EQ(ra.props.fade_out, 6);
  EXPECT_EQ(ra.anim_in.len, 12);
  EXPECT_EQ(ra.anim_out.len, 8);
  EXPECT_EQ(ra.anims[0].keys[0].t, 20);
  EXPECT_EQ(ra.anims[0].keys[1].t, 40);
  EXPECT_EQ(rb.start, 100);
  EXPECT_EQ(rb.len, 100);
  EXPECT_EQ(rb.dissolve, 20);
  EXPECT_EQ(p.markers[0].at, 60);
}

TEST(DialogsTimeline, SlowerRatesKeepClipsApart) {
  // 30 to 29.97: touching clips still touch and keep their time within half
  // a frame.
  {
    Project p = Project::new_project("r", Settings{1920, 1080, 30, 1});
    // Four touching clips; the last number is just the end of the fourth.
    const std::int64_t starts[] = {0, 1501, 3001, 4500, 4507};
    for (std::size_t i = 0; i + 1 < std::size(starts); ++i) {
      p.place_clip(0, clip_at(starts[i], starts[i + 1] - starts[i]));
    }
    // About 0.999, so the starts become 0, 1500 (1499.5005), 2998 and 4496 (4495.5045).
    const double r = (30000.0 / 1001) / 30;
    // Copied first, since retime_project changes the clips in place.
    const std::vector<Clip> before = p.tracks[0].clips.to_vector();
    dialogs::retime_project(p, r);
    const auto& clips = p.tracks[0].clips;
    ASSERT_EQ(clips.size(), 4u);
    for (std::size_t i = 0; i < clips.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(clips[i].start), before[i].start * r, 0.5);
      if (i > 0) {
        // Start and end have to be rounded, not start and length. The second clip is 1500 frames
        // long, which alone rounds to 1499; from 1500 it would then end at 2999 and overlap the
        // third, which starts at 2998.
        EXPECT_EQ(clips[i - 1].start + clips[i - 1].len, clips[i].start);
      }
    }
  }
  // Halving: [11, 12) and [12, 20) both round onto frame 6. The earlier one
  // keeps one frame, the later starts after it with its head trimmed; keys
  // rounded onto one frame become the later one.
  {
    Project p = Project::new_project("r", Settings{1920, 1080, 50, 1});
    // 11 × 0.5 = 5.5 rounds up to 6, and so does the end, 12 × 0.5 = 6. The clip would have no
    // length, so it is held at one frame, [6, 7).
    const std::uint32_t ia = p.place_clip(0, clip_at(11, 1));
    Clip b = clip_at(12, 8);
    b.src_in = 4;
    b.anims.push_back(Anim{Param::x(), {Key{0, 1}, Key{3, 2}, Key{4, 3}, Key{8, 4}}});
    const std::uint32_t ib = p.place_clip(0, b);
    dialogs::retime_project(p, 0.5);
    const Clip& ra = *p.clip(ia);
    const Clip& rb = *p.clip(ib);
    EXPECT_EQ(ra.start, 6);
    EXPECT_EQ(ra.len, 1);
    EXPECT_EQ(rb.start, 7);
    // The end stays at 20 × 0.5 = 10; the pushed start costs length and does not move what
    // follows.
    EXPECT_EQ(rb.len, 3);
    EXPECT_EQ(rb.src_in, 3.0);  // 4 × 0.5, then one frame of head at speed 1
    // Keys 0, 3, 4, 8 → 0, 2 (1.5), 2, 4 → merged, then shifted by −1.
    ASSERT_EQ(rb.anims[0].keys.size(), 3u);
    // A key before the clip's start is kept, so the curve over the remaining frames stays as it
    // was.
    EXPECT_EQ(rb.anims[0].keys[0].t, -1);
    EXPECT_EQ(rb.anims[0].keys[1].t, 1);
    // The value of the key that stood at 4; the one from 3 is dropped.
    EXPECT_EQ(rb.anims[0].keys[1].v, 3.0f);
    EXPECT_EQ(rb.anims[0].keys[2].t, 3);
  }
}

// An extension is replaced, whatever it is and in whatever case, and a missing one is added. Dots
// in a folder name don't count, as "a.b/Cut" shows. A name such as ".zinvo" has no extension by
// the rules of std::filesystem, so it gets one appended.
TEST(DialogsSave, TargetAlwaysEndsInTheProjectExtension) {
  struct Case {
    std::string_view location;
    // nullopt where the location holds no file name: blank text, a trailing slash, "." or "..".
    std::optional<std::filesystem::path> target;
  };
  const Case cases[] = {
      {"/home/u/Cut", "/home/u/Cut.zinvo"},
      {"/home/u/Cut.txt", "/home/u/Cut.zinvo"},
      {"/home/u/Cut.ZINVO", "/home/u/Cut.zinvo"},
      {"Cut.zinvo", "Cut.zinvo"},
      {"  dir/My Cut \t", "dir/My Cut.zinvo"},
      {"a.b/Cut", "a.b/Cut.zinvo"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"/home/u/", std::nullopt},
      {"dir/.", std::nullopt},
      {"..", std::nullopt},
      {"/home/u/.zinvo", "/home/u/.zinvo.zinvo"},
  };
  for (const Case& c : cases) EXPECT_EQ(dialogs::save_target(c.location), c.target) << c.location;
}

TEST(DialogsSave, AFolderIsNoFileName) {
  const auto dir = zinvo::testing::make_temp_dir("save-folder");
  std::filesystem::create_directories(dir / "Videos");
  // The answer comes from the disk, with outer spaces ignored and a trailing slash allowed.
  for (const std::string& folder : {(dir / "Videos").string(), (dir / "Videos/").string(),
                                    std::string(" ") + dir.string() + " ", std::string(".")}) {
    EXPECT_TRUE(dialogs::names_a_folder(folder)) << folder;
  }
  // Names that don't exist yet are not folders, even inside a real one. Blank text is no folder
  // either; save_target refuses it on its own.
  for (const std::string& file : {(dir / "Cut").string(), (dir / "Videos/Cut").string(),
                                  std::string("Cut.zinvo"), std::string("  ")}) {
    EXPECT_FALSE(dialogs::names_a_folder(file)) << file;
  }
}

// The unit is chosen from the exact age and the number rounded afterwards. So 3599 s is still in
// minutes and reads "60 min ago", and 86399 s reads "24 h ago". Minutes begin at 90 s, which is
// 1.5 and rounds to 2, so "1 min ago" does not occur.
TEST(DialogsRecovery, AgesAndInformationLine) {
  struct Case {
    double age;
    std::string_view text;
  };
  const Case cases[] = {{0, "just now"},
                        {89.9, "just now"},
                        {90, "2 min ago"},
                        {3599, "60 min ago"},
                        {3600, "1 h ago"},
                        {86399, "24 h ago"},
                        {86400, "1 day ago"},
                        {1.4 * 86400, "1 day ago"},
                        {1.5 * 86400, "2 days ago"},
                        {10 * 86400, "10 days ago"}};
  for (const Case& c : cases) EXPECT_EQ(dialogs::age_text(c.age), c.text) << c.age;
  RecoveryEntry e;
  e.clips = 3;
  e.duration = 12.4;
  e.age = 30;
  EXPECT_EQ(dialogs::recovery_line(e), "3 clips · 12 s · autosaved just now · never saved");
  // The byte 0xFF is not valid UTF-8, and the line must show U+FFFD in its place. The literal is
  // split because "c" is a hex digit and would otherwise be read as part of the escape.
  e.origin = std::filesystem::path(
      "/p/\xff"
      "cut.zinvo");
  e.age = 7200;
  EXPECT_EQ(dialogs::recovery_line(e),
            "3 clips · 12 s · autosaved 2 h ago · /p/\xEF\xBF\xBD"
            "cut.zinvo");
  // The count's word agrees with its number.
  e.clips = 1;
  e.origin.reset();
  e.age = 86400;
  EXPECT_EQ(dialogs::recovery_line(e), "1 clip · 12 s · autosaved 1 day ago · never saved");
}

// Both versions must agree exactly, with no tolerance. NaN samples are skipped, and the peak is a
// number even for an empty window or one of nothing but NaN.
TEST(DialogsSilence, VectorPeakEqualsThePlainOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::vector<float>> cases = {{},
                                           {-0.0f},
                                           {nan},
                                           {nan, -0.5f, 0.25f},
                                           {1, 2, 3, 4, 5, 6, 7, -8, nan, 0.1f},
                                           {inf, nan, -inf}};
  std::vector<float> long_case(1000);
  for (std::size_t i = 0; i < long_case.size(); ++i) {
    long_case[i] = i % 7 == 0 ? nan : std::sin(static_cast<float>(i)) * static_cast<float>(i % 13);
  }
  cases.push_back(long_case);
  // Windows of 1 to 20 samples whose last one alone is a number. This catches a vector loop that
  // loses its tail or lets the NaNs before it win.
  for (std::size_t n = 0; n < 20; ++n) cases.emplace_back(n, nan).push_back(-0.75f);
  for (const auto& c : cases) {
    const float plain = dialogs::window_peak_plain(c);
    EXPECT_EQ(dialogs::window_peak(c), plain) << c.size();
    EXPECT_FALSE(std::isnan(plain));
  }
}

// The silence analysis over tone projects.
class DialogsSilenceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zinvo::testing::make_temp_dir("silence"); }

  // Writes a tone container and fills project_ and media_, so it has to run before find. Here
  // frames and the index given to quiet count audio samples, 48000 a second, while a FrameRange
  // counts timeline frames, 30 a second. The counter gives each build in one test a file of its
  // own.
  void build(std::uint64_t frames, std::function<bool(std::uint64_t)> quiet) {
    project_ = test::tone_project(dir_ / ("tone" + std::to_string(++files_) + ".znv"), frames,
                                  quiet, media_);
  }

  std::vector<FrameRange> find(FrameRange range, dialogs::SilenceSettings s = {}) {
    return dialogs::find_silences(project_, media_, range, s);
  }

  std::filesystem::path dir_;
  int files_ = 0;
  MediaMap media_;
  Project project_;
};

TEST_F(DialogsSilenceTest, OneStretchBetweenTwoTones) {
  // Four seconds, silent from second 1 to second 3, which is [30, 90) on the timeline.
  build(4 * 48000, [](std::uint64_t i) { return i >= 48000 && i < 3 * 48000; });
  const auto cuts = find({0, 120});
  // The cut is narrower than the silence: five frames stay after the first tone and four before
  // the next. 86 − 35 = 51 frames, at 30 a second 1.7 s.
  EXPECT_EQ(cuts, (std::vector<FrameRange>{{35, 86}}));
  EXPECT_EQ(dialogs::silence_result_text(project_, cuts),
            "1 silent stretch · 1.7 s will be removed");
  EXPECT_EQ(dialogs::silence_status_text(project_, cuts), "Removed 1 silence · 1.7 s tightened");
  // From the In mark inside the silence: no padding before the range start.
  EXPECT_EQ(find({45, 120}), (std::vector<FrameRange>{{46, 86}}));
  // Up to an Out mark inside it: no padding at the range end.
  EXPECT_EQ(find({0, 75}), (std::vector<FrameRange>{{35, 75}}));
  // A louder threshold than the tone cuts everything but the first frame.
  EXPECT_EQ(find({0, 120}, {-3, 0.6f, 0.12f}), (std::vector<FrameRange>{{1, 120}}));
  // The texts need just the ranges and the project's rate, so made-up ranges do: 2 + 3 = 5 frames
  // are 0.17 s, shown as 0.2.
  const std::vector<FrameRange> two{{1, 3}, {5, 8}};
  EXPECT_EQ(dialogs::silence_result_text(project_, two),
            "2 silent stretches · 0.2 s will be removed");
  EXPECT_EQ(dialogs::silence_status_text(project_, two), "Removed 2 silences · 0.2 s tightened");
  EXPECT_EQ(dialogs::silence_result_text(project_, {}), "No silences found with these settings.");
}

TEST_F(DialogsSilenceTest, RunsShorterThanTheMinimumStay) {
  // One window is 480 samples, 10 ms. Nine make 0.09 s, under the minimum of 0.1 s; ten meet it
  // exactly and count. As a float 0.1f lies slightly above 0.1, so comparing it with an exact 0.1
  // in double would lose the tenth.
  for (std::uint64_t windows : {9u, 10u}) {
    build(2 * 48000,
          [windows](std::uint64_t i) { return i >= 48000 && i < 48000 + 480 * windows; });
    const auto cuts = find({0, 60}, {-40, 0.1f, 0});
    if (windows == 9) {
      EXPECT_TRUE(cuts.empty());
    } else {
      // The silence is [30, 33). Even with a padding of 0 its first frame stays.
      EXPECT_EQ(cuts, (std::vector<FrameRange>{{31, 33}}));
    }
  }
}

TEST_F(DialogsSilenceTest, NothingWithoutAudibleClips) {
  build(4 * 48000, [](std::uint64_t i) { return i >= 48000 && i < 3 * 48000; });
  Project titles = Project::new_project("t", Settings{1920, 1080, 30, 1});
  titles.add_generated_clip(0, 0, 120, Generator{Title{}});
  EXPECT_TRUE(dialogs::find_silences(titles, media_, {0, 120}, {}).empty());
  EXPECT_TRUE(find({0, 0}).empty());
  // Each variant changes a copy, so project_ keeps its audible clip for the checks that follow.
  Project muted = project_;
  // Track 2 is the audio track that holds the tone clip.
  muted.tracks.edit(2).mute = true;
  EXPECT_TRUE(dialogs::find_silences(muted, media_, {0, 120}, {}).empty());
  Project disabled = project_;
  disabled.clip_mut(disabled.tracks[2].clips[0].id)->enabled = false;
  EXPECT_TRUE(dialogs::find_silences(disabled, media_, {0, 120}, {}).empty());
  // A range the clip does not reach.
  EXPECT_TRUE(find({200, 300}).empty());
}

// Audio whose container is not open (offline, or still importing) mixes to
// silence: no cut is offered over it, even beside readable audio.
TEST_F(DialogsSilenceTest, UnreadableAudioOffersNoCut) {
  build(4 * 48000, [](std::uint64_t i) { return i >= 48000 && i < 3 * 48000; });
  EXPECT_EQ(dialogs::range_audio(project_, media_, {0, 120}), dialogs::RangeAudio::Readable);
  const MediaMap none;
  EXPECT_EQ(dialogs::range_audio(project_, none, {0, 120}), dialogs::RangeAudio::Unreadable);
  EXPECT_TRUE(dialogs::find_silences(project_, none, {0, 120}, {}).empty());
  // An entry with a null reader counts the same as no entry at all.
  MediaMap null_reader{{1, nullptr}};
  EXPECT_TRUE(dialogs::find_silences(project_, null_reader, {0, 120}, {}).empty());

  // A second audible clip of media that is not open, on another track.
  Project mixed = project_;
  // A copy of the readable media under id 2, which media_ does not hold, so the id alone makes it
  // unreadable.
  Media offline = mixed.media[0];
  offline.id = 2;
  mixed.media.push_back(offline);
  Clip c;
  c.media = 2;
  c.start = 100;
  c.len = 10;
  mixed.place_clip(3, c);  // A2
  // One unreadable clip, here [100, 110), makes the whole range unreadable. The silence that ends
  // at 90 is not offered either, though it lies wholly before that clip.
  EXPECT_EQ(dialogs::range_audio(mixed, media_, {0, 120}), dialogs::RangeAudio::Unreadable);
  EXPECT_TRUE(dialogs::find_silences(mixed, media_, {0, 120}, {}).empty());
  // Outside its span the range is readable again.
  EXPECT_EQ(dialogs::range_audio(mixed, media_, {0, 90}), dialogs::RangeAudio::Readable);
  // The range stops before frame 100, so the cut is back, starting at 35 as in the plain project.
  EXPECT_EQ(dialogs::find_silences(mixed, media_, {0, 90}, {}),
            (std::vector<FrameRange>{{35, 90}}));  // no padding at the range end
}

}  // namespace
}  // namespace zinvo
