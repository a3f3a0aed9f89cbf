// The Auto Captions dialog: its opening state, the plain rules behind its
// controls and info line, Generate and Restyle, and the frame that draws the
// card with its style column, source section and footer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/app/captions_ui.hpp"
#include "zinvo/app/dialogs.hpp"
#include "zinvo/media/caption.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// Builds the dialog's state once on opening, then redraws the card from it each frame while the
// controls write back into it. open_auto_captions chooses the source, collects the title clips to
// restyle and prepares a separate preview project. auto_captions_panel draws the preview first,
// because its width places the style column, then the controls, and acts on the buttons last; it
// returns false when the dialog is done. Generate and Restyle store the style in the preferences,
// Cancel does not. This helper puts the widget ids under one common prefix.
constexpr std::uint64_t widget(std::uint64_t n) { return 0x6361707469000000ull | n; }
// Single widgets stay below 0x100, preset cells start there and font rows at 0x200, so up to 256
// presets fit before the ids would collide.
constexpr std::uint64_t kPresetCell = widget(0x100);  // + index
constexpr std::uint64_t kStyleTabs = widget(1);
constexpr std::uint64_t kFontBox = widget(2);
constexpr std::uint64_t kFontList = widget(3);
constexpr std::uint64_t kFontRow = widget(0x200);  // + index
constexpr std::uint64_t kAllCaps = widget(4);
constexpr std::uint64_t kSize = widget(5);
constexpr std::uint64_t kColor = widget(6);
constexpr std::uint64_t kWords = widget(7);
constexpr std::uint64_t kKaraoke = widget(8);
constexpr std::uint64_t kHighlight = widget(9);
constexpr std::uint64_t kOutline = widget(10);
constexpr std::uint64_t kOutlineColor = widget(11);
constexpr std::uint64_t kShadow = widget(12);
constexpr std::uint64_t kBackground = widget(13);
constexpr std::uint64_t kBackgroundColor = widget(14);
constexpr std::uint64_t kPosition = widget(15);
constexpr std::uint64_t kHeight = widget(16);
constexpr std::uint64_t kEntrance = widget(17);
constexpr std::uint64_t kDuration = widget(18);
constexpr std::uint64_t kSource = widget(19);
constexpr std::uint64_t kAccuracy = widget(20);
constexpr std::uint64_t kGenerate = widget(21);
constexpr std::uint64_t kRestyle = widget(22);
constexpr std::uint64_t kCancel = widget(23);

constexpr std::uint32_t kIconChevron = 0xE06D;
constexpr std::uint32_t kIconCheck = 0xE06C;

// Top, Middle and Bottom as fractions of the height measured from the top. The order matches the
// labels of the Position row.
constexpr std::array<float, 3> kPositions = {0.2f, 0.5f, 0.72f};
// Indexed by the model number, in the order Fast, Balanced, Best.
constexpr std::array<std::string_view, 3> kModelSizes = {"75 MB", "142 MB", "466 MB"};

Color theme(const Ui& ui, std::size_t index) { return ui.theme.color(index); }

void text(Ui& ui, Rect r, std::size_t face, float size, Color c, std::string_view s,
          std::uint32_t align = 0) {
  ui.draw().text(ui.text_system, r, face, size, c, s, align);
}

bool is_title(const Clip& clip) {
  return clip.gen && std::holds_alternative<Title>(clip.gen->value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and the source range
// ---------------------------------------------------------------------------

void Editor::open_auto_captions(double) {
  // 1.
  if (jobs.captions_running) return;
  auto state = std::make_unique<AutoCaptionsState>();
  // 2.
  const Clip* only = selection.size() == 1 ? project.clip(selection[0]) : nullptr;
  // A single selected clip that isn't generated wins over the marks. The marks count only when
  // both are set and Out lies after In; otherwise the whole timeline is the source.
  if (only && !only->gen) {
    state->source = 2;
  } else if (in_mark && out_mark && *out_mark > *in_mark) {
    state->source = 1;
  } else {
    state->source = 0;
  }
  // 3.
  state->style = prefs.captions;
  // The stored number may be out of range; 2 is the highest model, so a stored 7 becomes 2.
  state->style.model = std::min<std::uint64_t>(state->style.model, 2);
  // Ids are kept, not pointers, because the clips may change or go before Restyle is pressed.
  // Selected clips that aren't titles are left out.
  for (const std::uint32_t id : selection) {
    if (const Clip* c = project.clip(id); c && is_title(*c)) state->restyle_ids.push_back(id);
  }
  // Asked once here, so that the info line can read the answer in each frame from the state.
  for (std::uint8_t m = 0; m < 3; ++m) {
    state->model_present[m] = model_present(static_cast<SpeechModel>(m));
  }
  // 4, 5.
  const std::int64_t end = project.end_frame();
  const Clip* first = state->restyle_ids.empty() ? nullptr : project.clip(state->restyle_ids[0]);
  if (first) {
    // Shows the middle of the first title clip: start 100 and length 51 give frame 125.
    state->preview_frame = first->start + first->len / 2;
    // std::get can't throw here, since restyle_ids holds only clips that passed is_title.
    state->preview_words = caption_words(restyle_source_text(std::get<Title>(first->gen->value)));
  } else {
    // The last frame is end - 1, so a playhead at 300 on a timeline of 300 frames shows 299. The
    // inner max keeps the upper bound at 0 for an empty timeline, as clamp needs low <= high.
    state->preview_frame =
        std::clamp<std::int64_t>(playhead, 0, std::max<std::int64_t>(end - 1, 0));
  }
  // Covers both an opening without title clips and a first title that yields no words.
  if (state->preview_words.empty()) {
    state->preview_words = {"This", "is",   "how", "your",  "captions",
                            "will", "look", "on",  "screen"};
  }
  // 6.
  if (end > 0) {
    // The preview works on a clone, so removing clips and adding a track leave the open project as
    // it is. The clips to restyle are taken out so that their old text doesn't show behind the
    // sample caption.
    state->preview = clone_project(project);
    const auto& ids = state->restyle_ids;
    for (std::size_t i = 0; i < state->preview.tracks.size(); ++i) {
      const auto restyled = [&](const Clip& c) {
        return std::find(ids.begin(), ids.end(), c.id) != ids.end();
      };
      // The tracks are only read at first; edit is called just for those that hold a clip to
      // remove.
      if (std::ranges::any_of(state->preview.tracks[i].clips, restyled)) {
        state->preview.tracks.edit(i).clips.erase_if(restyled);
      }
    }
  } else {
    // An empty timeline has nothing to show, so a gradient serves as the backdrop. It lasts an
    // hour, 108000 frames at 30 fps, and at least one frame.
    state->preview = Project::new_project("preview", project.settings);
    Clip g;
    g.id = 4294967294u;
    g.start = 0;
    g.len =
        std::max<std::int64_t>(captions::frames_floor(timeline_fps(project.settings) * 3600), 1);
    g.gen = Generator{Gradient{
        {43 / 255.0f, 58 / 255.0f, 85 / 255.0f}, {107 / 255.0f, 74 / 255.0f, 122 / 255.0f}, 35.0f}};
    if (!state->preview.tracks.empty()) state->preview.tracks.edit(0).clips.push_back(std::move(g));
  }
  // 7.
  const std::uint32_t track = state->preview.add_track(TrackKind::Video);
  // add_track returns an id, while the preview needs an index, so the track is looked up once its
  // place is settled.
  for (std::size_t i = 0; i < state->preview.tracks.size(); ++i) {
    if (state->preview.tracks[i].id == track) state->preview_track = i;
  }
  // 8.
  if (project.settings.height > project.settings.width) {
    // The inverse of chip_platform: stored platform 3 selects chip 3, 1 selects chip 2, and the
    // rest select chip 1. Landscape and square projects get chip 0.
    state->platform = prefs.platform == 3 ? 3 : prefs.platform == 1 ? 2 : 1;
  } else {
    state->platform = 0;
  }
  // 9, 10.
  state->style_tab = 0;
  state->preview_started.reset();
  // The modal takes ownership here, so the local pointer is empty afterwards and this has to be
  // the last step.
  modal.kind = Modal::AutoCaptions{std::move(state)};
}

std::optional<std::pair<std::int64_t, std::int64_t>> caption_source_range(const Editor& e,
                                                                          std::uint8_t source) {
  // Ranges run from the first frame up to, but not including, the second. No value means the
  // source can't be used: the panel then shows source_error and Generate does nothing.
  if (source == 0) {
    const std::int64_t end = e.project.end_frame();
    if (end <= 0) return std::nullopt;
    return std::pair{std::int64_t{0}, end};
  }
  if (source == 1) {
    // Equal marks hold no frames, so In and Out both at 120 give no range.
    if (!e.in_mark || !e.out_mark || !(*e.in_mark < *e.out_mark)) return std::nullopt;
    return std::pair{*e.in_mark, *e.out_mark};
  }
  if (source == 2) {
    for (const std::uint32_t id : e.selection) {
      const Clip* c = e.project.clip(id);
      // Takes the first clip in selection order that exists and isn't generated, so titles
      // selected along with a media clip are skipped. If that clip has no length the search stops;
      // later clips aren't tried.
      if (!c || c->gen) continue;
      if (c->len <= 0) return std::nullopt;
      return std::pair{c->start, c->start + c->len};
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Plain rules
// ---------------------------------------------------------------------------

namespace captions {

std::int64_t frames_floor(double v) {
  // The small addition makes up for rounding: 29.9999999 counts as 30, while 3.6 still gives 3.
  const double f = std::floor(v + 1e-6);
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(f)) return 0;
  // The limit is 2^63, because the largest 64-bit integer has no exact double. Infinities end at
  // these bounds too.
  if (f >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// A 1920 by 1080 window gives the upper limit, 1000 by 660. The lower limit wins over the margin:
// a window 800 wide still gets a card of 760.
Vec2 card_size(Vec2 window) {
  return {std::min(std::max(window.x - 48, 760.0f), 1000.0f),
          std::min(std::max(window.y - 40, 560.0f), 660.0f)};
}

// Must agree with the aspect test in preview_rect, since the panel places the source section by
// it. A square counts as landscape, and a height of 0 is taken as 1.
bool portrait(const Settings& s) {
  return static_cast<float>(s.width) / static_cast<float>(std::max<std::uint32_t>(s.height, 1)) <
         1.0f;
}

// Fits the project's aspect into the left part of the card. In a 1000 by 660 card, A is 518 and L
// about 440 for 16:9, so the width decides: about 440 by 247. For 9:16, A is 478 and the height
// decides: about 269 by 478.
Rect preview_rect(Rect card, const Settings& s) {
  const float W = std::max(card.w - 44, 0.0f);
  const float aspect =
      static_cast<float>(s.width) / static_cast<float>(std::max<std::uint32_t>(s.height, 1));
  const bool tall = aspect < 1.0f;
  const float T = card.y + 76;
  const float A = (card.bottom() - 66) - T - (tall ? 40.0f : 0.0f);
  const float L = std::max(0.46f * W, 240.0f);
  float w = 0, h = 0;
  // L is at least 240, so an aspect of 0 never enters this branch and the division by it can't
  // happen.
  if (L < aspect * A) {
    w = L;
    h = L / aspect;
  } else {
    w = aspect * A;
    h = A;
  }
  // A tall preview is centred in its space. A landscape one stays at the top, because the source
  // section is placed under it.
  return {card.x + 22, tall ? T + (A - h) / 2 : T, w, h};
}

std::size_t words_choice(std::uint64_t words) {
  // 0 and 1 both select the first segment, 6 and more the last. The panel turns a choice back into
  // words by adding 1.
  return words == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(words, 6) - 1);
}

std::size_t position_choice(float position) {
  for (std::size_t i = 0; i < kPositions.size(); ++i) {
    // A small tolerance lets the Height slider light up a place: 0.71 counts as Bottom. With 0.6
    // nothing matches and the result is 3, which the panel must check before using it as an index.
    if (std::abs(kPositions[i] - position) < 0.015f) return i;
  }
  return kPositions.size();
}

bool preset_is_current(const CaptionStyle& preset, const CaptionStyle& style) {
  CaptionStyle a = preset, b = style;
  // The speech model doesn't affect the look, so both copies get the same one and a preset stays
  // marked when the accuracy changes.
  a.model = b.model = 0;
  return a == b;
}

std::uint64_t chip_platform(std::uint64_t chip) {
  // Chips 1 and 2 are swapped against the platform numbers; open_auto_captions applies the same
  // swap the other way.
  constexpr std::array<std::uint64_t, 4> kIds = {0, 2, 1, 3};
  return chip < kIds.size() ? kIds[chip] : 0;
}

std::string info_line(std::int64_t frames, const Settings& settings, std::uint64_t model,
                      const std::array<bool, 3>& present) {
  const double secs =
      std::round(std::max(static_cast<double>(frames) / timeline_fps(settings), 0.0));
  // The cap keeps the cast in range for huge lengths; negative ones have already become 0.
  const auto whole = static_cast<unsigned long long>(std::min(secs, 1e15));
  char duration[64];
  if (whole < 60) {
    std::snprintf(duration, sizeof duration, "%llu s", whole);
  } else {
    // Minutes aren't folded into hours: 125 seconds read "2:05" and 3725 read "62:05".
    std::snprintf(duration, sizeof duration, "%llu:%02llu", whole / 60, whole % 60);
  }
  // Limits the index to the three entries of both present and kModelSizes.
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(model, 2));
  const std::string ready =
      present[m] ? std::string("model ready") : std::string(kModelSizes[m]) + " download, once";
  return std::string(duration) + " of audio · " + ready + " · runs on this PC";
}

std::string_view source_error(std::uint8_t source) {
  switch (source) {
    case 0:
      return "The timeline is empty — add a clip first.";
    case 1:
      return "Set In (I) and Out (O) marks first.";
    default:
      return "Select a clip to caption first.";
  }
}

// Finds which caption the looping preview shows and which of its words is lit. With 9 words, 4 at
// a time, and the sixth word being spoken, i is 5 and g is 1, so the caption starts at word 4, has
// 4 words and lights number 1. The last caption starts at word 8 and holds the single word left.
PreviewStep preview_step(std::size_t words, std::uint64_t per_style, double elapsed, double fps) {
  PreviewStep s;
  if (words == 0) return s;
  // A count of 0 is taken as 1, because i is divided by per below.
  const std::size_t per =
      static_cast<std::size_t>(per_style == 0 ? 1 : std::min<std::uint64_t>(per_style, 6));
  const double n = static_cast<double>(words);
  const double cycle = n * kPreviewWordSecs + kPreviewPauseSecs;
  double t = std::fmod(elapsed, cycle);
  // fmod keeps the sign of its input, so a negative time is moved up by one cycle. NaN starts the
  // loop from 0.
  if (!(t >= 0)) t = t < 0 ? t + cycle : 0;
  const double at = std::floor(t / kPreviewWordSecs);
  // During the pause after the last word, at runs past the end; the min keeps that word lit.
  const std::size_t i = std::min(words - 1, static_cast<std::size_t>(std::max(at, 0.0)));
  const std::size_t g = i / per;
  s.highlight = i % per;
  s.first = g * per;
  s.count = std::min(per, words - s.first);
  s.into = frames_floor(std::max(t - static_cast<double>(s.first) * kPreviewWordSecs, 0.0) * fps);
  // The last caption also stays up through the pause. With 9 words in fours, g = 2 is the last,
  // since 12 >= 9.
  const bool last = (g + 1) * per >= words;
  const double span =
      std::max(static_cast<double>(s.count) * kPreviewWordSecs + (last ? kPreviewPauseSecs : 0.0),
               kPreviewWordSecs);
  // Keeps the current frame inside the clip even when both values round down to the same number.
  s.len = std::max(frames_floor(span * fps), s.into + 1);
  return s;
}

// ---------------------------------------------------------------------------
// Generate and Restyle
// ---------------------------------------------------------------------------

void generate(Editor& e, const AutoCaptionsState& state,
              std::pair<std::int64_t, std::int64_t> range, double now) {
  // 1, 2.
  e.prefs.captions = state.style;
  // The style has been stored by now, so it is kept even if a running job prevents a new one.
  if (e.jobs.captions_running) return;
  // 3.
  CaptionRun run;
  // The run gets its own copy of the style and range, and is in place before the job is started.
  run.state = CaptionRun::State::Running;
  run.style = state.style;
  run.range_start = range.first;
  run.range_end = range.second;
  e.captions.run = std::move(run);
  // 4.
  const auto model = static_cast<std::uint8_t>(std::min<std::uint64_t>(state.style.model, 2));
  // The job works on a clone, so the open project can be edited while it runs.
  spawn_caption_job(e.jobs, clone_project(e.project), e.media_map, range.first, range.second,
                    model);
  // 5, 6.
  e.captions.stage = 0;
  e.captions.fraction = 0;
  // Asks again whether the model is there, since the answer in the state dates from the opening of
  // the dialog.
  e.set_status(model_present(static_cast<SpeechModel>(model))
                   ? "Listening… captions appear as they're recognised"
                   : "Downloading the caption model (once)…",
               false, now);
}

void restyle(Editor& e, const AutoCaptionsState& state, double now) {
  const CaptionStyle& style = state.style;
  // The whole loop runs inside one edit, so the clips are restyled together and not one edit each.
  e.edit_with_undo([&](Project& p) {
    // 1.
    const std::uint32_t width = p.settings.width, height = p.settings.height;
    // Offsets are measured from the centre: 0.72 at a height of 1080 gives about 238 pixels
    // downwards.
    const float offset = static_cast<float>(height) * (style.position - 0.5f);
    const std::int64_t entrance =
        frames_floor(timeline_fps(p.settings) * static_cast<double>(style.anim_secs));
    for (const std::uint32_t id : state.restyle_ids) {
      // 2.
      Clip* clip = p.clip_mut(id);
      // The ids date from the opening of the dialog, so each clip and its title are checked again.
      if (!clip || !clip->gen) continue;
      // Points into clip->gen, so everything needed from the old title has to be read before gen
      // is replaced below.
      const Title* old = std::get_if<Title>(&clip->gen->value);
      if (!old) continue;
      // 3.
      const std::vector<std::string> words = caption_words(restyle_source_text(*old));
      // 4. The lit word: the words before the highlight's start, when that
      // start falls on a character boundary.
      std::optional<std::size_t> lit;
      if (old->highlight) {
        const std::size_t at = old->highlight->first;
        // The highlight start is a byte offset into UTF-8 text, where bytes of the form 10xxxxxx
        // continue a character. The end of the text counts as a boundary and is tested before the
        // byte is read.
        const bool boundary =
            at <= old->text.size() &&
            (at == old->text.size() || (static_cast<unsigned char>(old->text[at]) & 0xc0) != 0x80);
        // For "we are here" with the highlight at byte 7, the text before it holds two words, so
        // lit is 2: the third word, counted from 0.
        if (boundary) lit = caption_words(std::string_view(old->text).substr(0, at)).size();
      }
      // 5, 6.
      Title title = build_caption_title(style, words, lit, width, height);
      // From here on old points to a destroyed title.
      clip->gen = Generator{std::move(title)};
      clip->props.x = 0;
      // A position that isn't finite falls back to the centre.
      clip->props.y = std::isfinite(offset) ? offset : 0.0f;
      // 7. A karaoke follow-up clip never animates in.
      if (style.anim == AnimKind::None || (lit && *lit > 0)) {
        // The clips of one karaoke caption follow each other with a different word lit, so an
        // entrance on each would replay with every word.
        clip->anim_in = {AnimKind::None, 0};
      } else {
        // Held between one frame and the clip's length: an entrance of 3 frames on a clip of 2
        // becomes 2.
        clip->anim_in = {
            style.anim,
            entrance <= 0 ? 1 : std::min(entrance, std::max<std::int64_t>(clip->len, 1))};
      }
    }
  });
  // 9.
  e.prefs.captions = style;
  e.set_status("Restyled " + caption_count_text(state.restyle_ids.size()), false, now);
}

}  // namespace captions

// ---------------------------------------------------------------------------
// The dialog's frame
// ---------------------------------------------------------------------------

bool Editor::auto_captions_panel(Ui& ui, const gpu::Device& device, const gpu::Queue& queue,
                                 UiRenderer& renderer, AutoCaptionsState& st, double now) {
  // Card and columns.
  const Vec2 size = captions::card_size({ui.screen.w, ui.screen.h});
  const Rect c = dialogs::draw_modal_frame(
      ui, size.x, size.y, "Auto Captions",
      st.restyle_ids.empty()
          ? "A speech model on this PC listens to the audio and writes timed "
            "captions"
          : "Restyle the selected captions, or generate new ones from the audio");
  const float W = std::max(c.w - 44, 0.0f);
  // T and B repeat the margins of preview_rect, so change them together or the columns no longer
  // line up.
  const float T = c.y + 76, B = c.bottom() - 66, footer = c.bottom() - 50;
  const Rect P = captions::draw_preview(*this, ui, device, queue, renderer, st, c, now);
  // Set again after the pickers, the dropdown and the font list, so that what follows is drawn on
  // the overlay whatever layer those calls leave behind.
  ui.layer = kLayerOverlay;
  const float x0 = c.x + 22 + P.w + 24;
  const float colw = c.x + 22 + W - x0;
  const float small = ui.theme.small_font_size, normal = ui.theme.font_size;
  bool changed = false;

  // Style column: header and presets.
  text(ui, {x0, T, colw, 16}, face::semibold, small, theme(ui, Theme::text_faint), "STYLE");
  const float gridtop = T + 22;
  // Four cells with three gaps of 8. A column 492 wide gives cells 117 wide and 53 high.
  const float cw = std::floor((colw - 24) / 4);
  const float ch = std::floor(std::min(0.46f * cw, 62.0f));
  const auto presets = CaptionStyle::presets();
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const float x = x0 + static_cast<float>(i % 4) * (cw + 8);
    const float y = gridtop + static_cast<float>(i / 4) * (ch + 26);
    const Response r = ui.interact(kPresetCell + i, {x, y, cw, ch + 20});
    if (r.hovered) ui.cursor = CursorKind::Hand;
    const bool current = captions::preset_is_current(presets[i].style, st.style);
    captions::draw_preset_tile(*this, ui, device, queue, renderer, i, presets[i].style,
                               {x, y, cw, ch});
    if (current) {
      ui.draw().stroke_rect({x, y, cw, ch}, 6, 2, theme(ui, Theme::accent));
    } else {
      ui.draw().stroke_rect({x, y, cw, ch}, 6, 1,
                            theme(ui, r.hovered ? Theme::text_faint : Theme::border));
    }
    text(ui, {x, y + ch + 2, cw, 18}, current ? face::semibold : face::regular, small,
         theme(ui, current ? Theme::text : Theme::text_dim), presets[i].label, 1);
    if (r.clicked) {
      // Presets carry a model of their own, so the user's accuracy is saved around the copy.
      const std::uint64_t model = st.style.model;
      st.style = presets[i].style;
      st.style.model = model;
      changed = true;
    }
  }

  // Tabs and their rows.
  const float tabs_y = gridtop + 2 * (ch + 26) + 6;
  {
    static const std::vector<std::string> kTabs = {"Text", "Box & outline", "Motion"};
    std::size_t tab = static_cast<std::size_t>(std::min<std::uint64_t>(st.style_tab, 3));
    if (ui.segmented(kStyleTabs, {x0, tabs_y, colw, 28}, tab, kTabs)) st.style_tab = tab;
  }
  float y = tabs_y + 40;
  const float cx = x0 + 118;
  const Rect wide{cx, 0, colw - 118, 28};
  // Ends 42 short of the column: 34 for the colour picker and a gap of 8.
  const Rect narrow{cx, 0, colw - 160, 28};
  // The row rectangles have no y of their own. This fills in the current one, so each y += 36
  // moves the rows that follow.
  const auto at = [&](Rect r) { return Rect{r.x, y, r.w, r.h}; };
  const Rect picker{x0 + colw - 34, 0, 34, 28};
  const auto label = [&](std::string_view s) {
    text(ui, {x0, y, 118, 28}, face::regular, normal, theme(ui, Theme::text_dim), s);
  };
  const auto percent = [&](std::uint64_t id, Rect r, float& value) {
    float shown = value * 100;
    if (!ui.slider(id, r, shown, 0.5f, 0, 100, 0, " %")) return false;
    // Written only after a change, so the detour through percent can't alter the value by rounding
    // and unmark a preset.
    value = shown / 100;
    return true;
  };
  std::optional<Rect> font_box;
  if (st.style_tab == 0) {
    label("Font");
    const Rect box{cx, y, colw - 210, 28};
    font_box = box;
    const Response r = ui.interact(kFontBox, box);
    if (r.hovered) ui.cursor = CursorKind::Hand;
    ui.draw().fill_rounded(box, ui.theme.radius,
                           theme(ui, r.hovered ? Theme::widget_hover : Theme::field));
    captions::draw_font_sample_tile(*this, ui, device, queue, renderer, st.style.font,
                                    {box.x + 8, y + 2, box.w - 34, 24});
    ui.icon({box.right() - 24, y, 18, 28}, kIconChevron, 12, theme(ui, Theme::text_dim));
    if (r.clicked) {
      if (ui.popup_open && ui.popup_id == kFontList) {
        ui.popup_open = false;
      } else {
        ui.popup_open = true;
        ui.popup_id = kFontList;
        // The press that opens the list lies outside it; this flag stops it from counting as a
        // press to close.
        ui.popup_just_opened = true;
      }
    }
    changed |= ui.checkbox(kAllCaps, {x0 + colw - 82, y, 82, 28}, st.style.uppercase, "ALL CAPS");
    y += 36;
    label("Size & color");
    changed |= ui.slider(kSize, at(narrow), st.style.size, 0.02f, 1.5f, 14, 1, " %");
    changed |= ui.color_picker(kColor, at(picker), st.style.color);
    ui.layer = kLayerOverlay;
    y += 36;
    label("Words at once");
    {
      static const std::vector<std::string> kWordLabels = {"1", "2", "3", "4", "5", "6"};
      std::size_t k = captions::words_choice(st.style.words);
      if (ui.segmented(kWords, at(wide), k, kWordLabels)) {
        st.style.words = k + 1;
        changed = true;
      }
    }
    y += 36;
    label("Highlight");
    // The checkbox gives up the right end only while the highlight colour picker is there to use
    // it.
    changed |= ui.checkbox(kKaraoke, at(st.style.karaoke ? narrow : wide), st.style.karaoke,
                           "Highlight as it's said");
    if (st.style.karaoke) {
      changed |= ui.color_picker(kHighlight, at(picker), st.style.highlight);
      ui.layer = kLayerOverlay;
    }
  } else if (st.style_tab == 1) {
    label("Outline");
    changed |= ui.slider(kOutline, at(narrow), st.style.outline, 0.05f, 0, 30, 0, " %");
    changed |= ui.color_picker(kOutlineColor, at(picker), st.style.outline_color);
    ui.layer = kLayerOverlay;
    y += 36;
    label("Shadow");
    changed |= percent(kShadow, at(wide), st.style.shadow);
    y += 36;
    label("Background");
    changed |= percent(kBackground, at(narrow), st.style.bg);
    changed |= ui.color_picker(kBackgroundColor, at(picker), st.style.bg_color);
    ui.layer = kLayerOverlay;
  } else if (st.style_tab == 2) {
    label("Position");
    {
      static const std::vector<std::string> kPlaces = {"Top", "Middle", "Bottom"};
      std::size_t k = captions::position_choice(st.style.position);
      if (ui.segmented(kPosition, at(wide), k, kPlaces) && k < kPositions.size()) {
        st.style.position = kPositions[k];
        changed = true;
      }
    }
    y += 36;
    label("Height");
    {
      float shown = st.style.position * 100;
      if (ui.slider(kHeight, at(wide), shown, 0.2f, 5, 95, 0, " % from top")) {
        // Edits the same field as the Position row, so setting 50 here also selects Middle there.
        st.style.position = shown / 100;
        changed = true;
      }
    }
    y += 36;
    label("Entrance");
    {
      // The index is cast to and from AnimKind, so this order must follow the enum exactly.
      static const std::vector<std::string> kEntrances = {
          "None",    "Fade",     "Slide Left", "Slide Right", "Slide Up",  "Slide Down",
          "Zoom In", "Zoom Out", "Pop",        "Spin",        "Full Turn", "Blur",
          "Rise",    "Drop",     "Swing",      "Flip",        "Stretch",   "Squeeze",
          "Wipe",    "Glitch",   "Flash",      "Roll",        "Typewriter"};
      std::size_t k = static_cast<std::size_t>(st.style.anim);
      if (ui.dropdown(kEntrance, at(wide), k, kEntrances) && k < kEntrances.size()) {
        st.style.anim = static_cast<AnimKind>(k);
        changed = true;
      }
      ui.layer = kLayerOverlay;
    }
    if (st.style.anim != AnimKind::None) {
      y += 36;
      label("Duration");
      changed |= ui.slider(kDuration, at(wide), st.style.anim_secs, 0.005f, 0.05f, 1.5f, 2, " s");
    }
  }

  // The font list under its box.
  if (font_box && ui.popup_open && ui.popup_id == kFontList) {
    // 348 holds ten rows of 34 with a border of 4 above and below.
    const Rect list{font_box->x, font_box->y + 32, font_box->w, 348};
    // The box itself doesn't count as outside, because its own click already toggles the list.
    const bool outside = ui.pressed[kPrimary] && !list.contains(ui.pointer) &&
                         !font_box->contains(ui.pointer) && !ui.popup_just_opened;
    if (ui.popup(kFontList, list)) {
      for (std::size_t i = 0; i < captions::kFonts.size(); ++i) {
        const Rect row{list.x + 4, list.y + 4 + 34 * static_cast<float>(i), list.w - 8, 34};
        const Response r = ui.interact(kFontRow + i, row);
        if (r.hovered) {
          ui.draw().fill_rounded(row, 5, theme(ui, Theme::widget_hover));
          ui.cursor = CursorKind::Hand;
        }
        if (st.style.font == captions::kFonts[i]) {
          ui.icon({row.x + 6, row.y, 16, row.h}, kIconCheck, 12, theme(ui, Theme::accent));
        }
        captions::draw_font_sample_tile(*this, ui, device, queue, renderer, captions::kFonts[i],
                                        {list.x + 28, row.y + 3, list.w - 38, 28});
        if (r.clicked) {
          st.style.font = std::string(captions::kFonts[i]);
          changed = true;
          ui.popup_open = false;
        }
      }
    }
    ui.layer = kLayerOverlay;
    if (outside) ui.popup_open = false;
  }
  // Lasts for the opening frame only, so the next press outside can close the list.
  ui.popup_just_opened = false;
  // Any change to the look restarts the preview from its first word. Source and accuracy come
  // later and don't restart it.
  if (changed) st.preview_started = now;

  // Source and accuracy.
  {
    const bool tall = captions::portrait(project.settings);
    // The section goes where the card has room: under the style column for a tall preview,
    // otherwise under the preview. In the tall case, the 94 puts the last row's lower edge 8 above
    // B.
    const float sx = tall ? x0 : c.x + 22;
    const float sy = tall ? B - 94 : P.bottom() + 24;
    const float sw = tall ? colw : P.w;
    const float lw = tall ? 118 : 92;
    text(ui, {sx, sy, sw, 16}, face::semibold, small, theme(ui, Theme::text_faint), "SOURCE");
    const auto row_label = [&](float ry, std::string_view s) {
      text(ui, {sx, ry, lw, 28}, face::regular, normal, theme(ui, Theme::text_dim), s);
    };
    static const std::vector<std::string> kSources = {"Whole timeline", "In–Out", "Selected clip"};
    row_label(sy + 22, "Caption");
    std::size_t source = st.source;
    if (ui.segmented(kSource, {sx + lw, sy + 22, sw - lw, 28}, source, kSources)) {
      st.source = static_cast<std::uint8_t>(source);
    }
    static const std::vector<std::string> kModels = {"Fast", "Balanced", "Best"};
    row_label(sy + 58, "Accuracy");
    std::size_t model = static_cast<std::size_t>(std::min<std::uint64_t>(st.style.model, 3));
    if (ui.segmented(kAccuracy, {sx + lw, sy + 58, sw - lw, 28}, model, kModels)) {
      st.style.model = model;
    }
  }

  // Info line and footer.
  const auto range = caption_source_range(*this, st.source);
  // The range was computed after the source control ran, so a new choice shows here and applies to
  // Generate in the same frame.
  if (range) {
    text(ui, {c.x + 22, footer, 0.5f * W, 32}, face::regular, normal, theme(ui, Theme::text_faint),
         captions::info_line(range->second - range->first, project.settings, st.style.model,
                             st.model_present));
  } else {
    text(ui, {c.x + 22, footer, 0.5f * W, 32}, face::regular, normal, theme(ui, 21),
         captions::source_error(st.source));
  }
  // The buttons are placed from the right edge leftwards, each step being the button's width plus
  // a gap of 8. Without title clips, Cancel moves into the place of Restyle.
  float bx = c.right() - 190;
  bool generate = ui.primary_button(kGenerate, {bx, footer, 168, 32}, "Generate captions").clicked;
  bool restyle = false;
  if (!st.restyle_ids.empty()) {
    bx -= 178;
    restyle = ui.button(kRestyle, {bx, footer, 170, 32},
                        "Restyle " + caption_count_text(st.restyle_ids.size()))
                  .clicked;
  }
  bx -= 108;
  const bool cancel = ui.button(kCancel, {bx, footer, 100, 32}, "Cancel").clicked;
  // take_key comes last, so an open list or a text field still finds its Enter.
  if (!ui.popup_open && !ui.text_edit && ui.take_key(KeyKind::Enter)) generate = true;
  ui.layer = kLayerBase;
  // Asks for another frame as long as the dialog is open, which keeps the preview moving.
  ui.repaint = true;

  // Actions.
  if (restyle) {
    // Comes before Generate, so Restyle wins if both are set in one frame.
    captions::restyle(*this, st, now);
    return false;
  }
  // Without a usable range the dialog stays open with the error line showing.
  if (generate && range) {
    captions::generate(*this, st, *range, now);
    return false;
  }
  // On Cancel the preferences were never written, so the changes made in the dialog are dropped
  // with its state.
  return !cancel;
}

}  // namespace zinvo
