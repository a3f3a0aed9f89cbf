// The Auto Captions dialog: the rules behind its layout, choices, info line
// and preview cycle, and the dialog driven frame by frame in an 800 × 600
// window through the editor's tick (its 760 × 560 card at (20, 20)).
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <thread>

#include "../../../zinvo-media/tests/tiny_whisper_model.hpp"
#include "editor_harness.hpp"
#include "zinvo/app/captions_ui.hpp"
#include "zinvo/media/caption.hpp"
#include "zinvo/ui/input.hpp"

namespace zinvo {
namespace {

using test::EditorHarness;

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

TEST(CaptionsDialogRules, CardAndPreviewFitTheWindowAndFrame) {
  struct CardCase {
    Vec2 window, card;
  };
  for (const CardCase& c : {CardCase{{800, 590}, {760, 560}}, CardCase{{1200, 900}, {1000, 660}},
                            CardCase{{900, 650}, {852, 610}}}) {
    EXPECT_EQ(captions::card_size(c.window), c.card) << c.window.x << "x" << c.window.y;
  }
  const Rect card{20, 20, 760, 560};
  struct PreviewCase {
    Settings frame;
    Rect want;
    bool portrait;
  };
  const PreviewCase cases[] = {
      {{1920, 1080, 30, 1}, {42, 96, 329.36f, 185.265f}, false},
      {{1080, 1920, 30, 1}, {42, 96, 212.625f, 378}, true},
      {{1080, 1080, 30, 1}, {42, 96, 329.36f, 329.36f}, false},
  };
  for (const PreviewCase& c : cases) {
    const Rect r = captions::preview_rect(card, c.frame);
    EXPECT_NEAR(r.x, c.want.x, 1e-3);
    EXPECT_NEAR(r.y, c.want.y, 1e-3);
    EXPECT_NEAR(r.w, c.want.w, 1e-3);
    EXPECT_NEAR(r.h, c.want.h, 1e-3);
    EXPECT_EQ(captions::portrait(c.frame), c.portrait);
  }
}

TEST(CaptionsDialogRules, ShownChoices) {
  EXPECT_EQ(captions::words_choice(0), 0u);
  EXPECT_EQ(captions::words_choice(3), 2u);
  EXPECT_EQ(captions::words_choice(9), 5u);
  EXPECT_EQ(captions::position_choice(0.35f), 3u);  // none
  EXPECT_EQ(captions::position_choice(0.505f), 1u);
  EXPECT_EQ(captions::position_choice(0.72f), 2u);
  EXPECT_EQ(captions::chip_platform(1), 2u);  // TikTok
  EXPECT_EQ(captions::chip_platform(2), 1u);  // Shorts

  const CaptionStyle preset = CaptionStyle::presets()[2].style;
  CaptionStyle style = preset;
  style.model = 0;
  EXPECT_TRUE(captions::preset_is_current(preset, style));
  style.words = 5;
  EXPECT_FALSE(captions::preset_is_current(preset, style));
  style = preset;
  style.size = std::nanf("");
  EXPECT_FALSE(captions::preset_is_current(style, style));
}

TEST(CaptionsDialogRules, InfoLineAndSourceErrors) {
  const Settings s{1920, 1080, 30, 1};
  const std::array<bool, 3> only_fast = {true, false, false};
  EXPECT_EQ(captions::info_line(1788, s, 0, only_fast),
            "1:00 of audio · model ready · runs on this PC");  // 59.6 s
  EXPECT_EQ(captions::info_line(1782, s, 2, only_fast),
            "59 s of audio · 466 MB download, once · runs on this PC");  // 59.4 s
  EXPECT_EQ(captions::info_line(9000, s, 1, only_fast),
            "5:00 of audio · 142 MB download, once · runs on this PC");
  EXPECT_EQ(captions::source_error(0), "The timeline is empty — add a clip first.");
  EXPECT_EQ(captions::source_error(1), "Set In (I) and Out (O) marks first.");
  EXPECT_EQ(captions::source_error(2), "Select a clip to caption first.");
}

TEST(CaptionsDialogRules, PreviewCyclesThroughTheGroups) {
  struct Case {
    std::uint64_t per;
    double elapsed;
    captions::PreviewStep want;
  };
  // Nine words at 30 fps: three at once make a 3.94 s cycle whose last
  // group lasts 1.78 s; one at once shows the last word for 1.06 s.
  const Case cases[] = {
      {3, 0.0, {0, 3, 0, 0, 32}},  {3, 1.0, {0, 3, 2, 30, 32}},        {3, 1.1, {3, 3, 0, 0, 32}},
      {3, 3.5, {6, 3, 2, 40, 53}}, {3, 3.94 + 1.0, {0, 3, 2, 30, 32}}, {0, 0.4, {1, 1, 0, 1, 10}},
      {1, 3.5, {8, 1, 0, 18, 31}}, {9, 0.4, {0, 6, 1, 12, 64}},  // at most six at once
  };
  for (const Case& c : cases) {
    const captions::PreviewStep s = captions::preview_step(9, c.per, c.elapsed, 30);
    SCOPED_TRACE(::testing::Message() << c.per << " at " << c.elapsed);
    EXPECT_EQ(s.first, c.want.first);
    EXPECT_EQ(s.count, c.want.count);
    EXPECT_EQ(s.highlight, c.want.highlight);
    EXPECT_EQ(s.into, c.want.into);
    EXPECT_EQ(s.len, c.want.len);
  }
  EXPECT_EQ(captions::preview_step(0, 3, 1.0, 30).count, 0u);
}

// ---------------------------------------------------------------------------
// The dialog in the editor
// ---------------------------------------------------------------------------

// A karaoke caption of four words lighting word `lit`, as placement makes it.
Title karaoke_title(std::size_t lit) {
  CaptionStyle style = CaptionStyle::presets()[2].style;
  const std::vector<std::string> words = {"one", "two", "three", "four"};
  return build_caption_title(style, words, lit, 1920, 1080);
}

// A 1920 × 1080 project whose V1 holds a media clip [0, 300) (id 5) and
// whose V2 holds two karaoke clips of one caption, [0, 10) lighting "one"
// (id 6, entering with Pop) and [10, 30) lighting "three" (id 7).
Project talk_project() {
  Project p = Project::new_project("Talk", Settings{1920, 1080, 30, 1});
  Clip c;
  c.media = 1;
  c.len = 300;
  const std::uint32_t media = p.place_clip(0, c);
  const std::uint32_t first = p.add_generated_clip(1, 0, 10, Generator{karaoke_title(0)});
  p.clip_mut(first)->anim_in = {AnimKind::Pop, 3};
  const std::uint32_t third = p.add_generated_clip(1, 10, 20, Generator{karaoke_title(2)});
  p.clip_mut(third)->anim_in = {AnimKind::Pop, 3};
  EXPECT_EQ(media, 5u);
  EXPECT_EQ(first, 6u);
  EXPECT_EQ(third, 7u);
  return p;
}

class CaptionsDialogTest : public EditorHarness {
 protected:
  Editor editor(Project p) {
    Editor e = make();
    e.project = std::move(p);
    e.saved = e.project;
    return e;
  }
  AutoCaptionsState* state(Editor& e) {
    auto* d = e.modal.get<Modal::AutoCaptions>();
    return d ? d->state.get() : nullptr;
  }
  // One tick with this frame's input already in the Ui.
  void step(Editor& e, Vec2 window = {800, 600}) {
    ui_.time += 0.016;
    if (!renderer_) {
      renderer_.emplace(std::move(*UiRenderer::create(
          test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
    }
    auto encoder = test::shared_gpu().device.create_command_encoder();
    ui_.begin_frame(window.x, window.y, 1);
    e.update_frame(ui_, test::shared_gpu(), *renderer_, encoder);
    ui_.end_frame();
    (void)test::shared_gpu().queue.submit(encoder.finish());
    input::end_of_frame(ui_);
  }
  void click(Editor& e, float x, float y) {
    ui_.pointer = Vec2{x, y};
    ui_.held[kPrimary] = true;
    ui_.pressed[kPrimary] = true;
    step(e);
    ui_.held[kPrimary] = false;
    ui_.released[kPrimary] = true;
    step(e);
  }
  void key(Editor& e, KeyKind kind) {
    ui_.keys.push_back(KeyChord{kind});
    step(e);
  }

  Ui ui_;
};

// Places in the 800 × 600 window with a 16:9 project.
constexpr Vec2 kGenerate{674, 546}, kRestyle{497, 546}, kCancelAlone{532, 546};
constexpr Vec2 kKaraokePreset{621, 137}, kFontBox{589, 306}, kAntonRow{589, 481};

TEST_F(CaptionsDialogTest, OpensFromTheSelectionMarksAndFrame) {
  {
    Editor e = editor(Project::new_project("Empty", Settings{1920, 1080, 30, 1}));
    e.prefs.captions.model = 7;
    e.open_auto_captions(0);
    const AutoCaptionsState* s = state(e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source, 0);
    EXPECT_EQ(s->style.model, 2u);
    EXPECT_EQ(s->preview.name, "preview");
    ASSERT_EQ(s->preview.tracks.size(), 5u);
    EXPECT_EQ(s->preview_track, 4u);
    ASSERT_EQ(s->preview.tracks[0].clips.size(), 1u);
    const Clip& g = s->preview.tracks[0].clips[0];
    EXPECT_EQ(g.id, 4294967294u);
    EXPECT_EQ(g.len, 108000);
    ASSERT_TRUE(g.gen && std::holds_alternative<Gradient>(g.gen->value));
    EXPECT_EQ(std::get<Gradient>(g.gen->value).angle, 35.0f);
    EXPECT_EQ(s->preview_words.size(), 9u);
    EXPECT_EQ(s->platform, 0u);
  }
  {
    // The media clip alone selected captions that clip; the playhead past
    // the end previews the last frame.
    Editor e = editor(talk_project());
    e.selection = {5};
    e.playhead = 500;
    e.open_auto_captions(0);
    const AutoCaptionsState* s = state(e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source, 2);
    EXPECT_TRUE(s->restyle_ids.empty());
    EXPECT_EQ(s->preview_frame, 299);
    EXPECT_EQ(s->preview.tracks[1].clips.size(), 2u);
  }
  {
    // Captions selected with In before Out: In–Out, the captions left out
    // of the preview, which shows the first one's middle and words.
    Editor e = editor(talk_project());
    e.selection = {7, 5, 6};
    e.in_mark = 10;
    e.out_mark = 40;
    e.open_auto_captions(0);
    const AutoCaptionsState* s = state(e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source, 1);
    EXPECT_EQ(s->restyle_ids, (std::vector<std::uint32_t>{7, 6}));
    EXPECT_EQ(s->preview_frame, 20);
    EXPECT_EQ(s->preview_words, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_TRUE(s->preview.tracks[1].clips.empty());
    EXPECT_EQ(s->preview.tracks[0].clips.size(), 1u);
  }
  // A portrait project starts on the chip of the viewer's platform guide.
  for (auto [pref, chip] : {std::pair{0u, 1u}, {1u, 2u}, {2u, 1u}, {3u, 3u}}) {
    Editor e = editor(Project::new_project("Tall", Settings{1080, 1920, 30, 1}));
    e.prefs.platform = pref;
    e.open_auto_captions(0);
    ASSERT_NE(state(e), nullptr);
    EXPECT_EQ(state(e)->platform, chip) << pref;
  }
  {
    Editor e = editor(talk_project());
    e.jobs.captions_running = true;
    e.open_auto_captions(0);
    EXPECT_TRUE(e.modal.is_none());
  }
}

TEST_F(CaptionsDialogTest, SourceRanges) {
  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    std::uint8_t source;
    std::vector<std::uint32_t> selection;
    std::optional<std::int64_t> in, out;
    Range want;
  };
  const Case cases[] = {
      {"whole timeline", 0, {}, {}, {}, std::pair<std::int64_t, std::int64_t>{0, 300}},
      {"In = Out", 1, {}, 20, 20, std::nullopt},
      {"In only", 1, {}, 20, {}, std::nullopt},
      {"In before Out", 1, {}, 10, 40, std::pair<std::int64_t, std::int64_t>{10, 40}},
      {"titles only", 2, {6, 7}, {}, {}, std::nullopt},
      {"the first media clip", 2, {7, 5}, {}, {}, std::pair<std::int64_t, std::int64_t>{0, 300}},
  };
  Editor e = editor(talk_project());
  for (const Case& c : cases) {
    e.selection = c.selection;
    e.in_mark = c.in;
    e.out_mark = c.out;
    EXPECT_EQ(caption_source_range(e, c.source), c.want) << c.name;
  }
  Editor empty = editor(Project::new_project("Empty", Settings{1920, 1080, 30, 1}));
  EXPECT_EQ(caption_source_range(empty, 0), std::nullopt);
}

TEST_F(CaptionsDialogTest, StyleValuesFromASettingsFileDrawEveryTab) {
  // Values the settings file may hold: none of them may break the preview,
  // its tiles or the controls.
  Editor e = editor(talk_project());
  e.prefs.captions.size = 1e30f;
  e.prefs.captions.outline = std::nanf("");
  e.prefs.captions.position = std::nanf("");
  e.prefs.captions.anim_secs = -5;
  e.prefs.captions.words = std::numeric_limits<std::uint64_t>::max();
  e.prefs.captions.model = std::numeric_limits<std::uint64_t>::max();
  e.open_auto_captions(0);
  ASSERT_NE(state(e), nullptr);
  for (std::uint64_t tab = 0; tab < 3; ++tab) {
    state(e)->style_tab = tab;
    step(e);
    step(e);
    ASSERT_NE(state(e), nullptr);
  }
  ASSERT_TRUE(e.captions.canvas);
  EXPECT_EQ(state(e)->style.model, 2u);
}

TEST_F(CaptionsDialogTest, GenerateWaitsForARangeAndCancelAndEscapeClose) {
  Editor e = editor(Project::new_project("Empty", Settings{1920, 1080, 30, 1}));
  const CaptionStyle before = e.prefs.captions;
  e.open_auto_captions(0);
  step(e);
  key(e, KeyKind::Enter);
  click(e, kGenerate.x, kGenerate.y);
  ASSERT_NE(state(e), nullptr);
  EXPECT_FALSE(e.captions.run);
  EXPECT_FALSE(e.jobs.captions_running);

  click(e, kCancelAlone.x, kCancelAlone.y);
  EXPECT_TRUE(e.modal.is_none());
  e.open_auto_captions(0);
  step(e);
  key(e, KeyKind::Escape);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_EQ(e.prefs.captions, before);
}

TEST_F(CaptionsDialogTest, GenerateStartsTheRunThatEndsWithItsStatus) {
  // A model file that is there but is no model: the job starts and fails
  // at once, without a download.
  std::filesystem::create_directories(models_dir());
  std::ofstream(model_path(SpeechModel::TinyEn), std::ios::binary) << "not a model";
  Editor e = editor(talk_project());
  e.prefs.captions.model = 0;
  e.in_mark = 30;
  e.out_mark = 90;
  e.open_auto_captions(0);
  ASSERT_NE(state(e), nullptr);
  EXPECT_TRUE(state(e)->model_present[0]);
  state(e)->style.words = 2;
  const CaptionStyle chosen = state(e)->style;
  key(e, KeyKind::Enter);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_EQ(e.prefs.captions, chosen);
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Listening… captions appear as they're recognised");
  EXPECT_FALSE(e.status->error);
  // The job may have ended already; the run it started is still there
  // until its end message is taken.
  ASSERT_TRUE(e.captions.run);
  EXPECT_EQ(e.captions.run->state, CaptionRun::State::Running);
  EXPECT_EQ(e.captions.run->range_start, 30);
  EXPECT_EQ(e.captions.run->style, chosen);
  EXPECT_EQ(e.captions.stage, 0);
  EXPECT_TRUE(e.jobs.captions_running);
  for (int i = 0; i < 500 && e.captions.stage != 255; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    step(e);
  }
  EXPECT_EQ(e.captions.stage, 255);
  EXPECT_FALSE(e.captions.run);
  EXPECT_FALSE(e.jobs.captions_running);
  ASSERT_TRUE(e.status);
  EXPECT_TRUE(e.status->text.starts_with("Auto captions failed: ")) << e.status->text;

  // While a job runs, Generate keeps the style and starts nothing.
  e.open_auto_captions(0);
  e.jobs.captions_running = true;
  state(e)->style.words = 4;
  click(e, kGenerate.x, kGenerate.y);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_EQ(e.prefs.captions.words, 4u);
  EXPECT_FALSE(e.captions.run);
}

TEST_F(CaptionsDialogTest, GenerateOverASpeechModelEndsWithItsStatus) {
  // The tiny model hears nothing in the silent timeline: the job ends and
  // the run reports it, leaving no undo step.
  test::write_tiny_model(model_path(SpeechModel::TinyEn));
  Editor e = editor(talk_project());
  e.prefs.captions.model = 0;
  const Project before = e.project;
  e.open_auto_captions(0);
  step(e);
  key(e, KeyKind::Enter);
  ASSERT_TRUE(e.jobs.captions_running);
  for (int i = 0; i < 6000 && e.captions.stage != 255; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    step(e);
  }
  ASSERT_EQ(e.captions.stage, 255);
  ASSERT_TRUE(e.status);
  if (e.status->text.find("not built in") != std::string::npos) GTEST_SKIP() << e.status->text;
  EXPECT_EQ(e.status->text, "No speech detected");
  EXPECT_TRUE(e.status->error);
  EXPECT_TRUE(e.history.undo.empty());
  EXPECT_EQ(e.project, before);
  EXPECT_FALSE(e.captions.run);
}

TEST_F(CaptionsDialogTest, RestyleKeepsTheLitWordAndDropsItsEntrance) {
  Editor e = editor(talk_project());
  e.selection = {6, 7};
  e.open_auto_captions(0);
  ASSERT_NE(state(e), nullptr);
  state(e)->restyle_ids.push_back(99);  // a caption deleted meanwhile
  const Project before = e.project;
  step(e);
  click(e, kKaraokePreset.x, kKaraokePreset.y);
  ASSERT_NE(state(e), nullptr);
  EXPECT_EQ(state(e)->style.font, "Poppins");
  click(e, kRestyle.x, kRestyle.y);
  EXPECT_TRUE(e.modal.is_none());

  struct Want {
    std::uint32_t id;
    std::pair<std::size_t, std::size_t> lit;
    ClipAnim entrance;
  };
  for (const Want& w :
       {Want{6, {0, 3}, {AnimKind::Rise, 5}}, Want{7, {8, 13}, {AnimKind::None, 0}}}) {
    const Clip* c = e.project.clip(w.id);
    ASSERT_NE(c, nullptr);
    const Title& t = std::get<Title>(c->gen->value);
    EXPECT_EQ(t.font, "Poppins") << w.id;
    EXPECT_EQ(t.text, "one two three four") << w.id;
    EXPECT_EQ(t.highlight, w.lit) << w.id;
    EXPECT_EQ(c->anim_in, w.entrance) << w.id;
    EXPECT_NEAR(c->props.y, 1080 * (0.72 - 0.5), 1e-3) << w.id;
  }
  EXPECT_EQ(e.prefs.captions.font, "Poppins");
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Restyled 3 captions");
  ASSERT_EQ(e.history.undo.size(), 1u);
  e.undo();
  EXPECT_EQ(e.project, before);
}

TEST_F(CaptionsDialogTest, FontListTakesTheChoiceAndHoldsEnter) {
  Editor e = editor(talk_project());
  e.open_auto_captions(0);
  step(e);
  click(e, kFontBox.x, kFontBox.y);
  EXPECT_TRUE(ui_.popup_open);
  key(e, KeyKind::Enter);  // the list is open: no Generate
  ASSERT_NE(state(e), nullptr);
  EXPECT_FALSE(e.captions.run);
  click(e, kAntonRow.x, kAntonRow.y);
  ASSERT_NE(state(e), nullptr);
  EXPECT_EQ(state(e)->style.font, "Anton");
  EXPECT_FALSE(ui_.popup_open);
  EXPECT_NEAR(*state(e)->preview_started, ui_.time, 0.02);

  // Escape with the list open closes the dialog and the list with it.
  click(e, kFontBox.x, kFontBox.y);
  EXPECT_TRUE(ui_.popup_open);
  key(e, KeyKind::Escape);
  EXPECT_TRUE(e.modal.is_none());
  EXPECT_FALSE(ui_.popup_open);
}

TEST_F(CaptionsDialogTest, PreviewCanvasFollowsItsPixelSize) {
  Editor e = editor(Project::new_project("Empty", Settings{1920, 1080, 30, 1}));
  e.open_auto_captions(0);
  step(e);
  ASSERT_TRUE(e.captions.canvas);
  EXPECT_EQ(e.captions.canvas->width, 329u);
  EXPECT_EQ(e.captions.canvas->height, 185u);
  const std::uint32_t first = e.captions.canvas->image;
  EXPECT_TRUE(renderer_->has_image(first));
  step(e);
  EXPECT_EQ(e.captions.canvas->image, first);
  step(e, {1100, 720});
  EXPECT_NE(e.captions.canvas->image, first);
  EXPECT_FALSE(renderer_->has_image(first));
  EXPECT_EQ(e.captions.canvas->width, 440u);  // 439.76 wide in the 1000 × 660 card

  // The canvas shows the gradient of the empty timeline's preview.
  auto pixels = read_texture_rgba(test::shared_gpu().device, test::shared_gpu().queue,
                                  e.captions.canvas->canvas.texture);
  ASSERT_TRUE(pixels.has_value());
  const std::uint8_t* top_left = pixels->data() + (4 * e.captions.canvas->width + 4) * 4;
  EXPECT_NEAR(top_left[0], 43, 12);
  EXPECT_NEAR(top_left[1], 58, 12);
  EXPECT_NEAR(top_left[2], 85, 12);
}

TEST_F(CaptionsDialogTest, PlayingViewerBehindTheDialogKeepsItsOwnPicture) {
  // Both pictures come from the one compositor in the same frame; the
  // viewer's shows the red clip alone, never the dialog's caption.
  Project p = Project::new_project("Red", Settings{1920, 1080, 30, 1});
  p.add_generated_clip(0, 0, 300, Generator{Rgb{1, 0, 0}});
  Editor e = editor(std::move(p));
  e.open_auto_captions(0);
  for (int i = 0; i < 4; ++i) {
    e.playhead = 10 + i;  // a new viewer picture every frame
    step(e);
  }
  ASSERT_TRUE(e.viewer.canvas);
  ASSERT_TRUE(e.captions.canvas);
  auto pixels = read_texture_rgba(test::shared_gpu().device, test::shared_gpu().queue,
                                  e.viewer.canvas->texture);
  ASSERT_TRUE(pixels.has_value());
  std::size_t other = 0;
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    if ((*pixels)[i] < 240 || (*pixels)[i + 1] > 15 || (*pixels)[i + 2] > 15) ++other;
  }
  EXPECT_EQ(other, 0u);
}

TEST_F(CaptionsDialogTest, TileCacheEmptiesAboveItsLimitAfterTheFrame) {
  for (const std::size_t held : {160u, 161u}) {
    SCOPED_TRACE(held);
    Editor e = editor(Project::new_project("Empty", Settings{1920, 1080, 30, 1}));
    e.open_auto_captions(0);
    step(e);  // the eight presets and the font box's sample
    for (std::size_t i = e.captions.tile_textures.size(); i < held; ++i) {
      e.captions.tile_textures["old-" + std::to_string(i)] = TileTexture{};
    }
    ASSERT_EQ(e.captions.tile_textures.size(), held);
    state(e)->style.font = "Anton";  // one new tile in the next frame
    step(e);
    const bool emptied = held > captions::kTileCacheLimit;
    EXPECT_TRUE(e.captions.tile_textures.contains("font-sample-Anton-118x24"));
    EXPECT_EQ(e.captions.tile_textures.size(), emptied ? 1u : held + 1);
    // The emptied tiles were drawn in that frame; they go with the next.
    EXPECT_EQ(e.captions.retired_tiles.size(), emptied ? held : 0u);
    step(e);
    EXPECT_TRUE(e.captions.retired_tiles.empty());
  }
}

}  // namespace
}  // namespace zinvo
