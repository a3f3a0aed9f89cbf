// The inspector: slider mappings and number rules, the parameter rows with
// their keyframe toggle and easing menu, the fades, and the tabs, driven
// through the panel with scripted pointer and key input (no window).
#include "zinvo/app/inspector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/ui/input.hpp"

namespace zinvo {
namespace {

TEST(InspectorMappings, StoredAndShownValues) {
  struct Case {
    DisplayMap map;
    float in, want;
    const char* what;
  };
  const Case cases[] = {
      {db_to_gain, -60, 0, "-60 dB is silence"},
      {db_to_gain, -59.9f, 0, "the silence threshold"},
      {db_to_gain, 0, 1, "0 dB"},
      {db_to_gain, 6, 1.9953f, "+6 dB"},
      {gain_to_db, 0, -80, "silence reads -80 dB"},
      {gain_to_db, 1, 0, "unity"},
      {percent_to_fraction, 250, 2.5f, "Scale 250 %"},
      {percent_to_fraction, -100, -1, "Pan -100"},
      {fraction_to_percent, 0.35f, 35, "35 %"},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.map(c.in), c.want, 1e-4) << c.what;
}

TEST(InspectorMappings, NumbersSaturateAndRatesOfZeroCountAsOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(inspector::saturating_round(nan), 0);
  EXPECT_EQ(inspector::saturating_round(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(inspector::saturating_round(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(inspector::saturating_round(12.5), 13);
  EXPECT_EQ(inspector::saturating_round(-12.5), -13);
  struct Choice {
    float v;
    std::size_t n, want;
  };
  for (const Choice& c : {Choice{2.6f, 5, 3}, Choice{-1, 5, 0}, Choice{9, 5, 4},
                          Choice{std::nanf(""), 5, 0}, Choice{1e30f, 4, 3}, Choice{1, 0, 0}}) {
    EXPECT_EQ(inspector::choice_index(c.v, c.n), c.want) << c.v << " of " << c.n;
  }
  EXPECT_EQ(timeline_fps(Settings{1920, 1080, 0, 0}), 1);
  EXPECT_EQ(timeline_fps(Settings{1920, 1080, 30000, 1001}), 30000.0 / 1001);
  // No time, maximum or label divides by zero.
  Clip c;
  c.start = 45;
  c.len = 30;
  EXPECT_EQ(inspector::clip_times(c, Settings{1920, 1080, 0, 0}, 2),
            "45.00 s – 75.00 s  ·  30.00 s");
  EXPECT_EQ(inspector::anim_frames(nan, 25, 50), 1);
  EXPECT_EQ(inspector::transition_frames(nan, 25), 2);
}

TEST(InspectorTabs, SetsLabelsAndTimes) {
  Clip media;
  media.media = 1;
  Clip title;
  title.gen = Generator{Title{}};
  Clip colour;
  colour.gen = Generator{Rgb{1, 0, 0}};
  Clip gradient;
  gradient.gen = Generator{Gradient{}};
  using V = std::vector<std::string_view>;
  EXPECT_EQ(inspector::tab_set(media, TrackKind::Audio, false), (V{"Audio", "Speed"}));
  EXPECT_EQ(inspector::tab_set(media, TrackKind::Video, false),
            (V{"Video", "Effects", "Animation", "Speed"}));
  EXPECT_EQ(inspector::tab_set(media, TrackKind::Video, true),
            (V{"Video", "Effects", "Animation", "Speed", "Audio"}));
  EXPECT_EQ(inspector::tab_set(title, TrackKind::Video, false),
            (V{"Text", "Video", "Effects", "Animation"}));
  for (const Clip* c : {&colour, &gradient}) {
    EXPECT_EQ(inspector::tab_set(*c, TrackKind::Video, false),
              (V{"Color", "Video", "Effects", "Animation"}));
  }
  // A remembered tab the set lacks shows the first one.
  const V title_tabs = inspector::tab_set(title, TrackKind::Video, false);
  EXPECT_EQ(inspector::shown_tab(title_tabs, "Speed"), "Text");
  EXPECT_EQ(inspector::shown_tab(title_tabs, "Effects"), "Effects");
  EXPECT_EQ(inspector::tab_label("Effects", 2), "Effects 2");
  EXPECT_EQ(inspector::tab_label("Effects", 0), "Effects");

  Ui ui;
  const V five = inspector::tab_set(media, TrackKind::Video, true);
  EXPECT_EQ(inspector::tab_label_size(five, 0, ui, 400), 12);
  EXPECT_EQ(inspector::tab_label_size(five, 0, ui, 60), 9.5f);  // overflows even then
  // Somewhere between, a step of 0.5 px below 12 fits.
  float last = 12;
  for (float w = 400; w > 60; w -= 10) {
    const float size = inspector::tab_label_size(five, 0, ui, w);
    EXPECT_LE(size, last);
    EXPECT_EQ(std::fmod(size * 2, 1.0f), 0);
    last = size;
  }
  // The number widens the Effects label.
  const V one = {"Effects"};
  EXPECT_GT(inspector::tab_label_widths(one, 2, ui, 12)[0],
            inspector::tab_label_widths(one, 0, ui, 12)[0]);

  Clip timed;
  timed.start = 45;
  timed.len = 30;
  const Settings s{1920, 1080, 30, 1};
  EXPECT_EQ(inspector::clip_times(timed, s, 2), "1.50 s – 2.50 s  ·  1.00 s");
  EXPECT_EQ(inspector::clip_times(timed, s, 1), "45 – 75  ·  30");
  EXPECT_EQ(inspector::clip_times(timed, s, 0), "00:00:01:15 – 00:00:02:15  ·  00:00:01:00");
}

TEST(InspectorTabs, TextEffectAndAnimationRules) {
  EXPECT_EQ(inspector::text_area_height("", 13), 50);
  EXPECT_EQ(inspector::text_area_height("a\nb\nc\nd\ne\nf\ng\nh\ni\nj", 13), 126);
  EXPECT_EQ(inspector::text_area_height("a\nb\nc", 13), 69);
  EXPECT_EQ(inspector::kTitleFonts[inspector::font_choice("Comic Sans")], "Montserrat");
  EXPECT_EQ(inspector::kTitleFonts[inspector::font_choice("Anton")], "Anton");

  // The add-effect menu: 23 effects under 5 headings, 4 separators.
  const auto count = [](const inspector::EffectMenu& m, auto pred) {
    return std::ranges::count_if(m.items, pred);
  };
  const inspector::EffectMenu all = inspector::add_effect_menu(nullptr);
  EXPECT_EQ(all.items.size(), all.kinds.size());
  EXPECT_EQ(count(all, [](const MenuItem& i) { return i.label == "-"; }), 4);
  EXPECT_EQ(count(all, [](const MenuItem& i) { return i.label != "-" && !i.enabled; }), 5);
  EXPECT_EQ(count(all, [](const MenuItem& i) { return i.label != "-" && i.enabled; }), 23);
  EXPECT_EQ(all.items[1].label, "Brightness & Contrast");
  Clip glow;
  glow.effects.push_back(default_effect(FxKind::Glow));
  const inspector::EffectMenu with = inspector::add_effect_menu(&glow);
  for (std::size_t i = 0; i < with.items.size(); ++i) {
    const bool is_glow = with.kinds[i] == FxKind::Glow;
    EXPECT_EQ(with.items[i].label == "Glow", is_glow);
    if (is_glow) {
      EXPECT_FALSE(with.items[i].enabled);
      EXPECT_EQ(with.items[i].shortcut, "added");
    }
  }
  EXPECT_EQ(fx_row_key(12, FxKind::Glow) & 1, 1u);
  EXPECT_NE(fx_row_key(12, FxKind::Glow), fx_row_key(13, FxKind::Glow));

  EXPECT_EQ(inspector::anim_tile_items(0, true).size(), 22u);
  EXPECT_EQ(inspector::anim_tile_items(0, false).size(), 21u);
  EXPECT_EQ(inspector::anim_tile_items(1, true).size(), 21u);
  EXPECT_EQ(inspector::anim_tile_items(2, false).size(), 10u);
  EXPECT_EQ(inspector::anim_tile_items(0, true).back(), BrowserItem::anim_in(AnimKind::Typewriter));
  // 0.5 s at 25 fps is 13 frames; durations stay within 1..len.
  EXPECT_EQ(inspector::anim_frames(0.5, 25, 50), 13);
  EXPECT_EQ(inspector::anim_frames(9, 25, 50), 50);
  EXPECT_EQ(inspector::anim_frames(0.001, 25, 50), 1);
  EXPECT_EQ(inspector::transition_frames(0.04, 25), 2);
  EXPECT_EQ(inspector::transition_frames(1, 25), 25);

  std::vector<std::string> labels;
  for (float p : inspector::kSpeedPresets) labels.push_back(inspector::speed_preset_label(p));
  EXPECT_EQ(labels, (std::vector<std::string>{"0.25×", "0.5×", "1×", "1.5×", "2×", "4×"}));
}

// ---------------------------------------------------------------------------
// The panel with scripted input
// ---------------------------------------------------------------------------

// A 30 fps project: on V1 a media clip [0, 60) linked to its audio on A1,
// then a media clip [60, 120); on V2 a title [0, 60); a one-frame colour
// clip on V2 at 200. The panel lies at x 12, width 300, top 10.
constexpr float X = 12, W = 300, Y = 10;
// Content starts below the header (48) and the tab strip (42).
constexpr float kContent = Y + 90;

class InspectorPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    e.project = Project::new_project("I", Settings{1920, 1080, 30, 1});
    Media m;
    m.id = 1;
    m.name = "beach.mp4";
    m.video = VideoMeta{1920, 1080, 30, 1, 300, 8};
    m.duration = 10;
    e.project.media.push_back(m);
    Clip v;
    v.media = 1;
    v.len = 60;
    video = e.project.place_clip(0, v);
    v.start = 60;
    second = e.project.place_clip(0, v);
    Clip a = v;
    a.start = 0;
    audio = e.project.place_clip(2, a);
    e.project.clip_mut(video)->link = audio;
    e.project.clip_mut(audio)->link = video;
    Clip t;
    t.len = 60;
    t.gen = Generator{Title{}};
    title = e.project.place_clip(1, t);
    Clip c;
    c.start = 200;
    c.len = 1;
    c.gen = Generator{Rgb{1, 0, 0}};
    colour = e.project.place_clip(1, c);
  }

  void inspect(std::uint32_t id, std::string tab) {
    inspected = id;
    e.selection = {id};
    e.inspector.tab = std::move(tab);
  }

  // One frame: the tick's commit of a finished live edit, then the panel.
  float frame() {
    ui.time += 0.016;
    ui.begin_frame(900, 1400, 1);
    if (e.pending_undo && ui.active == 0 && !ui.text_edit) e.commit_pending_undo();
    float bottom = Y;
    if (const auto at = e.project.locate(inspected)) {
      const Track& track = e.project.tracks[at->first];
      bottom = e.inspector_panel(ui, X, W, Y, track.clips[at->second], track.kind);
    }
    if (after_panel) after_panel();
    ui.end_frame();
    input::end_of_frame(ui);
    return bottom;
  }
  void move(Vec2 p) {
    input::pointer_moved(ui, p.x, p.y);
    frame();
  }
  // The pointer comes to rest first, as a real one does before a press.
  void click(Vec2 p, int button = kPrimary) {
    move(p);
    input::button_down(ui, button, ms += 1000);
    frame();
    input::button_up(ui, button);
    frame();
  }
  // A double click opens a slider's text entry; the text and Enter set it.
  void enter(Vec2 p, std::string_view text) {
    click(p);
    input::button_down(ui, kPrimary, ms + 100);
    frame();
    input::button_up(ui, kPrimary);
    frame();
    input::text_typed(ui, text);
    input::key_down(ui, KeyKind::Enter, 0, 0, false);
    frame();
    frame();
  }
  const Clip& live(std::uint32_t id) { return *e.project.clip(id); }
  // The slider of the row at y, and its keyframe toggle.
  static Vec2 slider(float y) { return {X + 0.4f * W + 20, y + 12}; }
  static Vec2 toggle(float y) { return {X + W - 11, y + 12}; }

  Editor e;
  Ui ui;
  std::function<void()> after_panel;  // another panel drawn after the inspector
  std::uint64_t ms = 10000;
  std::uint32_t inspected = 0, video = 0, second = 0, audio = 0, title = 0, colour = 0;
};

// Rows of the Video tab from the content top, and of the Audio tab of a
// clip on an audio track.
constexpr float kVideoRow0 = kContent + 28;
constexpr float kFadeIn = kVideoRow0 + 5 * 26 + 42 + 28;

TEST_F(InspectorPanel, SlidersStoreThroughTheirMappingsAsOneStepEach) {
  struct Case {
    std::uint32_t clip;
    const char* tab;
    float y;
    const char* text;
    Param param;
    float want;
  };
  const Case cases[] = {
      {audio, "Audio", kContent, "-60", Param::volume(), 0},
      {audio, "Audio", kContent, "6", Param::volume(), 1.9953f},
      {audio, "Audio", kContent + 26, "-100", Param::pan(), -1},
      {video, "Video", kVideoRow0 + 2 * 26, "250", Param::scale(), 2.5f},
      {video, "Video", kVideoRow0 + 4 * 26, "40", Param::opacity(), 0.4f},
      {title, "Video", kVideoRow0, "-35", Param::x(), -35},
  };
  for (const Case& c : cases) {
    SetUp();  // the same ids again
    e.history = History{};
    inspect(c.clip, c.tab);
    frame();
    enter(slider(c.y), c.text);
    EXPECT_NEAR(live(c.clip).param_value(c.param, 0), c.want, 1e-4) << c.text;
    EXPECT_FALSE(e.pending_undo) << c.text;
    EXPECT_EQ(e.history.undo.size(), 1u) << c.text;
  }
}

TEST_F(InspectorPanel, TheLinkedAudioClipIsEditedFromTheVideoClip) {
  inspect(video, "Audio");
  frame();
  enter(slider(kContent + 24), "-6");
  EXPECT_NEAR(live(audio).props.volume, 0.5012f, 1e-4);
  EXPECT_EQ(live(video).props.volume, 1);
}

TEST_F(InspectorPanel, FadeDragIsOneLiveEditAndTypedSecondsRound) {
  inspect(video, "Video");
  frame();
  // A drag of the Fade in slider, frame by frame: one snapshot, one step.
  const Vec2 p = slider(kFadeIn);
  move(p);
  input::button_down(ui, kPrimary, ms += 1000);
  frame();
  for (int i = 1; i <= 5; ++i) move({p.x + 10.0f * i, p.y});
  EXPECT_TRUE(e.pending_undo);
  EXPECT_EQ(live(video).props.fade_in, 15);  // 0.5 s
  input::button_up(ui, kPrimary);
  frame();
  frame();
  EXPECT_FALSE(e.pending_undo);
  EXPECT_EQ(e.history.undo.size(), 1u);
  EXPECT_EQ(e.history.undo.back().clip(video)->props.fade_in, 0);
  // 1.234 s at 30 fps: 37 frames (shown as 1.23 s); the linked audio keeps its own.
  enter(p, "1.234");
  EXPECT_EQ(live(video).props.fade_in, 37);
  EXPECT_EQ(live(audio).props.fade_in, 0);
  enter(slider(kFadeIn + 26), "99");  // limited to the clip's 2 s
  EXPECT_EQ(live(video).props.fade_out, 60);
  EXPECT_EQ(e.history.undo.size(), 3u);
}

TEST_F(InspectorPanel, KeyframeToggleAddsAndRemovesTheKeyAtThePlayhead) {
  // A one-frame clip: the key is always at its start.
  inspect(colour, "Video");
  e.playhead = 500;
  frame();
  const Vec2 opacity = toggle(kVideoRow0 + 4 * 26);
  click(opacity);
  ASSERT_EQ(live(colour).anims.size(), 1u);
  EXPECT_EQ(live(colour).anims[0].keys, (std::vector<Key>{{0, 1.0f, Ease::Linear}}));
  click(opacity);
  EXPECT_TRUE(live(colour).anims.empty());
  EXPECT_EQ(e.history.undo.size(), 2u);

  // Removing the only key drops the animation; the static value was never
  // changed by keying.
  e.playhead = 10;
  Clip& v = *e.project.clip_mut(video);
  v.props.x = 7;
  v.set_key(Param::x(), 10, 300);
  inspect(video, "Video");
  frame();
  EXPECT_EQ(live(video).param_value(Param::x(), 10), 300);
  click(toggle(kVideoRow0));
  EXPECT_TRUE(live(video).anims.empty());
  EXPECT_EQ(live(video).param_value(Param::x(), 10), 7);
  // A slider move on an animated parameter keys it at the playhead.
  e.project.clip_mut(video)->set_key(Param::x(), 40, 100);
  frame();
  enter(slider(kVideoRow0), "50");
  EXPECT_EQ(live(video).anims[0].keys.size(), 2u);
  EXPECT_EQ(live(video).param_value(Param::x(), 10), 50);
  EXPECT_EQ(live(video).props.x, 7);
}

TEST_F(InspectorPanel, EasingMenuActsOnTheReferenceKey) {
  inspect(video, "Video");
  e.playhead = 5;
  frame();
  const Vec2 x_toggle = toggle(kVideoRow0);
  // Without keys a right-click opens nothing.
  click(x_toggle, kSecondary);
  EXPECT_FALSE(e.inspector.ease_menu);
  EXPECT_FALSE(ui.popup_open);
  Clip& v = *e.project.clip_mut(video);
  v.set_key(Param::x(), 20, 0);
  v.set_key(Param::x(), 40, 200);
  // Row i of the menu opened at the pointer p.
  const auto row = [&](Vec2 p, int i) {
    const float sep = i > 5 ? 9.0f : 0.0f;
    return Vec2{p.x + 60, p.y + 4 + 25.0f * static_cast<float>(std::min(i, 5)) + sep + 12};
  };
  // Before the first key nothing is checked and an ease changes nothing.
  frame();
  click(x_toggle, kSecondary);
  ASSERT_TRUE(e.inspector.ease_menu);
  EXPECT_EQ(e.inspector.ease_menu->frame, 5);
  EXPECT_EQ(inspector::reference_key(live(video), Param::x(), 5), nullptr);
  const Project before = e.project;
  click(row(x_toggle, 2));
  EXPECT_FALSE(e.inspector.ease_menu);
  EXPECT_TRUE(e.project == before);
  EXPECT_TRUE(e.history.undo.empty());
  // At frame 30 the key at 20 is the reference: Hold goes there.
  e.playhead = 30;
  frame();
  click(x_toggle, kSecondary);
  ASSERT_TRUE(e.inspector.ease_menu);
  EXPECT_EQ(inspector::reference_key(live(video), Param::x(), 30)->t, 20);
  click(row(x_toggle, 4));
  EXPECT_EQ(live(video).anims[0].keys[0].ease, Ease::Hold);
  EXPECT_EQ(live(video).anims[0].keys[1].ease, Ease::Linear);
  EXPECT_EQ(e.history.undo.size(), 1u);
  // Stop Animating keeps the value of the menu's frame, not the playhead's.
  e.project.clip_mut(video)->set_key(Param::x(), 20, 80);
  e.playhead = 25;
  frame();
  click(x_toggle, kSecondary);
  e.playhead = 40;
  frame();
  click(row(x_toggle, 6));
  EXPECT_TRUE(live(video).anims.empty());
  EXPECT_EQ(live(video).props.x, 80);  // held from the key of frame 20
  // A press outside closes the menu and forgets its target.
  e.project.clip_mut(video)->set_key(Param::x(), 0, 5);
  frame();
  click(x_toggle, kSecondary);
  ASSERT_TRUE(e.inspector.ease_menu);
  click({700, 1300});
  EXPECT_FALSE(e.inspector.ease_menu);
  // Another popup taking the slot ends the menu and is left alone by it.
  // (That popup's own panel draws it, or it would close as undrawn.)
  click(x_toggle, kSecondary);
  ASSERT_TRUE(e.inspector.ease_menu);
  ui.popup_id = 0x5eed;
  after_panel = [&] {
    if (ui.popup(0x5eed, Rect{600, 1200, 50, 50})) ui.layer = kLayerBase;
  };
  click({700, 1300});
  EXPECT_FALSE(e.inspector.ease_menu);
  EXPECT_TRUE(ui.popup_open);
}

TEST_F(InspectorPanel, ResetTransformPushesOnlyWhenSomethingChanged) {
  inspect(video, "Video");
  frame();
  const Vec2 reset{X + 60, kVideoRow0 + 5 * 26 + 14};
  click(reset);
  EXPECT_TRUE(e.history.undo.empty());
  Clip& v = *e.project.clip_mut(video);
  v.props.scale = 2;
  v.props.volume = 0.5f;
  v.set_key(Param::rotation(), 10, 45);
  v.set_key(Param::volume(), 10, 0.5f);
  click(reset);
  EXPECT_EQ(e.history.undo.size(), 1u);
  EXPECT_EQ(live(video).props.scale, 1);
  EXPECT_EQ(live(video).props.volume, 0.5f);
  ASSERT_EQ(live(video).anims.size(), 1u);
  EXPECT_EQ(live(video).anims[0].p, Param::volume());
}

TEST_F(InspectorPanel, EnabledTogglesTheClipWithItsPartner) {
  inspect(video, "Video");
  frame();
  click({X + W - 60, Y + 10});
  EXPECT_FALSE(live(video).enabled);
  EXPECT_FALSE(live(audio).enabled);
  EXPECT_EQ(e.history.undo.size(), 1u);
}

TEST_F(InspectorPanel, TabClicksAreRememberedAcrossClips) {
  inspect(video, "");
  frame();
  // Five tabs span the strip (w − 4) by their label widths; Effects is the
  // second.
  const std::vector<std::string_view> tabs = {"Video", "Effects", "Animation", "Speed", "Audio"};
  const float size = inspector::tab_label_size(tabs, 0, ui, W);
  const std::vector<float> widths = inspector::tab_label_widths(tabs, 0, ui, size);
  float sum = 0;
  for (float v : widths) sum += v;
  const float extra = (W - 4 - sum) / 5;
  click({X + 2 + widths[0] + extra + (widths[1] + extra) / 2, Y + 48 + 15});
  EXPECT_EQ(e.inspector.tab, "Effects");
  inspect(audio, e.inspector.tab);
  frame();
  EXPECT_EQ(e.inspector.tab, "Effects");
}

TEST_F(InspectorPanel, TextTabTakesTheFocusAndTypingIsOneStep) {
  inspect(title, "Text");
  e.inspector.title_focus = title;
  frame();
  EXPECT_FALSE(e.inspector.title_focus);
  ASSERT_TRUE(ui.text_edit);
  input::key_down(ui, KeyKind::End, 0, 0, false);
  frame();
  for (const char* s : {" is", " here"}) {
    input::text_typed(ui, s);
    frame();
  }
  EXPECT_EQ(std::get<Title>(live(title).gen->value).text, "Your Title is here");
  EXPECT_TRUE(e.pending_undo);
  click({700, 1300});  // outside the text area
  frame();
  EXPECT_FALSE(ui.text_edit);
  EXPECT_FALSE(e.pending_undo);
  EXPECT_EQ(e.history.undo.size(), 1u);
  // Shadow 0.35 shows 35 %; 50 stores 0.5. The rows below the two-row text
  // area: Style, Font, Size, Align, the next heading, Outline, Shadow.
  const float shadow = kContent + 50 + 14 + 26 + 26 + 26 + 36 + 26 + 26;
  enter(slider(shadow), "50");
  EXPECT_EQ(std::get<Title>(live(title).gen->value).shadow, 0.5f);
  EXPECT_EQ(e.history.undo.size(), 2u);
}

TEST_F(InspectorPanel, EffectRowsResetRemoveAndCollapsePerClip) {
  Clip& v = *e.project.clip_mut(video);
  Effect glow = default_effect(FxKind::Glow);
  glow.on = false;
  glow.p[0] = 0.9f;
  v.effects.push_back(glow);
  v.set_key(Param::effect(FxKind::Glow, 0), 10, 0.2f);
  v.set_key(Param::x(), 10, 3);
  e.project.clip_mut(second)->effects.push_back(default_effect(FxKind::Glow));
  inspect(video, "Effects");
  frame();
  const float y = kContent;
  click({X + W - 52 + 12, y + 13});  // Reset
  Effect want = default_effect(FxKind::Glow);
  want.on = false;
  ASSERT_EQ(live(video).effects.size(), 1u);
  EXPECT_EQ(live(video).effects[0], want);
  ASSERT_EQ(live(video).anims.size(), 1u);  // the X keys stay
  EXPECT_EQ(live(video).anims[0].p, Param::x());
  // Collapsing on one clip leaves the same effect open on another.
  click({X + 40, y + 13});
  EXPECT_TRUE(e.inspector.collapsed_fx.contains(fx_row_key(video, FxKind::Glow)));
  EXPECT_FALSE(e.inspector.collapsed_fx.contains(fx_row_key(second, FxKind::Glow)));
  click({X + W - 26 + 12, y + 13});  // Remove
  EXPECT_TRUE(live(video).effects.empty());
  EXPECT_EQ(e.history.undo.size(), 2u);
  // The empty card and the button: the button opens the menu.
  const float bottom = frame();
  EXPECT_EQ(bottom, kContent + 74 + 38);
  click({X + W / 2, kContent + 74 + 14});
  EXPECT_EQ(e.inspector.fx_menu_clip, video);
  EXPECT_TRUE(ui.popup_open);
  // Its second row, under the "Color" heading, adds that effect expanded.
  click({X + 60, kContent + 74 + 30 + 4 + 25 + 12});
  EXPECT_FALSE(e.inspector.fx_menu_clip);
  ASSERT_EQ(live(video).effects.size(), 1u);
  EXPECT_EQ(live(video).effects[0].kind, FxKind::BrightnessContrast);
  EXPECT_EQ(e.history.undo.size(), 3u);
  // A press outside closes the menu without a change.
  frame();
  click({X + W / 2, frame() - 38 + 14});
  EXPECT_TRUE(e.inspector.fx_menu_clip);
  click({700, 1300});
  EXPECT_FALSE(e.inspector.fx_menu_clip);
  EXPECT_EQ(e.history.undo.size(), 3u);
}

TEST_F(InspectorPanel, ChoiceParametersShowTheRoundedOption) {
  // A Filter whose look is stored as 2.6 is shown and rewritten as 3 only
  // when the user picks; drawing it changes nothing.
  Effect f = default_effect(FxKind::Filter);
  f.p[0] = 2.6f;
  e.project.clip_mut(video)->effects.push_back(f);
  inspect(video, "Effects");
  const Project before = e.project;
  frame();
  frame();
  EXPECT_TRUE(e.project == before);
  EXPECT_EQ(inspector::choice_index(f.p[0], kFilterLooks.size()), 3u);
}

TEST_F(InspectorPanel, AnimationDurationsAndTransitions) {
  e.project.settings = Settings{1920, 1080, 25, 1};
  Clip& v = *e.project.clip_mut(video);
  v.len = 50;  // 2 s
  v.anim_in = ClipAnim{AnimKind::Fade, 10};
  v.dissolve = 10;
  v.trans = {TransitionKind::Dissolve, TransitionKind::Iris};
  e.project.clip_mut(audio)->trans = v.trans;
  e.project.clip_mut(audio)->dissolve = 10;
  inspect(video, "Animation");
  frame();
  const float duration = kContent + 38 + 26;
  enter(slider(duration), "0.5");
  EXPECT_EQ(live(video).anim_in.len, 13);
  enter(slider(duration), "9");
  EXPECT_EQ(live(video).anim_in.len, 50);
  // Tiles: 21 for a video clip's entrance, 7 rows.
  const float tw = (W - 12) / 3, th = 0.6f * tw;
  const float trans = duration + 34 + (th + 22) * 7 + 8 + 2 + 26;
  // The first kind has "Apply later" only; the second "Apply earlier" only.
  click({X + W - 78 + 12, trans + 12});  // nothing there on the first row
  EXPECT_EQ(live(video).trans, (std::vector{TransitionKind::Dissolve, TransitionKind::Iris}));
  click({X + W - 52 + 12, trans + 12});
  EXPECT_EQ(live(video).trans, (std::vector{TransitionKind::Iris, TransitionKind::Dissolve}));
  EXPECT_EQ(live(audio).trans, live(video).trans);
  // Duration at its minimum 0.04 s stores 2 frames, on this clip only.
  const float dur = trans + 2 * 26 + 26;
  enter(slider(dur), "0");
  EXPECT_EQ(live(video).dissolve, 2);
  EXPECT_EQ(live(audio).dissolve, 10);
  click({X + W - 32, dur + 12});  // Remove hides the section
  EXPECT_EQ(live(video).dissolve, 0);
  EXPECT_EQ(frame(), trans - 2 - 26);
  // The slot's Remove empties it; a tile installs its animation.
  click({X + W - 32, duration + 12});
  EXPECT_EQ(live(video).anim_in, ClipAnim{});
  const float tiles = kContent + 38 + 34;
  click({X + tw + 6 + tw / 2, tiles + th / 2});
  EXPECT_EQ(live(video).anim_in.kind, AnimKind::SlideLeft);
  EXPECT_GT(live(video).anim_in.len, 0);
}

TEST_F(InspectorPanel, SpeedTabPresetsApplyAndRipple) {
  const float y = kContent;
  const float b = (W - 10) / 3;
  const auto preset = [&](int i) {
    return Vec2{X + static_cast<float>(i % 3) * (b + 5) + b / 2, y + 58 + (i / 3) * 32.0f + 14};
  };
  const Vec2 apply{X + 40, y + 194 + 15}, reset{X + W / 2 + 40, y + 194 + 15};
  const Vec2 ripple{X + 40, y + 160 + 12};
  // 150 %: Apply stays disabled until another value is chosen.
  e.project.clip_mut(second)->speed = 1.5;
  inspect(second, "Speed");
  frame();
  click(apply);
  EXPECT_TRUE(e.history.undo.empty());
  EXPECT_EQ(e.inspector.speed_edit->percent, 150);
  // Custom 33 applied: speed 0.33 and the status.
  enter({X + 0.4f * W + 40, y + 130 + 12}, "33");
  click(apply);
  EXPECT_NEAR(live(second).speed, 0.33, 1e-6);
  EXPECT_EQ(e.status->text, "Speed 33%");
  // Reset to 100 %.
  click(reset);
  EXPECT_EQ(live(second).speed, 1);

  // Half speed with ripple pushes the next clip; without it overwrites.
  SetUp();
  inspect(video, "Speed");
  frame();
  click(preset(1));
  EXPECT_EQ(e.inspector.speed_edit->percent, 50);
  click(apply);
  EXPECT_EQ(live(video).len, 120);
  EXPECT_EQ(live(second).start, 120);
  SetUp();
  e.inspector.speed_edit.reset();
  inspect(video, "Speed");
  frame();
  click(preset(1));
  click(ripple);
  EXPECT_FALSE(e.inspector.speed_edit->ripple);
  click(apply);
  EXPECT_EQ(live(video).len, 120);
  EXPECT_EQ(e.project.clip(second), nullptr);  // its whole span was overwritten

  // A freeze frame: pending 1 %, Apply enabled, and its length kept.
  SetUp();
  e.inspector.speed_edit.reset();
  e.project.clip_mut(second)->speed = 0;
  inspect(second, "Speed");
  frame();
  EXPECT_EQ(e.inspector.speed_edit->percent, 1);
  click(apply);
  EXPECT_NEAR(live(second).speed, 0.01, 1e-9);
  EXPECT_EQ(live(second).len, 60);
  // A choice made on one clip is not kept for another.
  click(preset(3));
  inspect(video, "Speed");
  frame();
  EXPECT_EQ(e.inspector.speed_edit->clip, video);
  EXPECT_EQ(e.inspector.speed_edit->percent, 100);
}

}  // namespace
}  // namespace zinvo
