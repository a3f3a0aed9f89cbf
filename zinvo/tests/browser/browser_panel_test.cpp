// The browser panel: its geometry and listings, and the panel itself fed
// scripted pointer and key input frame by frame.
#include "zinvo/app/browser_panel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "app_fixture.hpp"
#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// Reduces a section to its tile names in listing order, so that a comparison checks both which
// tiles are there and their order.
std::vector<std::string> labels(const browser::ItemSection& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tiles) out.push_back(t.label);
  return out;
}

TEST(BrowserLayout, ChipsWrapAndATooWideChipMovesDown) {
  using V = std::vector<Rect>;
  // The gap is 6 px both ways: the second chip starts at 10 + 40 + 6 = 56, and rows are 24 + 6 =
  // 30 px apart. The third would start at 112 and end at 172, past the limit, so it drops to the
  // next row at the left edge.
  EXPECT_EQ(browser::chip_rects(std::vector<float>{40, 50, 60}, 10, 100, 130),
            (V{{10, 100, 40, 24}, {56, 100, 50, 24}, {10, 130, 60, 24}}));
  // Wider than the whole row: even as the first chip of its row it starts a
  // new one, and so does the chip after it.
  EXPECT_EQ(browser::chip_rects(std::vector<float>{200, 30}, 10, 100, 130),
            (V{{10, 130, 200, 24}, {10, 160, 30, 24}}));
}

// Traces tile size from panel width: 10 px go on each side, then 8 px more, then 8 px between
// columns, and the rest is shared out. On Effects, 344 gives 324, then 316, and (316 − 8) / 2 =
// 154.
TEST(BrowserLayout, GridColumnsAndTileSizes) {
  struct Case {
    std::size_t tab;
    float w;
    std::size_t n;
    float t, p;
  };
  // The last two cases are panels too narrow for the usual columns. At 50 px one column of 30 − 8
  // = 22 is left; at 0 px the inner width stops at 0, not −20, so the tile comes out as −8.
  // Callers must therefore cope with a negative tile size.
  for (const Case& c : {Case{browser::kEffectsTab, 344, 2, 154, 154 * 9.0f / 16},
                        Case{browser::kTitlesTab, 344, 3, (324 - 8 - 16) / 3.0f, 0.52f * 100},
                        Case{browser::kAnimationTab, 344, 3, 100, 62},
                        Case{browser::kFiltersTab, 50, 1, 22, 22 * 9.0f / 16},
                        Case{browser::kFiltersTab, 0, 1, -8, -8 * 9.0f / 16}}) {
    // The grid starts 10 px in from the panel and 4 px below the given top, less the scroll
    // offset: x0 is 3 + 10 = 13 and y0 is 100 + 4 − 30 = 74. Scrolling thus moves the whole grid
    // up.
    const browser::Grid g = browser::item_grid(c.tab, 3, 100, c.w, 30);
    EXPECT_EQ(g.n, c.n) << c.tab << " " << c.w;
    EXPECT_FLOAT_EQ(g.t, c.t) << c.tab << " " << c.w;
    EXPECT_FLOAT_EQ(g.p, c.p) << c.tab << " " << c.w;
    EXPECT_EQ(g.x0, 13);
    EXPECT_EQ(g.y0, 74);
    EXPECT_FLOAT_EQ(g.pitch_y, c.p + 26);
  }
  // Media tiles have 8 px margins and an 8 px gap, so t is (350 − 24) / 2 = 163. The height
  // includes 36 px below the 16:9 picture, so here the pitch is just the tile plus its gap.
  const browser::Grid m = browser::media_grid(0, 100, 350, 0);
  EXPECT_EQ(m.n, 2u);
  EXPECT_FLOAT_EQ(m.t, 163);
  EXPECT_FLOAT_EQ(m.p, 163 * 9.0f / 16 + 36);
  // Cells count row by row: cell 3 of two columns is the second column of the second row, at x 8 +
  // 163 + 8 = 179.
  EXPECT_EQ(m.cell(3), (Rect{179, 108 + m.p + 8, 163, m.p}));
}

// The scroll state holds the shown offset, the target it moves towards and the content height, in
// that order. Here the target of 500 lies outside the content on purpose.
TEST(BrowserLayout, ScrollEasesAndStaysInsideTheContent) {
  GridScroll s{0, 500, 400};
  // The target is held to the content less the area: 400 − 100.
  EXPECT_TRUE(browser::ease_scroll(s, 100, 0.016f));
  EXPECT_EQ(s.target, 300);
  // The shown offset covers 1 − exp(−20 · dt) of the remaining way in a step, so 16 ms takes it
  // from 0 to about 82 of 300. The exponential form keeps the speed independent of the frame rate.
  EXPECT_NEAR(s.shown, 300 * (1 - std::exp(-0.32f)), 0.01f);
  // The easing must come to rest: the call returns false once nothing moves, and the shown offset
  // then equals the target exactly instead of approaching it for ever. Sixty steps bound the loop.
  for (int i = 0; i < 60 && browser::ease_scroll(s, 100, 0.016f);) ++i;
  EXPECT_EQ(s.shown, 300);
  // A shrinking content pulls the offset back at once.
  s.content_height = 150;
  browser::ease_scroll(s, 100, 0.016f);
  EXPECT_EQ(s.target, 50);
  EXPECT_LE(s.shown, 50);
  // A wheel line is 70 px, and a negative count scrolls down: 50 + 2 · 70 = 190. That is past the
  // limit of 50, since the wheel only moves the target and the next easing step holds it to the
  // content.
  browser::wheel_scroll(s, -2);
  EXPECT_EQ(s.target, 190);
}

TEST(BrowserLayout, ScrubFramesAndClockTexts) {
  struct Case {
    float pointer;
    std::uint64_t count, frame;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The strip spans x 100 to 200. With 60 frames, 151 gives 0.51 · 60 = 30.6, cut to 30. With 1200
  // frames the result also falls to a multiple of 10: 612 becomes 610, and the right end, held to
  // 1199, becomes 1190. NaN and an empty media give frame 0.
  for (const Case& c : {Case{150, 60, 30}, Case{151, 60, 30}, Case{151, 1200, 610},
                        Case{152.9f, 1200, 630}, Case{300, 1200, 1190}, Case{300, 60, 59},
                        Case{0, 60, 0}, Case{nan, 60, 0}, Case{170, 0, 0}}) {
    EXPECT_EQ(browser::scrub_frame(c.pointer, 100, 100, c.count), c.frame)
        << c.pointer << " of " << c.count;
  }
  // These values fit a tenth of the way in, rounded down: 300 frames rest on 30, while 5 frames
  // rest on 0.
  EXPECT_EQ(browser::rest_frame(0), 0u);
  EXPECT_EQ(browser::rest_frame(5), 0u);
  EXPECT_EQ(browser::rest_frame(300), 30u);
  // Seconds are rounded before they are split, so 3599.6 turns into a full hour and not 59:60.
  // Negative and NaN times read as zero. A huge time is held to 2^64 − 1 seconds, which is
  // 5124095576030431 hours and 15 seconds.
  for (const auto& [seconds, text] :
       std::vector<std::pair<double, std::string>>{{3599.6, "1:00:00"},
                                                   {59.4, "0:59"},
                                                   {0, "0:00"},
                                                   {-5, "0:00"},
                                                   {std::nan(""), "0:00"},
                                                   {7325, "2:02:05"},
                                                   {1e300, "5124095576030431:00:15"}}) {
    EXPECT_EQ(browser::clock_text(seconds), text) << seconds;
  }
}

TEST(BrowserLayout, ItemTabsListByChipAndQuery) {
  using S = std::vector<std::string>;
  // Only the headers, in order; an empty string is a section drawn without a heading.
  const auto headers = [](const std::vector<browser::ItemSection>& v) {
    S out;
    for (const auto& s : v) out.push_back(s.header);
    return out;
  };
  // Titles: the background words show the Backgrounds section.
  for (const char* q : {"color", "background"}) {
    // Either word brings up both background tiles, although "background" is in neither label and
    // "color" is in only one, so the match here is on the section and not on the tile names.
    const auto v = browser::item_sections(browser::kTitlesTab, "All", q);
    ASSERT_EQ(v.size(), 2u) << q;
    EXPECT_EQ(labels(v.back()), (S{"Color", "Gradient"})) << q;
    EXPECT_EQ(v.back().header, "Backgrounds");
  }
  const auto gradient = browser::item_sections(browser::kTitlesTab, "All", "gradient");
  EXPECT_EQ(headers(gradient), (S{"", "Backgrounds"}));  // the empty Text section keeps its gap
  EXPECT_TRUE(gradient.front().tiles.empty());
  EXPECT_EQ(gradient.front().after, 6);
  const auto text_only = browser::item_sections(browser::kTitlesTab, "Text", "zzz");
  ASSERT_EQ(text_only.size(), 1u);
  EXPECT_TRUE(text_only.front().tiles.empty());
  EXPECT_EQ(headers(browser::item_sections(browser::kTitlesTab, "All", "")),
            (S{"Text", "Backgrounds"}));

  // Effects.
  const auto blur = browser::item_sections(browser::kEffectsTab, "All", "blur");
  // Under "All", sections with no match are dropped on this tab, unlike the empty Text section on
  // Titles, and the one left keeps its header.
  ASSERT_EQ(blur.size(), 1u);
  EXPECT_EQ(blur[0].header, "Look");
  EXPECT_EQ(labels(blur[0]), (S{"Gaussian Blur", "Zoom Blur"}));
  EXPECT_EQ(headers(browser::item_sections(browser::kEffectsTab, "All", "")),
            (S{"Color", "Look", "Stylize", "Compositing", "Transform"}));
  // A chip that picks one section lists it without a header, as the chip already names it.
  const auto comp = browser::item_sections(browser::kEffectsTab, "Compositing", "");
  ASSERT_EQ(comp.size(), 1u);
  EXPECT_EQ(comp[0].header, "");
  EXPECT_EQ(labels(comp[0]), (S{"Chroma Key", "Blend Mode"}));
  EXPECT_EQ(labels(browser::item_sections(browser::kEffectsTab, "Transform", "")[0]),
            (S{"Crop", "Flip", "Camera Shake"}));

  // Transitions, looks and animations.
  // Both words anywhere in the name: not "Wipe Right".
  EXPECT_EQ(labels(browser::item_sections(browser::kTransitionsTab, "Wipes", "wipe l")[0]),
            (S{"Wipe Left", "Diagonal Wipe", "Clock Wipe"}));
  // The search ignores case.
  EXPECT_EQ(labels(browser::item_sections(browser::kTransitionsTab, "All", "LEFT")[0]),
            (S{"Wipe Left", "Slide Left", "Push Left"}));
  EXPECT_EQ(browser::item_sections(browser::kFiltersTab, "All", "")[0].tiles.size(), 17u);
  // The Out chip has one animation fewer than In, 21 against 22: Typewriter is not offered as an
  // exit. Its tiles must carry the exit form of the item, since "Fade" alone does not tell which
  // end of the clip it animates.
  const auto out = browser::item_sections(browser::kAnimationTab, "Out", "");
  EXPECT_EQ(out[0].tiles.size(), 21u);
  for (const auto& t : out[0].tiles) EXPECT_NE(t.label, "Typewriter");
  EXPECT_EQ(out[0].tiles[0].item, BrowserItem::anim_out(AnimKind::Fade));
  EXPECT_EQ(out[0].tiles[0].label, "Fade");
  EXPECT_EQ(browser::item_sections(browser::kAnimationTab, "In", "in")[0].tiles.size(), 22u);
  EXPECT_EQ(browser::item_sections(browser::kAnimationTab, "Loop", "")[0].tiles.size(), 10u);
  // A chip index past the list counts as "All".
  EXPECT_EQ(browser::chip_label(browser::kEffectsTab, 9), "All");
  EXPECT_EQ(browser::chip_label(browser::kAnimationTab, 1), "Out");
}

TEST(BrowserLayout, HoverFramesAndSourceKeys) {
  // Frame 15 is the start of the hover animation; it still holds at 1/7 s, and a NaN time falls
  // back to it.
  for (const auto& [time, frame] : std::vector<std::pair<double, std::int64_t>>{
           {0, 15}, {1.0 / 7, 15}, {0.5, 23}, {1.3, 44}, {std::nan(""), 15}}) {
    EXPECT_EQ(browser::hover_frame(time), frame) << time;
  }
  // The key names the media and the whole frame, so 59.9 gives 59 and positions within one frame
  // share a key. NaN must give a fixed number as well, here 0.
  EXPECT_EQ(browser::source_key(std::nullopt), "none");
  EXPECT_EQ(browser::source_key(PreviewFrame{3, 59.9}), "3-59");
  EXPECT_EQ(browser::source_key(PreviewFrame{3, std::nan("")}), "3-0");
}

// With zero origin and scroll, the content starts at y 4. A header is 20 px high and takes 26 px
// with its gap; the first section adds 6 px after its rows.
TEST(BrowserLayout, SectionsStackWithHeadersAndGaps) {
  const browser::Grid g = browser::item_grid(browser::kTitlesTab, 0, 0, 344, 0);
  const auto v = browser::item_sections(browser::kTitlesTab, "All", "");
  const auto layout = browser::layout_sections(g, v, 324);
  const std::size_t presets = v[0].tiles.size();
  // A partly filled last row counts in full: 7 presets in three columns would take 3 rows.
  const float text_rows = std::ceil(static_cast<float>(presets) / 3);
  ASSERT_EQ(layout.headers.size(), 2u);
  EXPECT_EQ(layout.headers[0], (Rect{10, 4, 324, 20}));
  EXPECT_FLOAT_EQ(layout.headers[1].y, 4 + 26 + text_rows * (g.p + 26) + 6);
  // Tiles of all sections lie in one flat list, so the index of the first background tile is the
  // number of presets before it.
  EXPECT_FLOAT_EQ(layout.tiles[presets].y, layout.headers[1].y + 26);
  // The height leaves out the 4 px above the first header. The two background tiles fit one row,
  // hence the single p + 26 at the end.
  EXPECT_FLOAT_EQ(layout.height, 26 + text_rows * (g.p + 26) + 6 + 26 + (g.p + 26));
}

// One panel of 350 × 700 at the window's origin, fed input frame by frame.
class BrowserPanelTest : public ::testing::Test {
 protected:
  // Each test gets a fresh editor and Ui, but the renderer is static and built once, by the first
  // test that needs it, on the shared GPU device.
  BrowserPanelTest() {
    e.project = Project::new_project("b", Settings{1920, 1080, 30, 1});
    if (!renderer_) {
      renderer_.emplace(std::move(*UiRenderer::create(
          test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
    }
  }

  // Runs one whole frame: input queued beforehand is seen by the panel, and input::end_of_frame
  // closes it afterwards. The draw list and tooltip are copied before ui.end_frame, so a test
  // reads what this very frame produced.
  void frame(float w = 350) {
    ui.time += 0.05;
    ui.begin_frame(1280, 800, 1);
    e.browser_panel(ui, {0, 0, w, 700}, test::shared_gpu().device, test::shared_gpu().queue,
                    *renderer_);
    base = ui.layers[kLayerBase];
    tip = ui.tooltip;
    ui.end_frame();
    input::end_of_frame(ui);
  }
  // The pointer gets a frame of its own before the button goes down, so the press falls on
  // something already hovered. The button is left down, which lets a test move the pointer next
  // and make a drag.
  void press(float x, float y, int button = kPrimary) {
    input::pointer_moved(ui, x, y);
    frame();
    input::button_down(ui, button, now_ms);
    frame();
  }
  // The event clock jumps a second after each release, so two clicks in a row do not count as a
  // double-click. This clock is separate from ui.time, which frame() advances.
  void release(int button = kPrimary) {
    input::button_up(ui, button);
    frame();
    now_ms += 1000;
  }
  void click(float x, float y, int button = kPrimary) {
    press(x, y, button);
    release(button);
  }

  // Adds media `id` named `name` in the given import state.
  void add_media(std::uint32_t id, std::string name, ImportStatus state, bool video = true) {
    Media m;
    m.id = id;
    m.name = std::move(name);
    m.source = "/nowhere/" + m.name + ".mp4";
    if (video) m.video = VideoMeta{1920, 1080, 30, 1, 300, 8};
    m.audio = AudioMeta{};
    m.audio->frames = 480000;
    m.duration = 10;
    e.project.media.push_back(m);
    // Replaces the state of an id used before, which lets a test clear the media list and add the
    // same id again.
    e.import_states.insert_or_assign(id, std::move(state));
  }

  static inline std::optional<UiRenderer> renderer_;
  Editor e;
  Ui ui;
  DrawList base;
  std::optional<Tooltip> tip;  // the tooltip the last frame asked for
  std::uint64_t now_ms = 10000;
};

// Serves as a measure of how much text was drawn, without reading any pixels.
std::size_t text_vertices(const DrawList& d) {
  std::size_t n = 0;
  for (const auto& v : d.vertices) n += v.mode == static_cast<std::uint32_t>(DrawMode::Text);
  return n;
}

TEST_F(BrowserPanelTest, NarrowTabsShowIconsWithTooltipsAndClicksSwitchTabs) {
  // 350 px: a tab is 56 px wide, too narrow for "Transitions" at 10.5 px.
  input::pointer_moved(ui, 6 + 3 * 56 + 28, 30);
  // The pointer is at x 202, in the middle of tab 3. The tooltip has to be there after a single
  // frame of hovering.
  frame();
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->text, "Transitions");
  const std::size_t narrow = text_vertices(base);
  // Wide enough for every label: no tooltip, the labels drawn.
  frame(700);
  // At 700 px the tabs are about 115 px wide, so the same pointer is now over tab 1, whose label
  // fits.
  EXPECT_FALSE(tip.has_value());
  EXPECT_GT(text_vertices(base), narrow);
  for (std::size_t tab : {4u, 1u, 0u}) {
    click(6 + static_cast<float>(tab) * 56 + 28, 30);
    EXPECT_EQ(e.browser.tab, tab);
  }
}

TEST_F(BrowserPanelTest, SearchAndChipsScrollBackToTheTop) {
  e.browser.tab = browser::kEffectsTab;
  // Scroll, search and chip state is kept per tab, and index 2 belongs to Effects. The offset
  // starts away from zero so that a reset can be seen.
  e.browser.scroll[2] = {300, 300, 2000};
  // The field at (10, 68, 330, 28): typing filters and scrolls to the top.
  click(100, 80);
  // Focusing the field must not scroll; only a change of its text does.
  EXPECT_EQ(e.browser.scroll[2].shown, 300);
  ui.typed = "blur";
  frame();
  EXPECT_EQ(e.browser.search[2], "blur");
  EXPECT_EQ(e.browser.scroll[2].shown, 0);
  EXPECT_EQ(e.browser.scroll[2].target, 0);
  // The chips from (10, 108): "All", then "Color".
  ui.end_text_edit();
  // The edit is ended first, so that clearing the stored query does not compete with a field still
  // being edited.
  e.browser.search[2].clear();
  e.browser.scroll[2] = {120, 120, 2000};
  press(75, 120);
  // A chip acts on release: after the press alone the offset is still 120.
  EXPECT_EQ(e.browser.scroll[2].shown, 120);
  release();
  EXPECT_EQ(e.browser.chip[2], 1u);
  EXPECT_EQ(e.browser.scroll[2].shown, 0);

  // The Media tab's search scrolls its own grid back too.
  e.browser.tab = browser::kMediaTab;
  // Twelve tiles make six rows of about 136 px, some 814 px in all, which is more than the panel
  // shows, so there is something to scroll.
  for (std::uint32_t i = 1; i <= 12; ++i)
    add_media(i, "clip" + std::to_string(i), ImportStatus{ImportStatus::Progress{}});
  e.browser.media_scroll = {200, 200, 1200};
  click(200, 80);
  ui.typed = "clip1";
  frame();
  EXPECT_EQ(e.browser.media_scroll.target, 0);
}

TEST_F(BrowserPanelTest, WheelScrollsUnlessCtrlIsHeldOrAPopupIsOpen) {
  e.browser.tab = browser::kFiltersTab;
  input::pointer_moved(ui, 150, 400);
  frame();
  // The content height is known only after a frame has laid the grid out. The 17 looks make 9 rows
  // of 114.3 px, about 1029 px, which leaves room for the 140 px scrolled below.
  const float content = e.browser.scroll[4].content_height;
  ASSERT_GT(content, 700);
  struct Case {
    bool ctrl, popup;
    float target;
  };
  for (const Case& c : {Case{true, false, 0}, Case{false, true, 0}, Case{false, false, 140}}) {
    e.browser.scroll[4] = {0, 0, content};
    ui.popup_open = c.popup;
    ui.popup_id = 77;
    input::modifiers(ui, c.ctrl, false, false);
    input::wheel_lines(ui, 0, -2);
    frame();
    // The target is checked and not the shown offset, which is still easing after one frame. Two
    // lines down give 2 · 70 = 140; with ctrl held or a popup open the wheel must leave the grid
    // alone.
    EXPECT_EQ(e.browser.scroll[4].target, c.target) << c.ctrl << c.popup;
    ui.popup_open = false;
    input::modifiers(ui, false, false, false);
  }
}

TEST_F(BrowserPanelTest, MediaTilesSelectDragAndPlace) {
  // Tiles of 163 × 127.7 from (8, 110) and (179, 110).
  add_media(1, "ready", ImportStatus{ImportStatus::Ready{}});
  add_media(2, "busy", ImportStatus{ImportStatus::Progress{0.5f, 12}});
  add_media(3, "broken", ImportStatus{ImportStatus::Failed{"media offline"}});
  struct Case {
    float x, y;
    std::uint32_t id;
    bool drags;
  };
  for (const Case& c : {Case{260, 150, 2, false}, Case{90, 150, 1, true}}) {
    press(c.x, c.y);
    // Selection happens on the press, before any release, and also for a media that is still being
    // ingested.
    EXPECT_EQ(e.browser.selected_media, c.id);
    input::pointer_moved(ui, c.x + 5, c.y);  // 5 px is not yet a drag
    frame();
    EXPECT_FALSE(e.browser.drag_media.has_value());
    // 4 px both ways is about 5.7 px from the press point, just enough for a drag. Only the ready
    // media starts one.
    input::pointer_moved(ui, c.x + 4, c.y + 4);
    frame();
    EXPECT_EQ(e.browser.drag_media.has_value(), c.drags) << c.id;
    release();
    // Cleared by hand so that the next case starts with nothing carried.
    e.browser.drag_media.reset();
  }
  // A double-click places a ready media at the playhead as one undo step;
  // an ingesting one places nothing.
  e.playhead = 15;
  for (const auto& [x, id] : {std::pair{260.0f, 2u}, std::pair{90.0f, 1u}}) {
    click(x, 150);
    // The click's release moved the clock on by 1000 ms, so this time is 100 ms after the first
    // press: 10100 after a press at 10000. That makes it a double-click.
    input::button_down(ui, kPrimary, now_ms - 1000 + 100);
    EXPECT_TRUE(ui.double_click);
    frame();
    release();
    (void)id;
  }
  // Of the two double-clicks only the one on the ready media edits the project. Its video clip on
  // track 0 and its audio clip on track 2 share one undo step.
  EXPECT_EQ(e.history.undo.size(), 1u);
  ASSERT_EQ(e.project.tracks[0].clips.size(), 1u);
  EXPECT_EQ(e.project.tracks[0].clips[0].media, 1u);
  EXPECT_EQ(e.project.tracks[0].clips[0].start, 15);
  EXPECT_EQ(e.project.tracks[2].clips.size(), 1u);
  // The failed tile's message is its tooltip.
  input::pointer_moved(ui, 90, 300);
  frame();
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->text, "media offline");
}

TEST_F(BrowserPanelTest, ItemTilesApplyOnClickAndDragWithoutApplying) {
  // The Filters tab has no chips: tiles 157 wide, pitch (165, 114.3) from
  // (10, 106).
  e.browser.tab = browser::kFiltersTab;
  const std::uint32_t clip = e.project.add_generated_clip(0, 0, 60, Generator{Rgb{1, 0, 0}});
  // A look goes to the selected clip, so one has to be selected before the click.
  e.selection = {clip};
  click(250, 150);  // "Black & White", look 1
  ASSERT_EQ(e.project.clip(clip)->effects.size(), 1u);
  EXPECT_EQ(e.project.clip(clip)->effects[0].kind, FxKind::Filter);
  // Look 1 is stored in the effect as 0.
  EXPECT_EQ(e.project.clip(clip)->effects[0].p[0], 0);
  EXPECT_EQ(e.history.undo.size(), 1u);
  // A drag of 7 px carries the item and applies nothing on release.
  press(90, 260);  // "Noir", look 2
  input::pointer_moved(ui, 97, 260);
  frame();
  EXPECT_EQ(e.browser.drag_item, BrowserItem::look(2));
  release();
  // Had the release applied look 2, this value or the undo count would have changed.
  EXPECT_EQ(e.project.clip(clip)->effects[0].p[0], 0);
  EXPECT_EQ(e.history.undo.size(), 1u);
}

TEST_F(BrowserPanelTest, LocateFileReopensAnOwnContainerAndForgetsOldThumbnails) {
  const std::filesystem::path dir = zinvo::testing::make_temp_dir("locate");
  test::write_container(dir / "old.znv", 30, 0);
  test::write_container(dir / "new.znv", 90, 0);
  struct Case {
    std::string chosen;
    bool ready;
  };
  for (const Case& c :
       {Case{(dir / "new.znv").string(), true}, Case{(dir / "missing.znv").string(), false}}) {
    e.project.media.clear();
    add_media(1, "a", ImportStatus{ImportStatus::Ready{}});
    e.project.media[0].source = e.project.media[0].cache = dir / "old.znv";
    const auto old_reader = *ContainerReader::open(dir / "old.znv");
    e.media_map[1] = old_reader;
    // A one-pixel thumbnail of media 1, frame 3, sent as a finished one would be. It carries the
    // current epoch, read anew in each case, so that drain keeps it.
    e.thumbs.sender.send({1, 3, 1, 1, {1, 2, 3, 255}, e.thumbs.epochs[1]});
    e.thumbs.drain(test::shared_gpu().device, test::shared_gpu().queue, *renderer_);
    ASSERT_TRUE(e.thumbs.ready.contains({1, 3}));
    const std::uint64_t edits = e.edit_counter;
    // Names the file the menu entry takes as the chosen one. It has to be set before the click and
    // is removed right after, as the environment is shared by the whole process.
    setenv("ZINVO_OPEN_TO", c.chosen.c_str(), 1);
    click(90, 150, kSecondary);
    frame();
    click(120, 150 + 4 + 12);  // "Locate File…"
    unsetenv("ZINVO_OPEN_TO");
    // The source changes even when the chosen file cannot be opened; the media then ends up failed
    // and without a reader. Its name stays in both cases.
    EXPECT_EQ(e.project.media[0].source, c.chosen);
    EXPECT_EQ(e.project.media[0].name, "a");
    EXPECT_FALSE(e.thumbs.ready.contains({1, 3}));
    // The edit counter still rises, so the relink registers as a change of the project although
    // there is no step to undo.
    EXPECT_GT(e.edit_counter, edits);
    EXPECT_TRUE(e.history.undo.empty());  // not undoable
    const auto& state = e.import_states.at(1).state;
    EXPECT_EQ(std::holds_alternative<ImportStatus::Ready>(state), c.ready) << c.chosen;
    EXPECT_EQ(std::holds_alternative<ImportStatus::Failed>(state), !c.ready) << c.chosen;
    if (c.ready) {
      ASSERT_TRUE(e.media_map.contains(1));
      EXPECT_NE(e.media_map.at(1), old_reader);
      EXPECT_EQ(e.media_map.at(1)->frame_index().size(), 90u);
    } else {
      EXPECT_FALSE(e.media_map.contains(1));
    }
  }
}

// A media whose container an ingest's result replaces shows pictures of the
// new one: the thumbnails and previews made from the old container go, and
// so do the ones still being made from it; the same container again keeps
// them.
TEST_F(BrowserPanelTest, PicturesFollowTheMediaContainer) {
  const std::filesystem::path dir = zinvo::testing::make_temp_dir("container");
  test::write_container(dir / "old.znv", 30, 0);
  test::write_container(dir / "new.znv", 90, 0);
  const SharedReader old_reader = *ContainerReader::open(dir / "old.znv");
  const SharedReader new_reader = *ContainerReader::open(dir / "new.znv");
  add_media(1, "a", ImportStatus{ImportStatus::Ready{}});
  e.media_map[1] = old_reader;
  // Delivers a thumbnail as if it had been asked for under the given epoch: marked pending, sent,
  // then drained at once.
  const auto arrive = [&](std::uint64_t frame, std::uint64_t epoch) {
    e.thumbs.pending.insert({1, frame});
    e.thumbs.sender.send({1, frame, 1, 1, {1, 2, 3, 255}, epoch});
    e.thumbs.drain(test::shared_gpu().device, test::shared_gpu().queue, *renderer_);
  };
  const auto add_preview = [&] {
    auto canvas = Canvas::create(test::shared_gpu().device, 1, 1);
    ASSERT_TRUE(canvas);
    e.browser.preview_tiles.emplace("fx-0-1-0", PreviewTile{7, std::move(*canvas)});
  };
  arrive(3, e.thumbs.epochs[1]);
  add_preview();
  // The same reader again counts as no change, so the thumbnail and the preview tile stay.
  e.apply_probed_media(1, e.project.media[0], old_reader, false);
  EXPECT_TRUE(e.thumbs.ready.contains({1, 3}));
  EXPECT_EQ(e.browser.preview_tiles.size(), 1u);
  // A thumbnail asked of the old container before the new one came.
  const std::uint64_t before = e.thumbs.epochs[1];
  Media m = e.project.media[0];
  m.video->frames = 90;
  e.apply_probed_media(1, m, new_reader, false);
  EXPECT_EQ(e.media_map.at(1), new_reader);
  EXPECT_FALSE(e.thumbs.ready.contains({1, 3}));
  EXPECT_TRUE(e.browser.preview_tiles.empty());
  // The late thumbnail carries the epoch from before the swap and is dropped. The same frame sent
  // with the new epoch is accepted, which shows that the epoch decides and not the frame.
  arrive(4, before);
  EXPECT_FALSE(e.thumbs.ready.contains({1, 4}));
  arrive(4, e.thumbs.epochs[1]);
  EXPECT_TRUE(e.thumbs.ready.contains({1, 4}));
}

TEST_F(BrowserPanelTest, RemoveFromProjectIsOneUndoStepAndUndoGivesTheMediaBack) {
  const std::filesystem::path dir = zinvo::testing::make_temp_dir("browser");
  const std::filesystem::path file = dir / "a.znv";
  test::write_container(file, 30, 0);
  add_media(1, "a", ImportStatus{ImportStatus::Ready{}});
  add_media(2, "b", ImportStatus{ImportStatus::Ready{}});
  e.media_map[1] = *ContainerReader::open(file);
  // Two clips of the media to be removed, and one of another media after a gap, to show that the
  // removal takes both and moves nothing else.
  e.project.add_media_clips(1, 0, true, 0, false, 0);
  e.project.add_media_clips(1, 300, true, 0, false, 0);
  e.project.add_media_clips(2, 700, true, 0, false, 0);
  const Project before = e.project;
  // Right-click opens the menu at the pointer; its last row removes.
  click(90, 150, kSecondary);
  EXPECT_EQ(e.browser.media_menu_target, 1u);
  EXPECT_EQ(e.browser.selected_media, 1u);
  ASSERT_TRUE(ui.popup_open);
  frame();
  // Rows of 25 px from 4 px in: Locate, Reveal, a 9 px separator, Remove.
  click(120, 150 + 4 + 25 * 2 + 9 + 12);
  // The media and both of its clips go in one step, and the selection that pointed at the media is
  // cleared with them.
  ASSERT_EQ(e.project.media.size(), 1u);
  EXPECT_EQ(e.project.media[0].id, 2u);
  EXPECT_EQ(e.project.tracks[0].clips.size(), 1u);
  EXPECT_EQ(e.project.tracks[0].clips[0].start, 700);  // no gap closed
  EXPECT_FALSE(e.browser.selected_media.has_value());
  EXPECT_EQ(e.history.undo.size(), 1u);
  e.undo();
  // One undo must restore the project exactly. The reader and import state live outside the
  // project, so they are checked separately: without them the media would return with no container
  // to read from.
  EXPECT_EQ(e.project, before);
  EXPECT_TRUE(e.media_map.contains(1));
  EXPECT_TRUE(std::holds_alternative<ImportStatus::Ready>(e.import_states.at(1).state));
}

}  // namespace
}  // namespace zinvo
