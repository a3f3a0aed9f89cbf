// Caption titles built from words and styles, and the placement of a caption
// job's words on the timeline, fed through the job channel.
#include "zinvo/app/captions_ui.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/engine/titles.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using Words = std::vector<std::string>;

// Dividing by 255 maps 0 to 0.0 and 255 to exactly 1.0. The preset test compares colours with ==,
// without tolerance, so a preset must come to the same float values as this division.
Rgb rgb8(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

// Order counts as well as content: row i is held against preset i, and other tests pick presets by
// index, such as presets()[2] for Karaoke.
TEST(CaptionStyle, PresetsMatchTheirTable) {
  struct Row {
    const char* label;
    const char* font;
    std::uint64_t words;
    float size;
    Rgb color, highlight;
    float outline, shadow, bg;
    Rgb bg_color;
    AnimKind anim;
    float anim_secs;
    bool uppercase, karaoke;
  };
  const Rgb white = rgb8(255, 255, 255), gold = rgb8(255, 212, 71), black = rgb8(0, 0, 0);
  const std::vector<Row> rows = {
      {"Bold Pop", "Montserrat", 3, 5.4f, white, gold, 10, 0.45f, 0, black, AnimKind::Pop, 0.12f,
       true, true},
      {"Clean", "Inter", 5, 4.4f, white, gold, 0, 0.65f, 0, black, AnimKind::Fade, 0.15f, false,
       false},
      {"Karaoke", "Poppins", 4, 5.2f, white, rgb8(92, 255, 138), 9, 0.45f, 0, black, AnimKind::Rise,
       0.18f, false, true},
      {"Boxed", "Inter", 6, 4.0f, white, gold, 0, 0, 0.78f, black, AnimKind::Fade, 0.12f, false,
       false},
      {"Impact", "Anton", 1, 7.6f, rgb8(255, 225, 77), gold, 9, 0.45f, 0, black, AnimKind::Pop,
       0.1f, true, false},
      {"Headline", "Bebas Neue", 2, 7.0f, white, rgb8(79, 227, 255), 0, 0.75f, 0, black,
       AnimKind::Drop, 0.15f, true, true},
      {"Marker", "Permanent Marker", 2, 5.4f, white, rgb8(255, 122, 182), 8, 0.45f, 0, black,
       AnimKind::Swing, 0.2f, false, true},
      {"Typewriter", "IBM Plex Mono", 6, 3.8f, rgb8(234, 234, 234), gold, 0, 0, 0.85f,
       rgb8(17, 17, 20), AnimKind::Typewriter, 0.45f, false, false},
  };
  const auto presets = CaptionStyle::presets();
  // An assertion rather than an expectation, because the loop indexes the presets by row and would
  // read past their end if there were fewer.
  ASSERT_EQ(presets.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const CaptionStyle& s = presets[i].style;
    SCOPED_TRACE(r.label);
    EXPECT_EQ(presets[i].label, r.label);
    // Fields not set below keep their defaults, so a style field missing from the table must have
    // its default value in each preset for the comparison to hold.
    CaptionStyle want;
    want.font = r.font;
    want.size = r.size;
    want.color = r.color;
    want.uppercase = r.uppercase;
    want.karaoke = r.karaoke;
    want.highlight = r.highlight;
    want.outline = r.outline;
    want.outline_color = black;
    want.shadow = r.shadow;
    want.bg = r.bg;
    want.bg_color = r.bg_color;
    want.position = 0.72f;
    want.anim = r.anim;
    want.anim_secs = r.anim_secs;
    want.words = r.words;
    want.model = 1;
    EXPECT_TRUE(s == want);
    // A NaN anywhere makes a style unequal to itself.
    CaptionStyle nan = s;
    // A comparison of raw bytes would find the two styles equal. NaN differs from itself only when
    // compared as a float, so this checks that == reaches the last channel of a colour as a
    // number.
    nan.bg_color[2] = std::nanf("");
    EXPECT_FALSE(nan == nan);
  }
}

TEST(CaptionText, UppercaseKeepsTheByteLength) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"straße", "STRAßE"},  // the sharp s has a two-letter upper case
      {"ǆemal", "ǄEMAL"},    // one-character mapping, same length
      {"ıſ", "ıſ"},          // upper cases of one byte stay as they are
      {"ﬁx é", "ﬁX É"},      // the ligature has no one-character mapping
      {"a\xff"
       "b",
       "A\xff"
       "B"},  // an invalid byte is copied
  };
  for (const auto& [in, want] : cases) {
    const std::string got = uppercase_keep_len(in);
    EXPECT_EQ(got, want) << in;
    EXPECT_EQ(got.size(), in.size()) << in;
  }
}

// The text counts as unedited when it differs from raw only in letter case and white space, so
// "HELLO\nWORLD" gives back "hello world" and a new style can choose its own case and line breaks.
// Any other wording is the user's and wins over raw, as does typed text when raw is empty.
TEST(CaptionText, RestyleTakesTheRecognisedWordsUnlessEdited) {
  struct Case {
    const char* raw;
    const char* text;
    const char* want;
  };
  // The third case has a doubled space and a trailing U+2003, the em space, so white space here
  // means more than the ASCII characters.
  for (const Case& c : {Case{"hello world", "HELLO\nWORLD", "hello world"},
                        Case{"hello world", "Hello there", "Hello there"},
                        Case{"hello world", "HELLO  WORLD\u2003", "hello world"},
                        Case{"hello world", "HELLO WORLD AGAIN", "HELLO WORLD AGAIN"},
                        Case{"", "Typed title", "Typed title"}}) {
    Title t;
    t.raw = c.raw;
    t.text = c.text;
    EXPECT_EQ(restyle_source_text(t), c.want) << c.text;
  }
}

TEST(CaptionTitle, SizeColoursAndHighlight) {
  const CaptionStyle bold = CaptionStyle::defaults();  // uppercase karaoke, outline 10
  const Words words = {"one", "two", "three"};
  Title t = build_caption_title(bold, words, 1, 1920, 1080);
  // The style's size is a percentage of the frame height: 5.4% of 1080 is 58.32.
  EXPECT_NEAR(t.size, 58.32f, 1e-3);
  // The outline is in turn a percentage of the text size: 10% of 58.32 is 5.832.
  EXPECT_NEAR(t.outline, 5.832f, 1e-3);
  EXPECT_EQ(t.text, "ONE TWO THREE");
  EXPECT_EQ(t.raw, "one two three");
  // The range is half open and counts bytes: "ONE " fills bytes 0 to 3, so "TWO" runs from 4 up
  // to, but not including, 7.
  EXPECT_EQ(t.highlight, (std::pair<std::size_t, std::size_t>{4, 7}));
  EXPECT_EQ(t.highlight_color, bold.highlight);
  EXPECT_EQ(t.font, "Montserrat");
  EXPECT_EQ(t.align, 1);
  EXPECT_EQ(t.line_height, 1.08f);
  EXPECT_EQ(t.shadow, bold.shadow);
  // Index 3 is one past the last of three words. It leaves the title unlit, just as passing no
  // index does.
  EXPECT_FALSE(build_caption_title(bold, words, 3, 1920, 1080).highlight);
  EXPECT_FALSE(build_caption_title(bold, words, std::nullopt, 1920, 1080).highlight);

  CaptionStyle plain = bold;
  plain.karaoke = false;
  plain.uppercase = false;
  plain.size = 1.5f;
  t = build_caption_title(plain, Words{"straße", "zwei"}, 0, 1000, 100);
  // 1.5% of a height of 100 would be 1.5, so the lower limit of 8 applies.
  EXPECT_EQ(t.size, 8.0f);
  EXPECT_EQ(t.text, "straße zwei");
  // Word 0 was asked for, but a style without karaoke lights nothing.
  EXPECT_FALSE(t.highlight);

  plain.uppercase = true;
  plain.karaoke = true;
  t = build_caption_title(plain, Words{"straße", "zwei"}, 1, 1000, 100);
  EXPECT_EQ(t.text, "STRAßE ZWEI");
  // Counting characters instead would give {7, 11}, as ß is one character of two bytes.
  EXPECT_EQ(t.highlight, (std::pair<std::size_t, std::size_t>{8, 12}));  // bytes of "straße" + 1
}

// One less than the number of lines, so 0 means a single unbroken line.
std::size_t line_feeds(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(CaptionTitle, LinesBreakToFitTheFrame) {
  CaptionStyle s = CaptionStyle::defaults();
  s.uppercase = false;
  const Words words = {"words", "in", "one", "caption"};
  // The same height (so the same text size) on a portrait and a square frame.
  Title one_line = build_caption_title(s, words, std::nullopt, 4000, 1920);
  // The width measured next must be that of the whole caption on one line. A broken title would be
  // narrower and make the limits below meaningless.
  ASSERT_EQ(line_feeds(one_line.text), 0u);
  const float width = rasterise_title(one_line, 0.2f).size[0];
  // 777.6 is 72% of the portrait frame's 1080 and 1651.2 is 86% of the square frame's 1920. The
  // unbroken line has to fall between them for the two frames to give different results, so a
  // change in the font's measurements fails here rather than in the break checks.
  ASSERT_GT(width, 777.6f);
  ASSERT_LE(width, 1651.2f);
  EXPECT_EQ(line_feeds(build_caption_title(s, words, std::nullopt, 1920, 1920).text), 0u);
  const Title portrait = build_caption_title(s, words, std::nullopt, 1080, 1920);
  EXPECT_GE(line_feeds(portrait.text), 1u);
  // Line breaks go into the shown text alone; raw keeps the words joined by single spaces, ready
  // for a later restyle.
  EXPECT_EQ(portrait.raw, "words in one caption");

  // Never more than one line per word, nor more than three lines.
  struct Case {
    Words words;
    // Counted in line feeds: six words reach the limit of three lines, which is 2.
    std::size_t most;
  };
  for (const Case& c : {Case{{"Extraordinarily"}, 0}, Case{{"Extraordinarily", "long"}, 1},
                        Case{Words(6, "Extraordinarily"), 2}}) {
    // At about 58 pixels of text size a frame 200 wide is too narrow for even one of these words,
    // so breaking stops at its limit and not because the lines fit.
    const Title t = build_caption_title(s, c.words, std::nullopt, 200, 1080);
    EXPECT_EQ(line_feeds(t.text), c.most) << t.text;
  }
  // Lines of near equal length in characters.
  EXPECT_EQ(build_caption_title(s, Words{"aaaa", "bb", "cc", "dd"}, std::nullopt, 200, 1080).text,
            "aaaa\nbb cc\ndd");
}

TEST(CaptionTitle, ValuesFromASettingsFileStayDrawable) {
  CaptionStyle s = CaptionStyle::defaults();
  s.size = std::nanf("");
  s.outline = std::nanf("");
  Title t = build_caption_title(s, Words{"a", "b"}, 0, 1920, 1080);
  // Comparisons with NaN are false, so a limit written the wrong way round would let it through;
  // it has to end at the minimum of 8.
  EXPECT_EQ(t.size, 8.0f);
  EXPECT_TRUE(std::isfinite(t.outline));
  s.size = 1e30f;
  // The outline is a normal number again, so this half tests the huge size alone.
  s.outline = 10;
  t = build_caption_title(s, Words{"huge", "text"}, 0, 1920, 1080);
  EXPECT_TRUE(std::isfinite(t.size));
  EXPECT_TRUE(std::isfinite(t.outline));
}

// ---------------------------------------------------------------------------

// A windowless editor with a fresh home; a run is started as Generate
// starts it and fed through the job channel.
class CaptionPlacement : public ::testing::Test {
 protected:
  // The variables must be set before make() creates an editor. A fresh folder for each test keeps
  // settings and autosaves of the real home, or of an earlier test, out of the result, and SDL's
  // dummy driver needs no sound device.
  void SetUp() override {
    dir_ = zinvo::testing::make_temp_dir("captions");
    setenv("HOME", dir_.c_str(), 1);
    setenv("ZINVO_SETTINGS", (dir_ / "settings.json").c_str(), 1);
    setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "autosave").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

  // At 30 fps a frame number is seconds times 30, which the expected values below rely on. A new
  // project has four tracks, so the first track added for captions has index 4.
  Editor make() {
    std::vector<std::string> args = {"--shot", (dir_ / "x.png").string()};
    Editor e = Editor::create(test::shared_gpu(), args);
    e.project = Project::new_project("Captions", Settings{1920, 1080, 30, 1});
    return e;
  }

  // Call this before say() and done(), which feed the run it sets up. Word times are seconds from
  // range_start, which is a frame on the timeline.
  static void start(Editor& e, CaptionStyle style, std::int64_t range_start = 0) {
    e.captions.run = CaptionRun{};
    e.captions.run->state = CaptionRun::State::Running;
    e.captions.run->style = std::move(style);
    e.captions.run->range_start = range_start;
    e.jobs.begin_captions();
  }

  // Sending and draining in one step means the word has been handled when this returns, so a test
  // can look at the project between two words.
  static void say(Editor& e, std::string text, double start, double end) {
    (void)e.jobs.tx.send(JobEvent{JobEvent::CaptionSegment{std::move(text), start, end, 0}});
    e.drain_jobs(1.0);
  }

  static void done(Editor& e, bool stopped = false) {
    // The flag has to be stored before the end message is drained, since the run's closing status
    // depends on it: "Stopped — kept …" when set, "Added …" otherwise.
    e.jobs.caption_cancel->store(stopped);
    (void)e.jobs.tx.send(JobEvent{JobEvent::CaptionDone{}});
    e.drain_jobs(2.0);
  }

  // The caption clips on track `track`, in order.
  static std::vector<Clip> captions(const Editor& e, std::size_t track = 4) {
    // The caption track appears only with the first placed caption; until then there is nothing at
    // this index.
    if (track >= e.project.tracks.size()) return {};
    const auto& clips = e.project.tracks[track].clips;
    // A copy, so the result stays valid when later words or edits change the track.
    return std::vector<Clip>(clips.begin(), clips.end());
  }

  // Works only on a clip generated from a title; std::get throws for another kind. The reference
  // points into the clip, which must outlive it.
  static const Title& title(const Clip& c) { return std::get<Title>(c.gen->value); }

  // Upper case is off so titles can be compared with the spoken words, and karaoke is off by
  // default so that each group makes one clip.
  static CaptionStyle style(std::uint64_t words, bool karaoke = false) {
    CaptionStyle s = CaptionStyle::defaults();
    s.words = words;
    s.karaoke = karaoke;
    s.uppercase = false;
    return s;
  }

  std::filesystem::path dir_;
};

TEST_F(CaptionPlacement, GroupsBecomeClipsOnANewTrack) {
  struct Case {
    const char* name;
    std::uint64_t words;
    bool karaoke;
    std::vector<std::tuple<std::string, double, double>> segments;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> clips;  // text, start, len
  };
  // A caption is held on screen until the next one when the gap is short: "why?" ends at frame 9
  // but lasts to 12, where "so." starts. Across the 0.4 s pause it is not: "one two" ends at 21
  // and "three" starts at 33. Words sharing a frame still get one frame each, so x, y and z move
  // on to 30, 31 and 32.
  const std::vector<Case> cases = {
      {"words 0 behaves as 1",
       0,
       false,
       {{"a", 0.0, 0.1}, {"b", 0.1, 0.2}},
       {{"a", 0, 3}, {"b", 3, 3}}},
      {"three words in one frame",
       3,
       true,
       {{"x", 1.0, 1.01}, {"y", 1.01, 1.02}, {"z", 1.02, 1.03}},
       {{"x y z", 30, 1}, {"x y z", 31, 1}, {"x y z", 32, 1}}},
      {"a question closes its group; a lone full stop joins its word",
       5,
       false,
       {{"why?", 0.0, 0.3}, {"so", 0.4, 0.5}, {" .", 0.5, 0.6}},
       {{"why?", 0, 12}, {"so.", 12, 6}}},
      {"a pause of 0.4 s closes the group, 0.3 s does not",
       5,
       false,
       {{"one", 0.0, 0.2}, {"two", 0.5, 0.7}, {"three", 1.1, 1.3}},
       {{"one two", 0, 21}, {"three", 33, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor e = make();
    start(e, style(c.words, c.karaoke));
    for (const auto& [text, s, t] : c.segments) say(e, text, s, t);
    // A group stays open until its word count, a sentence end or a pause closes it; the end of the
    // run places the one still open.
    done(e);
    const std::vector<Clip> got = captions(e);
    ASSERT_EQ(got.size(), c.clips.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(title(got[i]).raw, std::get<0>(c.clips[i]));
      EXPECT_EQ(got[i].start, std::get<1>(c.clips[i]));
      EXPECT_EQ(got[i].len, std::get<2>(c.clips[i]));
    }
  }
}

// A word timed past the captioned range (a recogniser's padded window)
// ends its caption at the range's end instead of stretching the timeline.
TEST_F(CaptionPlacement, CaptionsEndWithTheCaptionedRange) {
  Editor e = make();
  start(e, style(5), 10);
  e.captions.run->range_end = 70;  // two seconds at 30 fps
  say(e, "hello", 0.5, 0.9);
  say(e, "there", 1.0, 30.0);
  done(e);
  const std::vector<Clip> got = captions(e);
  ASSERT_EQ(got.size(), 1u);
  // 0.5 s is 15 frames, counted from the range's start at 10.
  EXPECT_EQ(got[0].start, 25);
  // "there" would end at 30 s, frame 910, without the limit.
  EXPECT_EQ(got[0].end(), 70);
  EXPECT_EQ(e.project.end_frame(), 70);
}

TEST_F(CaptionPlacement, ClipsTakeTheStylesPlaceAndEntrance) {
  Editor e = make();
  CaptionStyle s = style(2);
  s.anim = AnimKind::Fade;
  s.anim_secs = 0.2f;  // 6 frames
  start(e, s, 100);
  say(e, "first", 0.0, 0.3);
  say(e, "group", 0.3, 0.6);  // closed by count: 100 .. 118
  say(e, "next", 0.8, 1.0);   // 0.2 s later: the first caption stretches to frame 124
  say(e, "one", 1.0, 1.1);
  // The run has not been ended: both groups were closed by their second word, so their clips are
  // already on the timeline.
  const std::vector<Clip> got = captions(e);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].start, 100);
  EXPECT_EQ(got[0].len, 24);
  EXPECT_EQ(got[1].start, 124);
  for (const Clip& c : got) {
    EXPECT_EQ(c.props.x, 0.0f);
    // Positions run from 0 at the top of the frame, while props.y is measured from its centre:
    // 0.72 - 0.5 = 0.22 of 1080, or 237.6.
    EXPECT_NEAR(c.props.y, 1080 * 0.22f, 1e-3);
    EXPECT_EQ(c.anim_in, (ClipAnim{AnimKind::Fade, 6}));
  }
  EXPECT_EQ(e.captions.run->track, 4u);
  EXPECT_TRUE(e.history.undo.empty());  // the undo step comes at the end
}

TEST_F(CaptionPlacement, KaraokeIsOneCaptionOfOneClipPerWord) {
  Editor e = make();
  CaptionStyle s = style(4, true);
  s.anim_secs = 0.12f;  // Pop, 3 frames
  start(e, s);
  const Words words = {"we", "sing", "it", "loud"};
  // Word i starts at frame 6i and is spoken for 4.5 frames. Each clip but the last runs on to the
  // next word, so the highlight moves without a gap.
  for (int i = 0; i < 4; ++i) say(e, words[i], 0.2 * i, 0.2 * i + 0.15);
  done(e);
  const std::vector<Clip> got = captions(e);
  ASSERT_EQ(got.size(), 4u);
  const std::vector<std::pair<std::size_t, std::size_t>> marks = {
      {0, 2}, {3, 7}, {8, 10}, {11, 15}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(title(got[k]).text, "we sing it loud");
    EXPECT_EQ(title(got[k]).highlight, marks[k]);
    EXPECT_EQ(got[k].start, static_cast<std::int64_t>(6 * k));
    // An entrance on a later clip would replay the animation at each word of a caption that is
    // already showing.
    EXPECT_EQ(got[k].anim_in, k == 0 ? (ClipAnim{AnimKind::Pop, 3}) : ClipAnim{});
  }
  EXPECT_EQ(got[3].len, 4);  // to the end of "loud", frame 22
  ASSERT_TRUE(e.status);
  // Four clips count as one caption, because the status counts groups of words.
  EXPECT_EQ(e.status->text, "Added 1 caption");
}

TEST_F(CaptionPlacement, TheRunEndsWithOneUndoStepAndItsCount) {
  // Nothing recognised: an error and no undo step.
  Editor quiet = make();
  start(quiet, style(3));
  // Punctuation with no earlier word to join makes no caption.
  say(quiet, " ,", 0.0, 0.1);
  done(quiet);
  ASSERT_TRUE(quiet.status);
  EXPECT_EQ(quiet.status->text, "No speech detected");
  EXPECT_TRUE(quiet.status->error);
  EXPECT_TRUE(quiet.history.undo.empty());
  EXPECT_FALSE(quiet.captions.run);

  // Stopped after three captions: one undo step removes them all.
  Editor e = make();
  const Project before = e.project;
  const std::uint64_t edits = e.edit_counter;
  start(e, style(1));
  for (int i = 0; i < 3; ++i) say(e, "word", i * 1.0, i * 1.0 + 0.5);
  // With one word to a group each word is placed at once, and each placement counts as one edit
  // even though no undo step exists yet.
  EXPECT_EQ(e.edit_counter, edits + 3);
  done(e, true);
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Stopped — kept 3 captions");
  EXPECT_FALSE(e.status->error);
  ASSERT_EQ(e.history.undo.size(), 1u);
  // The step holds the project from before the first caption, so a single undo also removes the
  // track made for them.
  EXPECT_TRUE(e.history.undo.back() == before);
  std::vector<std::uint32_t> ids;
  for (const Clip& c : captions(e)) ids.push_back(c.id);
  EXPECT_EQ(e.selection, ids);

  // A failure keeps and counts what was placed; a deleted caption is not counted.
  Editor f = make();
  start(f, style(1));
  say(f, "kept", 0.0, 0.5);
  say(f, "gone", 1.0, 1.5);
  const std::uint32_t gone = captions(f).back().id;
  // Deleted straight from the project while the run goes on, as a user might do between two words.
  f.project.delete_clips(std::vector<std::uint32_t>{gone}, false);
  (void)f.jobs.tx.send(JobEvent{JobEvent::CaptionFailed{"model missing"}});
  f.drain_jobs(3.0);
  ASSERT_TRUE(f.status);
  EXPECT_EQ(f.status->text,
            "Auto captions failed: model missing (1 caption added before the error)");
  EXPECT_EQ(f.selection.size(), 2u);
}

TEST_F(CaptionPlacement, ALostCaptionTrackGetsANewOne) {
  struct Case {
    const char* name;
    // The project then has a track at index 4 again, so checking that the index exists is not
    // enough; its kind must be checked too.
    bool add_audio;  // the kept position then names an audio track
    std::size_t track;
  };
  for (const Case& c : {Case{"position past the end", false, 4}, Case{"audio track", true, 5}}) {
    SCOPED_TRACE(c.name);
    Editor e = make();
    const Project before = e.project;
    start(e, style(1));
    say(e, "first", 0.0, 0.5);
    // The run still remembers index 4 from "first", but the restored project has only tracks 0 to
    // 3.
    e.project = before;  // an undo during the run takes the caption track away
    if (c.add_audio) e.project.add_track(TrackKind::Audio);
    say(e, "second", 1.0, 1.5);
    // Stops here on a mismatch, since the next line indexes the tracks with this position.
    ASSERT_EQ(e.captions.run->track, c.track);
    EXPECT_EQ(e.project.tracks[c.track].kind, TrackKind::Video);
    const std::vector<Clip> got = captions(e, c.track);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(title(got[0]).raw, "second");
    if (c.add_audio) {
      EXPECT_TRUE(e.project.tracks[4].clips.empty());
    }
  }
}

TEST_F(CaptionPlacement, StyleValuesFromASettingsFileDoNotBreakPlacement) {
  struct Case {
    float position, anim_secs, size;
    std::uint64_t words;
  };
  for (const Case& c :
       {Case{std::nanf(""), std::nanf(""), std::nanf(""), 1}, Case{1e30f, -5.0f, 1e30f, 1},
        Case{0.5f, 1e30f, -3.0f, std::numeric_limits<std::uint64_t>::max()}}) {
    Editor e = make();
    CaptionStyle s = style(c.words);
    s.position = c.position;
    s.anim_secs = c.anim_secs;
    s.size = c.size;
    start(e, s);
    say(e, "still", 0.0, 0.5);
    say(e, "works.", 0.5, 1.0);
    done(e);
    const std::vector<Clip> got = captions(e);
    // Without this the checks in the loop would pass on an empty track.
    ASSERT_FALSE(got.empty());
    for (const Clip& clip : got) {
      EXPECT_TRUE(std::isfinite(clip.props.y));
      // The entrance is kept between one frame and the clip's length, whatever the style says: -5
      // s and NaN come up to at least 1, and 1e30 s down to the clip. The limit has to come before
      // the conversion to a frame count, as converting a float outside an integer's range is
      // undefined in C++.
      EXPECT_GE(clip.anim_in.len, 1);
      EXPECT_LE(clip.anim_in.len, clip.len);
    }
  }
}

}  // namespace
}  // namespace zinvo
