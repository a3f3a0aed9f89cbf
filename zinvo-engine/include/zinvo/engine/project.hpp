// The edit document: Project with its media, tracks, clips, effects, keyframe
// animations, titles and markers; the undo history; the timeline edit
// operations; keyframe evaluation and the text forms of the enumerations.
//
// Units: frame numbers and lengths are signed 64-bit counts of frames at the
// project rate (Settings::fps_num / fps_den). Clip starts and marker positions
// count from the start of the timeline, key times from the clip's start.
// Records are values that name each other only by numeric id. The track list
// of a Project and the clip list of a Track are SharedLists (shared_list.hpp):
// a copy shares every track and clip with its original, and the first change
// to a shared one copies only that one, so copies behave as independent
// values and are cheap to make and keep (undo snapshots, jobs on other
// threads). Tracks and clips are read as before (project.tracks[i].clips[j]);
// they are changed through tracks.edit(i), clips.edit(j) or Project::clip_mut.
// == compares every field (floats by IEEE equality, so NaN differs from
// itself; paths component by component), except that a track or clip that is
// the same storage in both documents is equal without looking at its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zinvo/engine/shared_list.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// Enumerations (one byte each; the enumerator is the stored index)
// ---------------------------------------------------------------------------

enum class TrackKind : std::uint8_t { Video, Audio };

// Curve of the keyframe segment that starts at a key.
enum class Ease : std::uint8_t { Linear, In, Out, InOut, Hold };

enum class FxKind : std::uint8_t {
  BrightnessContrast,
  Exposure,
  WhiteBalance,
  HueSaturation,
  HighlightsShadows,
  Filter,
  Fade,
  Vignette,
  Sharpen,
  Grain,
  Blur,
  Glow,
  ZoomBlur,
  Pixelate,
  RgbSplit,
  Vhs,
  Posterize,
  Invert,
  ChromaKey,
  Crop,
  Flip,
  Shake,
  Blend
};

// Entrance and exit animations; None is no animation.
enum class AnimKind : std::uint8_t {
  None,
  Fade,
  SlideLeft,
  SlideRight,
  SlideUp,
  SlideDown,
  ZoomIn,
  ZoomOut,
  Pop,
  Spin,
  SpinFull,
  Blur,
  Rise,
  Drop,
  Swing,
  Flip,
  Stretch,
  Squeeze,
  Wipe,
  Glitch,
  Flash,
  Roll,
  Typewriter
};

// Looping animations over a whole clip; None is no animation.
enum class LoopKind : std::uint8_t {
  None,
  Pulse,
  Heartbeat,
  Sway,
  Float,
  Bounce,
  Wobble,
  Jitter,
  Rotate,
  Flicker,
  Breathe
};

enum class TransitionKind : std::uint8_t {
  Dissolve,
  DipBlack,
  DipWhite,
  Flash,
  WipeLeft,
  WipeRight,
  WipeUp,
  WipeDown,
  WipeDiagonal,
  BarnDoor,
  Iris,
  Clock,
  SlideLeft,
  SlideRight,
  SlideUp,
  SlideDown,
  PushLeft,
  PushRight,
  PushUp,
  PushDown,
  ZoomIn,
  ZoomOut,
  Spin,
  Blur,
  Glitch,
  Pixelate,
  Whip
};

// Variant names, indexed by the enumerator (also the project file's names).
inline constexpr std::array<std::string_view, 2> kTrackKindNames = {"Video", "Audio"};
inline constexpr std::array<std::string_view, 5> kEaseNames = {"Linear", "In", "Out", "InOut",
                                                               "Hold"};
inline constexpr std::array<std::string_view, 23> kFxKindNames = {"BrightnessContrast",
                                                                  "Exposure",
                                                                  "WhiteBalance",
                                                                  "HueSaturation",
                                                                  "HighlightsShadows",
                                                                  "Filter",
                                                                  "Fade",
                                                                  "Vignette",
                                                                  "Sharpen",
                                                                  "Grain",
                                                                  "Blur",
                                                                  "Glow",
                                                                  "ZoomBlur",
                                                                  "Pixelate",
                                                                  "RgbSplit",
                                                                  "Vhs",
                                                                  "Posterize",
                                                                  "Invert",
                                                                  "ChromaKey",
                                                                  "Crop",
                                                                  "Flip",
                                                                  "Shake",
                                                                  "Blend"};
inline constexpr std::array<std::string_view, 23> kAnimKindNames = {
    "None",    "Fade",    "SlideLeft", "SlideRight", "SlideUp", "SlideDown", "ZoomIn",    "ZoomOut",
    "Pop",     "Spin",    "SpinFull",  "Blur",       "Rise",    "Drop",      "Swing",     "Flip",
    "Stretch", "Squeeze", "Wipe",      "Glitch",     "Flash",   "Roll",      "Typewriter"};
inline constexpr std::array<std::string_view, 11> kLoopKindNames = {
    "None",   "Pulse",  "Heartbeat", "Sway",    "Float",  "Bounce",
    "Wobble", "Jitter", "Rotate",    "Flicker", "Breathe"};
inline constexpr std::array<std::string_view, 27> kTransitionKindNames = {
    "Dissolve", "DipBlack",     "DipWhite", "Flash",     "WipeLeft", "WipeRight", "WipeUp",
    "WipeDown", "WipeDiagonal", "BarnDoor", "Iris",      "Clock",    "SlideLeft", "SlideRight",
    "SlideUp",  "SlideDown",    "PushLeft", "PushRight", "PushUp",   "PushDown",  "ZoomIn",
    "ZoomOut",  "Spin",         "Blur",     "Glitch",    "Pixelate", "Whip"};

// Text form of an enumeration value: its variant name.
std::string_view to_string(TrackKind v);
std::string_view to_string(Ease v);
std::string_view to_string(FxKind v);
std::string_view to_string(AnimKind v);
std::string_view to_string(LoopKind v);
std::string_view to_string(TransitionKind v);

// A list of transition kinds as "[Dissolve, Iris]"; "[]" when empty.
std::string fmt_list(std::span<const TransitionKind> kinds);

// ---------------------------------------------------------------------------
// Small records
// ---------------------------------------------------------------------------

// Red, green, blue, nominally 0 to 1.
using Rgb = std::array<float, 3>;

// Frame format of the timeline. Operations that divide by fps_den use 1 when
// it is 0.
struct Settings {
  std::uint32_t width = 1920;  // output picture, pixels
  std::uint32_t height = 1080;
  std::uint32_t fps_num = 30;  // frame rate as a fraction
  std::uint32_t fps_den = 1;

  friend bool operator==(const Settings&, const Settings&) = default;
};

struct VideoMeta {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps_num = 0;  // the source's own rate
  std::uint32_t fps_den = 1;
  std::uint64_t frames = 0;  // number of pictures
  std::uint8_t depth = 8;    // bits per sample

  friend bool operator==(const VideoMeta&, const VideoMeta&) = default;
};

struct AudioMeta {
  std::uint64_t frames = 0;  // audio sample frames (48 kHz once ingested)

  friend bool operator==(const AudioMeta&, const AudioMeta&) = default;
};

// One imported source.
struct Media {
  std::uint32_t id = 0;            // given by the importer, not taken from next_id
  std::string name;                // display name
  std::filesystem::path source;    // the imported file
  std::filesystem::path cache;     // the container holding the ingested media
  std::optional<VideoMeta> video;  // absent for audio-only sources
  std::optional<AudioMeta> audio;  // absent when the source has no audio
  double duration = 0.0;           // seconds; still images carry 86400
  bool is_image = false;

  friend bool operator==(const Media&, const Media&) = default;
};

struct Marker {
  std::int64_t at = 0;     // timeline frame
  std::uint8_t color = 0;  // colour label index
  std::string name;

  friend bool operator==(const Marker&, const Marker&) = default;
};

// Static transform, audio and fade properties of a clip (new-clip values).
// brightness, contrast and saturation exist for old files only; a loaded or new
// project holds 0, 1 and 1 there.
struct ClipProps {
  float opacity = 1.0f;
  float x = 0.0f;  // horizontal offset from the frame centre, project pixels
  float y = 0.0f;  // vertical offset from the frame centre, project pixels
  float scale = 1.0f;
  float rotation = 0.0f;      // degrees
  float volume = 1.0f;        // linear gain
  float pan = 0.0f;           // -1 left .. +1 right
  std::int64_t fade_in = 0;   // frames
  std::int64_t fade_out = 0;  // frames
  float brightness = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;

  friend bool operator==(const ClipProps&, const ClipProps&) = default;
};

// One effect: six parameter values (meaning per kind in FX_PARAMS, fx.hpp;
// unused slots hold 0) and a colour (the key colour of ChromaKey, else black).
struct Effect {
  FxKind kind = FxKind::BrightnessContrast;
  bool on = true;
  std::array<float, 6> p{};
  Rgb color{};

  friend bool operator==(const Effect&, const Effect&) = default;
};

// An animatable parameter: one of the seven ClipProps values, or value `index`
// (0..5; larger reads as 5) of the clip's first effect of kind `fx`.
struct Param {
  enum class Tag : std::uint8_t { X, Y, Scale, Rotation, Opacity, Volume, Pan, Fx };
  Tag tag = Tag::X;
  FxKind fx = FxKind::BrightnessContrast;  // Fx only
  std::uint8_t index = 0;                  // Fx only

  static constexpr Param x() { return {Tag::X}; }
  static constexpr Param y() { return {Tag::Y}; }
  static constexpr Param scale() { return {Tag::Scale}; }
  static constexpr Param rotation() { return {Tag::Rotation}; }
  static constexpr Param opacity() { return {Tag::Opacity}; }
  static constexpr Param volume() { return {Tag::Volume}; }
  static constexpr Param pan() { return {Tag::Pan}; }
  static constexpr Param effect(FxKind kind, std::uint8_t i) { return {Tag::Fx, kind, i}; }

  // Tags compare first; Fx also compares kind and index.
  friend constexpr bool operator==(const Param& a, const Param& b) {
    return a.tag == b.tag && (a.tag != Tag::Fx || (a.fx == b.fx && a.index == b.index));
  }
};

// Variant names of Param, indexed by Param::Tag.
inline constexpr std::array<std::string_view, 8> kParamNames = {
    "X", "Y", "Scale", "Rotation", "Opacity", "Volume", "Pan", "Fx"};

// "Opacity", or "Fx(ChromaKey, 2)" for an effect parameter.
std::string to_string(const Param& p);

struct Key {
  std::int64_t t = 0;  // frames from the clip's start
  float v = 0.0f;
  Ease ease = Ease::Linear;  // curve from this key to the next

  friend bool operator==(const Key&, const Key&) = default;
};

// Keyframes of one parameter, sorted by t with distinct t.
struct Anim {
  Param p;
  std::vector<Key> keys;

  friend bool operator==(const Anim&, const Anim&) = default;
};

// Entrance or exit animation; kind None with len 0 is the neutral value.
struct ClipAnim {
  AnimKind kind = AnimKind::None;
  std::int64_t len = 0;  // frames

  friend bool operator==(const ClipAnim&, const ClipAnim&) = default;
};

struct LoopAnim {
  LoopKind kind = LoopKind::None;
  float speed = 0.0f;  // cycles per second

  friend bool operator==(const LoopAnim&, const LoopAnim&) = default;
};

// Text and style of a title clip. The member defaults are the default title.
struct Title {
  std::string text = "Your Title";  // lines separated by "\n"
  std::string font = "Montserrat";  // family name
  float size = 110.0f;
  Rgb color = {1.0f, 1.0f, 1.0f};
  std::uint8_t align = 1;  // 0 left, 1 centre, 2 right
  float outline = 0.0f;    // outline width
  Rgb outline_color = {0.0f, 0.0f, 0.0f};
  float shadow = 0.35f;
  float bg = 0.0f;  // opacity of the box behind the text, 0 for no box
  Rgb bg_color = {0.0f, 0.0f, 0.0f};
  float line_height = 1.15f;
  float tracking = 0.0f;  // letter spacing
  // Byte offsets into text: characters starting in [first, second) are drawn
  // in highlight_color.
  std::optional<std::pair<std::size_t, std::size_t>> highlight;
  Rgb highlight_color = {1.0f, 0.86f, 0.2f};
  std::string raw;  // stored, copied, compared and written only

  // The default title style ("Your Title" in Montserrat 110, white, centred).
  static Title default_title() { return Title{}; }

  friend bool operator==(const Title&, const Title&) = default;
};

// A ready-made title offered by the browser.
struct TitlePreset {
  std::string_view label;
  Title title;
};

// The eleven built-in presets, freshly built on each call: "Title",
// "Headline", "Subtitle", "Lower Third", "Big Bold", "Outline", "Elegant",
// "Script", "Marker", "Code", "Caption".
std::vector<TitlePreset> title_presets();

struct Gradient {
  Rgb a{};
  Rgb b{};
  float angle = 0.0f;  // degrees

  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// Generated content of a clip: a title, a solid colour or a gradient.
struct Generator {
  std::variant<Title, Rgb, Gradient> value;

  // "Color", "Gradient", or a title's first line trimmed and cut to 40
  // characters ("Title" when that line is blank).
  std::string label() const;

  friend bool operator==(const Generator&, const Generator&) = default;
};

// ---------------------------------------------------------------------------
// Clips and tracks
// ---------------------------------------------------------------------------

// A piece of media or a generated item on a track. Member defaults are the
// values of a new clip (len is set by whoever makes it).
struct Clip {
  std::uint32_t id = 0;               // from next_id; 0 only before placement
  std::uint32_t media = 0;            // Media id; 0 for generated clips
  std::int64_t start = 0;             // timeline frame of the first frame
  std::int64_t len = 0;               // frames on the timeline (at least 1 once placed)
  double src_in = 0.0;                // source position of the first frame, project-rate frames
  std::optional<std::uint32_t> link;  // id of the partner clip
  ClipProps props;
  double speed = 1.0;  // playback speed, 1 normal, 0 a freeze frame
  bool enabled = true;
  std::uint8_t color = 0;     // colour label index
  std::int64_t dissolve = 0;  // transition length at the start, frames; <= 0 none
  std::vector<TransitionKind> trans = {TransitionKind::Dissolve};
  std::vector<Effect> effects;  // applied in list order
  std::vector<Anim> anims;
  ClipAnim anim_in;
  ClipAnim anim_out;
  LoopAnim anim_loop;
  std::optional<Generator> gen;  // absent for media clips

  // The first frame after the clip, start + len, stopping at the 64-bit
  // limits so that no clip built in memory overflows its end.
  std::int64_t end() const {
    std::int64_t r = 0;
    if (__builtin_add_overflow(start, len, &r)) return len > 0 ? INT64_MAX : INT64_MIN;
    return r;
  }

  // Value of `p` at timeline frame `t` (fractional frames allowed): keys
  // interpolated with the earlier key's ease, held before the first and after
  // the last key; the static value when no animation of p has keys.
  // Allocates nothing; safe on any thread.
  float param_value(const Param& p, double t) const;
  // Adds or replaces the key of `p` at timeline frame `frame`. Non-finite
  // values are refused (the clip is unchanged).
  void set_key(const Param& p, std::int64_t frame, float v);
  // Writes `v` where an inspector edit puts it: a key when p is animated,
  // otherwise the static value. Non-finite values are refused.
  void set_param(const Param& p, std::int64_t frame, float v);
  // Removes p's animation, keeps its value at `frame` as the static value and
  // returns that value.
  float stop_animating(const Param& p, std::int64_t frame);
  // Ascending distinct key times (relative to start) of all animations.
  std::vector<std::int64_t> key_times() const;

  // Whether b directly continues a (same source, adjacent, same look).
  static bool continues_into(const Clip& a, const Clip& b);

  friend bool operator==(const Clip&, const Clip&) = default;
};

// The farthest a clip may start, last or end from frame 0, either way: 2^53
// frames, within which every frame number is exact as a double and the
// editor's sums of positions and lengths cannot overflow. The project file
// holds no clip beyond it (its reader refuses one, its writer will not write
// one), and the editor refuses an edit that would place a clip there.
inline constexpr std::int64_t kFrameLimit = std::int64_t{1} << 53;

// Whether the clip's start, length and end all lie within ±kFrameLimit.
inline bool within_frame_limit(const Clip& c) {
  const auto inside = [](std::int64_t v) { return v >= -kFrameLimit && v <= kFrameLimit; };
  // The end is summed only once both parts are known to be small.
  return inside(c.start) && inside(c.len) && inside(c.start + c.len);
}

// A pair (start frame, length).
using Span = std::pair<std::int64_t, std::int64_t>;

struct Track {
  std::uint32_t id = 0;  // from next_id
  TrackKind kind = TrackKind::Video;
  std::string name;        // "V1", "A2", ... (see Project::add_track)
  SharedList<Clip> clips;  // sorted by start
  bool mute = false;       // audio silenced
  bool lock = false;       // protected from the edits that honour it
  bool hide = false;       // video not shown

  // Empties the frames [from, to) of this track: overlapping clips are
  // trimmed, cut in two (the right piece takes a new id from `next_id`, which
  // is incremented, and no link) or dropped. Nothing moves and nothing is
  // re-sorted. Each clip cut in two is added to `cut` as (left id, right id)
  // when given, for Project::link_cut_pieces.
  void clear_span(std::int64_t from, std::int64_t to, std::uint32_t& next_id,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>* cut = nullptr);

  friend bool operator==(const Track&, const Track&) = default;
};

using ClipList = SharedList<Clip>;
using TrackList = SharedList<Track>;

// Stable sort by start (equal starts keep their order).
void sort_clips_by_start(std::vector<Clip>& clips);
void sort_clips_by_start(ClipList& clips);
// Ascending by start, then by length.
void sort_spans(std::vector<Span>& spans);

// ---------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------

struct Project {
  std::string name;
  Settings settings;
  std::vector<Media> media;
  TrackList tracks;             // video and audio tracks may interleave
  std::uint32_t next_id = 1;    // next track or clip id; only grows
  std::vector<Marker> markers;  // sorted by at

  // A project with that name and format, no media or markers, and the tracks
  // V1 (id 1), V2 (id 2), A1 (id 3), A2 (id 4); next_id is then 5.
  static Project new_project(std::string name, Settings settings);

  // Appends an empty track named V<n> or A<n> (n = tracks of that kind + 1)
  // with id next_id; returns the id.
  std::uint32_t add_track(TrackKind kind);

  // First clip with that id (tracks in order, clips in order), or null.
  const Clip* clip(std::uint32_t id) const;
  // The same clip for change, owned by this project alone (its track and clip
  // stop sharing storage with copies); valid until the project is copied.
  Clip* clip_mut(std::uint32_t id);
  // Track index and clip index of the first clip with that id.
  std::optional<std::pair<std::size_t, std::size_t>> locate(std::uint32_t id) const;

  // Largest end (start + len) of the last clip of each track; 0 without clips.
  std::int64_t end_frame() const;
  // The id of the first clip (tracks in order, clips in order) that is not
  // within_frame_limit, or none.
  std::optional<std::uint32_t> clip_beyond_frame_limit() const;

  // --- overwrite placement, splitting, deleting ---

  // Gives the clip an id when it has none, clears its span on track `track`
  // (overwrite), appends it and re-sorts; returns the id. An index outside
  // tracks places nothing and returns 0.
  // The clips its overwrite cuts in two are added to `cut` as in
  // Track::clear_span.
  std::uint32_t place_clip(std::size_t track, Clip clip,
                           std::vector<std::pair<std::uint32_t, std::uint32_t>>* cut = nullptr);
  // Cuts every clip of an unlocked track that holds `frame` strictly inside;
  // returns the ids of the right pieces in track order.
  std::vector<std::uint32_t> split_at(std::int64_t frame);
  // The same, limited to the clips whose ids are listed.
  std::vector<std::uint32_t> split_at(std::int64_t frame, std::span<const std::uint32_t> ids);
  // Removes the clips (locked tracks too); with ripple each track closes the
  // spans of its removed clips. Links to removed clips are cleared.
  void delete_clips(std::span<const std::uint32_t> ids, bool ripple);
  // Removes frames [from, to) from every unlocked track and from the markers.
  void ripple_delete_range(std::int64_t from, std::int64_t to);
  // The empty gap (start, end) of track `track` holding `frame`; the space after
  // the last clip is not a gap. Nothing for an index outside tracks.
  std::optional<std::pair<std::int64_t, std::int64_t>> gap_at(std::size_t track,
                                                              std::int64_t frame) const;
  // Clears every link naming a clip that does not exist.
  void prune_links();
  // For clips cut in two, as (left id, right id): the right pieces of two
  // partners cut together are linked to each other; any other right piece
  // has no link. The left pieces keep theirs.
  void link_cut_pieces(std::span<const std::pair<std::uint32_t, std::uint32_t>> cut);

  // --- moving, trimming, joining, re-timing ---

  // Moves the clips by `delta` frames and `track_offset` positions among the
  // tracks of their own kind, overwriting what lies there. Returns false and
  // changes nothing when any clip would start before 0, its own or the target
  // track is locked, or the target track does not exist.
  bool move_clips(std::span<const std::uint32_t> ids, std::int64_t delta,
                  std::int32_t track_offset);
  // Moves the left edge to `frame`, within the previous clip, the head of the
  // source and start + len - 1; src_in and key times follow.
  void trim_clip_start(std::uint32_t id, std::int64_t frame);
  // Moves the right edge to `frame`, within start + 1, the next clip and the
  // end of the source at the clip's speed.
  void trim_clip_end(std::uint32_t id, std::int64_t frame);
  bool can_join(std::uint32_t id) const;
  // Merges the clip (and its partner) with the next clip of its track.
  bool join_with_next(std::uint32_t id);
  // Re-times the clip and its partner; speed clamped to [0, 100], NaN refused.
  void set_speed(std::uint32_t id, double speed, bool ripple);
  // The ids followed by the ids of their existing linked partners.
  std::vector<std::uint32_t> expand_linked(std::span<const std::uint32_t> ids) const;

  // --- clip creation, markers, transitions, navigation ---

  // Places a video clip and/or an audio clip of the media (linked to each
  // other); returns their ids, video first; empty when the media is unknown.
  std::vector<std::uint32_t> add_media_clips(std::uint32_t media_id, std::int64_t frame,
                                             bool want_video, std::size_t video_track,
                                             bool want_audio, std::size_t audio_track);
  // Places a generated clip of at least one frame; returns its id.
  std::uint32_t add_generated_clip(std::size_t track, std::int64_t frame, std::int64_t len,
                                   Generator gen);
  // Removes the first marker at `frame`, or adds one there (kept sorted).
  void toggle_marker(std::int64_t frame);
  // The transition operations act on the clip and its linked partner.
  void add_transition(std::uint32_t id, TransitionKind kind, std::int64_t default_len);
  void set_transition(std::uint32_t id, TransitionKind kind, std::int64_t len);
  void move_transition(std::uint32_t id, TransitionKind kind, std::int32_t offset);
  void remove_transition(std::uint32_t id, TransitionKind kind);
  // Ids of all clips (all tracks) starting at or after `frame`, in track order.
  std::vector<std::uint32_t> clips_from(std::int64_t frame) const;
  // Frame 0, every marker, and the start and end of every clip not excluded;
  // ascending and distinct.
  std::vector<std::int64_t> edit_points(std::span<const std::uint32_t> excluded) const;

  friend bool operator==(const Project&, const Project&) = default;
};

// An independent copy: it starts out sharing every track and clip with p, and
// neither sees the other's later changes.
inline Project clone_project(const Project& p) { return p; }
// Whole-document equality (next_id, name, settings, media, tracks, markers);
// shared tracks and clips count as equal without comparing their fields.
inline bool project_eq(const Project& a, const Project& b) { return a == b; }

// Length in project frames of `seconds` of source: floor(fps * seconds +
// 0.000001) saturated to 64 bits (NaN gives 0), at least 1.
std::int64_t source_frames(const Settings& settings, double seconds);

// A lazy sequence over `ids`, in order, of copies of the clips found with
// Project::clip that lie on a Video track; other ids are passed over. The
// project must outlive the sequence.
inline auto clips_by_id(const Project& project, std::vector<std::uint32_t> ids) {
  auto video_clip = [&project](std::uint32_t id) -> const Clip* {
    auto at = project.locate(id);
    if (!at || project.tracks[at->first].kind != TrackKind::Video) return nullptr;
    return &project.tracks[at->first].clips[at->second];
  };
  return std::ranges::owning_view(std::move(ids)) | std::views::transform(video_clip) |
         std::views::filter([](const Clip* c) { return c != nullptr; }) |
         std::views::transform([](const Clip* c) { return Clip(*c); });
}

// "hh:mm:ss:ff" at round(num / den) frames per second (at least 1), with a
// leading "-" for negative frames; hours do not wrap.
std::string format_timecode(std::uint32_t fps_num, std::uint32_t fps_den, std::int64_t frame);

// ---------------------------------------------------------------------------
// Undo history
// ---------------------------------------------------------------------------

// Undo and redo stacks of whole project snapshots, oldest first.
struct History {
  std::vector<Project> undo;
  std::vector<Project> redo;
  std::size_t limit = 0;  // most undo snapshots kept; 0 means 500

  // Records `before` as the newest undo state unless it equals the newest one;
  // drops the oldest beyond the limit and empties redo.
  void push(const Project& before);
  // The same, taking over the caller's own copy instead of copying it again.
  void push(Project&& before);
};

}  // namespace zinvo
