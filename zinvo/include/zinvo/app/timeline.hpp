// The timeline panel's arithmetic, kept apart from drawing so that it can be
// checked without a window: the panel's regions and track rows, the mouse
// wheel, the scroll clamp and the playhead follow, the ruler's steps and
// labels, markers, clip rectangles, filmstrip tiles, waveform columns, the
// clip colours and badges, and the toolbar's captions button and job pill;
// the pointer step, the context menus and the drops from the browser. The
// state the Editor keeps between frames is in timeline_state.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zinvo/app/actions.hpp"
#include "zinvo/app/browser_state.hpp"
#include "zinvo/app/timeline_state.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

struct Editor;

// One displayed track, in display order.
struct TrackRow {
  float x = 0, y = 0, width = 0, height = 0;
  std::size_t track = 0;  // index into the project's tracks
};

namespace timeline {

// Widget id of the transition popup the clips' transition labels open.
inline constexpr std::uint64_t kTransitionPopupId = 0x7157'0000'0000'0001ull;

inline constexpr double kMinZoom = 0.02, kMaxZoom = 40;
inline constexpr float kHeaderColumn = 168, kRulerHeight = 26, kBottomFree = 6, kScrollLane = 10;

// A double as a 64-bit integer, saturating at the ends; NaN gives 0.
std::int64_t saturate(double v);

// x of frame f: computed in 64 bits, then narrowed.
float frame_x(const TimelineView& view, double f);
// The frame under x, unrounded.
double frame_at(const TimelineView& view, float x);

// The panel's regions for the content rectangle; `view` takes the clip
// area's rectangle fields.
struct Regions {
  float header_w = 0, ruler_h = 0;
  Rect ruler;      // (cx, cy, cw, rh)
  Rect clip_area;  // (cx + hw, cy + rh, W, H)
};
Regions layout(Rect content, TimelineView& view);

// (video, audio) row heights for the `track_height` preference.
std::pair<float, float> row_heights(std::uint64_t track_height);
// The rows in display order (video tracks last-first, then audio tracks) and
// the total content height T.
std::vector<TrackRow> track_rows(const Project& project, Rect content, const TimelineView& view,
                                 std::uint64_t track_height, float& total);

// Zoom to fit E frames into the view: (px_per_frame, first_frame = 0).
void zoom_to_fit(TimelineView& view, std::int64_t end);
// Zoom by `factor` keeping the point `anchor` px right of `left` in place.
void zoom_at(TimelineView& view, double factor, double anchor);
// Scroll time by d wheel notches (80 px each; positive goes earlier).
void scroll_time(TimelineView& view, double d);

// This frame's wheel. Returns whether the wheel was consumed (both deltas
// are then zero for the other widgets).
struct Wheel {
  float wx = 0, wy = 0;
  bool shift = false, ctrl = false;
};
bool apply_wheel(TimelineView& view, const Wheel& wheel, float pointer_x, bool wheel_zooms,
                 float total, float area_h);

// The later of the timeline end and the playhead stays right of 75 % of the
// view; then, while playing, the `follow` preference (0 page, 1 smooth, 2 off).
void clamp_scroll(TimelineView& view, std::int64_t end, std::int64_t playhead);
void follow_playhead(TimelineView& view, std::int64_t playhead, std::uint64_t follow);

// -- Ruler

// The major tick step M in frames; never 0 (a rate of 0 falls back to whole
// frames).
double major_step(double fps, double px_per_frame);
struct Tick {
  double t = 0;  // frame
  float x = 0;   // rounded position
  float xf = 0;  // unrounded position
  bool major = false;
};
std::vector<Tick> ruler_ticks(const TimelineView& view, float area_w, double fps);
// The label of a major tick at frame t.
std::string tick_label(double t, double major, double fps, std::uint64_t time_display);
// The playhead readout over the header column.
std::string readout(std::int64_t playhead, const Settings& s, std::uint64_t time_display);

// Marker colour by `color` mod 6.
Color marker_color(std::uint8_t color);
// The first marker in project order within 6 px of x.
std::optional<std::size_t> marker_under(const Project& project, const TimelineView& view, float x);

// -- Clips

// A clip's rectangle in its row, or nothing when it lies outside the view
// horizontally (W the clip area's full width).
std::optional<Rect> clip_rect(const TimelineView& view, const TrackRow& row, const Clip& clip,
                              float area_w);
// Body colour Z before the body, band and outline derive from it.
Color clip_color(const Clip& clip, TrackKind kind, bool selected);
// "FREEZE", "{}%" or "" for a speed.
std::string speed_badge(double speed);
// The display names of the clip's transition kinds joined with " + ".
std::string transition_label(const Clip& clip);

// The filmstrip's tiles: their x and the source frame each asks for.
struct FilmTile {
  float x = 0;
  std::uint64_t frame = 0;
};
struct FilmstripInput {
  Rect inner;            // I
  float vl = 0, vr = 0;  // visible span of I
  float lh = 0;          // lower area height
  std::uint32_t video_w = 0, video_h = 0;
  double media_fps = 0, project_fps = 0;
  std::uint64_t last_frame = 0;
};
std::vector<FilmTile> filmstrip_tiles(const TimelineView& view, const Clip& clip,
                                      const FilmstripInput& in, float& tile_w);

// The waveform's peak byte for the column [x, x + 1): the largest byte of all
// channels over the entries the column covers.
std::uint8_t column_peak(std::span<const std::uint8_t> peaks, std::size_t channels,
                         const TimelineView& view, const Clip& clip, double fps, float x);
// Half-height of a column for peak m at `volume` in a lower area lh high.
float wave_amplitude(std::uint8_t m, double volume, float lh);
// y of the volume line inside a lower area starting at `band_bottom`.
float volume_line_y(double volume, float band_bottom, float lh);

// -- Toolbar

// The captions button's label.
std::string captions_label(bool running, bool stopping, std::uint8_t phase, float fraction,
                           bool hovered);
// The job pill: imports first, then the export, then a packed save.
struct JobPill {
  std::string label;
  float progress = 0;
  std::string text() const;  // "{label}  {percent}%"
};
std::optional<JobPill> job_pill(const Editor& editor);

// -- Pointer interaction

// The part of a clip under the pointer.
enum class HoverZone : std::uint8_t {
  None,
  Body,
  Keyframe,
  LeftEdge,
  RightEdge,
  FadeIn,
  FadeOut,
  VolumeLine,
};

// The hovered clip: its zone, id, track index and rectangle, and for a
// keyframe the key's absolute frame.
struct Hover {
  HoverZone zone = HoverZone::None;
  std::uint32_t clip = 0;
  std::size_t track = 0;
  Rect rect;
  std::int64_t key_frame = 0;
};

// The zone of `clip` (drawn in `r`) at the pointer p, which lies in r.
HoverZone clip_zone(const TimelineView& view, const Clip& clip, TrackKind kind, bool selected,
                    Rect r, Vec2 p, std::int64_t& key_frame);
// The clip under p inside the clip area (W wide) with its zone; zone None
// when no clip is there.
Hover hover_at(const Project& project, std::span<const std::uint32_t> selection,
               const TimelineView& view, std::span<const TrackRow> rows, float area_w, Vec2 p);
// The track of the first row whose lane (the row and the 2 px below it)
// holds y.
std::optional<std::size_t> lane_track(std::span<const TrackRow> rows, float y);
// The track of the first row holding p (x and y inside the row).
std::optional<std::size_t> row_track(std::span<const TrackRow> rows, Vec2 p);
// The hover tooltip of a clip for its zone.
std::string clip_tooltip(const Project& project, const Clip& clip, HoverZone zone,
                         std::int64_t key_frame);
// 20 × log10 of a volume, floored at −80 dB.
float volume_db(double volume);

// One frame of pointer input over the clip area, as the panel reads it from
// the Ui and the clip area's response.
struct PointerInput {
  Vec2 pointer;
  bool inside = false;   // the pointer is inside the clip area (and the panel)
  bool hovered = false;  // the clip area's response is hovered
  bool pressed = false;  // a primary press on the clip area
  bool double_click = false;
  bool secondary = false;  // a secondary click on the clip area
  bool held = false;       // the primary button is down
  bool ctrl = false, shift = false, alt = false;
  bool hover_allowed = true;  // no widget held the pointer before this frame
  bool transition_popup_open = false;
  bool media_drag = false;  // a media tile is being dragged in from the browser
  bool widget_free = true;  // no widget holds the pointer and no text is edited
};

// Which timeline popup the frame opens at the pointer.
enum class PopupRequest : std::uint8_t { None, ClipMenu, GapMenu };

// What the frame asks of the Ui, besides the edits it made.
struct PointerRequests {
  std::optional<CursorKind> cursor;
  std::optional<Tooltip> tooltip;
  PopupRequest popup = PopupRequest::None;
  std::optional<std::int64_t> blade_frame;  // where the blade preview line goes
  std::optional<Rect> marquee;              // the rubber band, normalised
  // The value label of a fade ("Fade in 0.50s") or volume ("+1.5 dB") drag.
  std::optional<std::string> drag_label;
  bool volume_label = false;
  Hover hover;
};

// The clip area's pointer step for one frame: hover zone, cursor, tooltip,
// the blade preview, a press (selection, cut or the start of a drag), the
// step and release of the drag in progress, a right click's menu, and the
// live edit commit. `area_w` is the clip area's full width W.
PointerRequests pointer_step(Editor& e, const PointerInput& in, std::span<const TrackRow> rows,
                             float area_w);

// The marquee's selection for the rectangle from `press` to `pointer`.
std::vector<std::uint32_t> marquee_selection(const Project& project, const TimelineView& view,
                                             std::span<const TrackRow> rows,
                                             std::span<const std::uint32_t> base, Vec2 press,
                                             Vec2 pointer);

// -- Context menus

inline constexpr std::uint64_t kClipMenuId = 0x7157'0000'0000'0002ull;
inline constexpr std::uint64_t kGapMenuId = 0x7157'0000'0000'0003ull;

// The six label colours after the transparent "no label" swatch.
const std::array<Color, 7>& label_swatches();

// The clip menu's rows and, row for row, the command an entry queues.
struct ClipMenu {
  std::vector<MenuItem> items;
  std::vector<std::optional<MenuCommand>> commands;
};
ClipMenu clip_menu(const Editor& e);
std::vector<MenuItem> gap_menu(const Editor& e);
// One entry per transition kind, checked when the clip has it; empty when
// the clip does not exist.
std::vector<MenuItem> transition_menu(const Project& project, std::uint32_t clip);

// What choosing an entry does. `swatch` is the chosen swatch of the label row.
void choose_clip_menu(Editor& e, std::size_t index, std::uint64_t swatch);
void choose_gap_menu(Editor& e, std::size_t index, double now);
void choose_transition(Editor& e, std::uint32_t clip, std::size_t index);
// Opens the popup a pointer step asked for at the pointer.
void open_popup(Ui& ui, PopupRequest popup);
// Draws whichever of the three menus is open and runs the entry chosen.
void menus_step(Editor& e, Ui& ui);

// -- Drops from the browser

// Where a browser drag would land.
struct DropTarget {
  enum class Kind : std::uint8_t { None, NewClip, ApplyToClip, TransitionAtCut };
  Kind kind = Kind::None;
  std::size_t track = 0;  // NewClip
  std::int64_t frame = 0;
  std::uint32_t clip = 0;  // ApplyToClip; TransitionAtCut: the clip starting at the cut
  friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

// A dragged media's length in frames at the project's rate.
std::int64_t media_drop_length(const Media& media, const Settings& settings);
// The track a media of that kind lands on: the first row under the pointer
// with a track of the kind, else the first track of the kind.
std::optional<std::size_t> media_drop_track(const Project& project, std::span<const TrackRow> rows,
                                            Vec2 pointer, TrackKind kind);
// The audio track that goes with video track `video`: the same position
// among the audio tracks, else the first audio track.
std::optional<std::size_t> partner_audio_track(const Project& project, std::size_t video);
// Where an item dropped at the pointer lands (`frame` is the snapped frame of
// a new clip; `inside`: the pointer is inside the clip area).
DropTarget item_drop_target(const Project& project, const TimelineView& view,
                            std::span<const TrackRow> rows, const BrowserItem& item, Vec2 pointer,
                            bool inside, std::int64_t frame);
// The drags from the browser for one frame: the landing place drawn, the
// drop performed on the first frame the button is up. `area` is the clip
// area (W wide).
void drops_step(Editor& e, Ui& ui, std::span<const TrackRow> rows, Rect area);

}  // namespace timeline
}  // namespace zinvo
