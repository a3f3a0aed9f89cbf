// The project file's writer and reader (project_file.hpp).
#include "zinvo/engine/project_file.hpp"

#include <algorithm>
#include <variant>

#include "project_limits.hpp"

namespace zinvo {

using json::Field;
using json::Presence;
using json::Reader;
using json::Record;
using json::Result;
using json::Status;
using json::Writer;
using limits::beyond_read_limits;
using limits::colour_prop_effects;
using limits::has_brightness_contrast;
using limits::has_saturation;
using limits::too_long;
using limits::too_many;
using limits::name_too_long;

// ===========================================================================
// Writing
// ===========================================================================

namespace {

// Gives a bare array of the components in stored order, without names. read_rgb takes exactly
// three back, so the length is part of the format.
void write_rgb(Writer& w, const Rgb& c) {
  w.begin_array();
  for (float v : c) w.f32(v);
  w.end_array();
}

// The values in `p` go out as a fixed run, including those a kind leaves at 0, because
// read_effect_values accepts an array of six and no other length. The keys are the names in
// kEffectFields; a key renamed here has to be renamed there too.
void write_effect(Writer& w, const Effect& e) {
  w.begin_object();
  w.key("kind");
  w.string(to_string(e.kind));
  w.key("on");
  w.boolean(e.on);
  w.key("p");
  w.begin_array();
  for (float v : e.p) w.f32(v);
  w.end_array();
  w.key("color");
  write_rgb(w, e.color);
  w.end_object();
}

// Two shapes, both understood by read_param. A plain parameter is a bare string taken from
// kParamNames by the tag's number, so that table has to follow the order of Param::Tag. Fx carries
// data, so it becomes an object with one member, for example {"Fx": [kind name, 2]} for index 2.
void write_param(Writer& w, const Param& p) {
  if (p.tag != Param::Tag::Fx) {
    w.string(kParamNames[static_cast<std::size_t>(p.tag)]);
    return;
  }
  w.begin_object();
  w.key("Fx");
  w.begin_array();
  w.string(to_string(p.fx));
  w.uint(p.index);
  w.end_array();
  w.end_object();
}

// Keyframes go out in the order the list holds them, and read_keys returns them in the order of
// the file, so a round trip keeps their order without sorting.
void write_anim(Writer& w, const Anim& a) {
  w.begin_object();
  w.key("p");
  write_param(w, a.p);
  w.key("keys");
  w.begin_array();
  for (const Key& k : a.keys) {
    w.begin_object();
    w.key("t");
    w.sint(k.t);
    w.key("v");
    w.f32(k.v);
    w.key("ease");
    w.string(to_string(k.ease));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Serves both anim_in and anim_out. Both members are marked required in kClipAnimFields, so
// neither may be left out here, even when the length is 0.
void write_clip_anim(Writer& w, const ClipAnim& a) {
  w.begin_object();
  w.key("kind");
  w.string(to_string(a.kind));
  w.key("len");
  w.sint(a.len);
  w.end_object();
}

void write_title(Writer& w, const Title& t) {
  w.begin_object();
  w.key("text");
  w.string(t.text);
  w.key("font");
  w.string(t.font);
  w.key("size");
  w.f32(t.size);
  w.key("color");
  write_rgb(w, t.color);
  w.key("align");
  w.uint(t.align);
  w.key("outline");
  w.f32(t.outline);
  w.key("outline_color");
  write_rgb(w, t.outline_color);
  w.key("shadow");
  w.f32(t.shadow);
  w.key("bg");
  w.f32(t.bg);
  w.key("bg_color");
  write_rgb(w, t.bg_color);
  w.key("line_height");
  w.f32(t.line_height);
  w.key("tracking");
  w.f32(t.tracking);
  w.key("highlight");
  // A pair (2, 5) becomes [2, 5]; no highlight becomes null, not a missing key. The difference
  // matters on reading: null clears the highlight, while a missing key leaves what
  // Title::default_title() put there.
  if (t.highlight) {
    w.begin_array();
    w.uint(t.highlight->first);
    w.uint(t.highlight->second);
    w.end_array();
  } else {
    w.null();
  }
  w.key("highlight_color");
  write_rgb(w, t.highlight_color);
  w.key("raw");
  w.string(t.raw);
  w.end_object();
}

// The value is an object with one member whose key names the alternative held, such as {"Color":
// [r, g, b]}. The keys have to match kGeneratorNames. A clip without a generator does not come
// here: write_clip writes null for it.
void write_generator(Writer& w, const Generator& g) {
  w.begin_object();
  if (const auto* t = std::get_if<Title>(&g.value)) {
    w.key("Title");
    write_title(w, *t);
  } else if (const auto* c = std::get_if<Rgb>(&g.value)) {
    w.key("Color");
    write_rgb(w, *c);
  } else {
    // The last branch takes for granted that whatever is neither Title nor Rgb is a Gradient;
    // std::get throws std::bad_variant_access otherwise. A new alternative therefore needs a
    // branch here, a name in kGeneratorNames and a case in read_generator_variant.
    const auto& gr = std::get<Gradient>(g.value);
    w.key("Gradient");
    w.begin_object();
    w.key("a");
    write_rgb(w, gr.a);
    w.key("b");
    write_rgb(w, gr.b);
    w.key("angle");
    w.f32(gr.angle);
    w.end_object();
  }
  w.end_object();
}

// Writes each key of kClipFields, also those the reader could do without, so a written clip does
// not depend on the defaults in force when it is read.
void write_clip(Writer& w, const Clip& c) {
  w.begin_object();
  w.key("id");
  w.uint(c.id);
  w.key("media");
  w.uint(c.media);
  w.key("start");
  w.sint(c.start);
  w.key("len");
  w.sint(c.len);
  w.key("src_in");
  w.f64(c.src_in);
  w.key("link");
  if (c.link) w.uint(*c.link);
  else w.null();
  w.key("props");
  {
    // Brightness, contrast and saturation are still written here although a project that came from
    // project_from_json holds them as effects and has 0, 1, 1 in the props. Values other than
    // those would turn into extra effects the next time the text is read.
    const ClipProps& p = c.props;
    w.begin_object();
    w.key("opacity");
    w.f32(p.opacity);
    w.key("x");
    w.f32(p.x);
    w.key("y");
    w.f32(p.y);
    w.key("scale");
    w.f32(p.scale);
    w.key("rotation");
    w.f32(p.rotation);
    w.key("volume");
    w.f32(p.volume);
    w.key("pan");
    w.f32(p.pan);
    w.key("fade_in");
    w.sint(p.fade_in);
    w.key("fade_out");
    w.sint(p.fade_out);
    w.key("brightness");
    w.f32(p.brightness);
    w.key("contrast");
    w.f32(p.contrast);
    w.key("saturation");
    w.f32(p.saturation);
    w.end_object();
  }
  w.key("speed");
  w.f64(c.speed);
  w.key("enabled");
  w.boolean(c.enabled);
  w.key("color");
  w.uint(c.color);
  w.key("dissolve");
  w.sint(c.dissolve);
  w.key("trans");
  // Written as a list even for a single kind. read_trans also accepts a lone kind, but the list
  // form can hold none, one or several.
  w.begin_array();
  for (TransitionKind k : c.trans) w.string(to_string(k));
  w.end_array();
  w.key("effects");
  w.begin_array();
  for (const Effect& e : c.effects) write_effect(w, e);
  w.end_array();
  w.key("anims");
  w.begin_array();
  for (const Anim& a : c.anims) write_anim(w, a);
  w.end_array();
  w.key("anim_in");
  write_clip_anim(w, c.anim_in);
  w.key("anim_out");
  write_clip_anim(w, c.anim_out);
  w.key("anim_loop");
  w.begin_object();
  w.key("kind");
  w.string(to_string(c.anim_loop.kind));
  w.key("speed");
  w.f32(c.anim_loop.speed);
  w.end_object();
  w.key("gen");
  if (c.gen) write_generator(w, *c.gen);
  else w.null();
  w.end_object();
}

// `video` and `audio` are independent: each is an object when present and null when not, which
// read_optional turns back into an empty optional.
void write_media(Writer& w, const Media& m) {
  w.begin_object();
  w.key("id");
  w.uint(m.id);
  w.key("name");
  w.string(m.name);
  w.key("source");
  // native() hands over the path's own bytes without conversion, and read_path builds the path
  // from the same bytes. This works where the native path type is a char string; project_to_json
  // has checked these bytes to be UTF-8 before coming here.
  w.string(m.source.native());
  w.key("cache");
  w.string(m.cache.native());
  w.key("video");
  if (m.video) {
    const VideoMeta& v = *m.video;
    w.begin_object();
    w.key("width");
    w.uint(v.width);
    w.key("height");
    w.uint(v.height);
    w.key("fps_num");
    w.uint(v.fps_num);
    w.key("fps_den");
    w.uint(v.fps_den);
    w.key("frames");
    w.uint(v.frames);
    w.key("depth");
    w.uint(v.depth);
    w.end_object();
  } else {
    w.null();
  }
  w.key("audio");
  if (m.audio) {
    w.begin_object();
    w.key("frames");
    w.uint(m.audio->frames);
    w.end_object();
  } else {
    w.null();
  }
  w.key("duration");
  w.f64(m.duration);
  w.key("is_image");
  w.boolean(m.is_image);
  w.end_object();
}

}  // namespace

// Checks first, then builds the whole text in memory, so a refused project yields an error message
// and no partial output. The checks mirror the reader's limits: a limit changed on one side has to
// change on the other, or a project could be written that cannot be opened again.
std::expected<std::string, std::string> project_to_json(const Project& project) {
  for (const Media& m : project.media) {
    // Paths are checked ahead of the rest so that a bad one gets a message of its own; the check
    // at the end can only speak of text in general.
    if (!json::valid_utf8(m.source.native()) || !json::valid_utf8(m.cache.native()))
      return std::unexpected("path contains invalid UTF-8 characters");
  }
  // What the reader would refuse is not written.
  if (auto id = project.clip_beyond_frame_limit())
    return std::unexpected("clip " + std::to_string(*id) + " out of range");
  if (auto refused = beyond_read_limits(project)) return std::unexpected(std::move(*refused));
  Writer w;
  w.begin_object();
  w.key("name");
  w.string(project.name);
  w.key("settings");
  w.begin_object();
  w.key("width");
  w.uint(project.settings.width);
  w.key("height");
  w.uint(project.settings.height);
  w.key("fps_num");
  w.uint(project.settings.fps_num);
  w.key("fps_den");
  w.uint(project.settings.fps_den);
  w.end_object();
  w.key("media");
  w.begin_array();
  for (const Media& m : project.media) write_media(w, m);
  w.end_array();
  w.key("tracks");
  w.begin_array();
  // Tracks and the clips within them are written in list order, which is the order the reader
  // restores.
  for (const Track& t : project.tracks) {
    w.begin_object();
    w.key("id");
    w.uint(t.id);
    w.key("kind");
    w.string(to_string(t.kind));
    w.key("name");
    w.string(t.name);
    w.key("clips");
    w.begin_array();
    for (const Clip& c : t.clips) write_clip(w, c);
    w.end_array();
    w.key("mute");
    w.boolean(t.mute);
    w.key("lock");
    w.boolean(t.lock);
    w.key("hide");
    w.boolean(t.hide);
    w.end_object();
  }
  w.end_array();
  w.key("next_id");
  w.uint(project.next_id);
  w.key("markers");
  w.begin_array();
  for (const Marker& m : project.markers) {
    w.begin_object();
    w.key("at");
    w.sint(m.at);
    w.key("color");
    w.uint(m.color);
    w.key("name");
    w.string(m.name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // A text that is not UTF-8 would be stored corrupted and could not be read
  // back: refuse it rather than hand out a file that fails to open.
  if (!w.valid()) return std::unexpected("text contains invalid UTF-8 characters");
  return w.take();
}

// ===========================================================================
// Reading
// ===========================================================================

namespace {

// Joins the two styles of reader: a function returning a Result<T> can fill a field inside a
// read_record callback, which has to return a Status. On failure the error is passed on and `out`
// keeps its old value.
template <class T>
Status put(Result<T>&& r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// Needed for lists the model keeps in a SharedList, such as the keys of an animation: there the
// reader yields a std::vector, so the overload above cannot deduce a single T for both sides.
template <class T>
Status put(Result<std::vector<T>>&& r, SharedList<T>& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// The position of the name in `names` is cast straight to the enum. The table therefore has to
// list the names in the order of the enumerators, counted from 0; a swap of two entries would
// still compile and would silently change what existing files mean.
template <class E, std::size_t N>
Result<E> read_enum(Reader& r, const std::array<std::string_view, N>& names) {
  auto i = json::read_unit_variant(r, names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

// A list of at most `max` elements; the next one is refused with `what` at
// its first byte, before it is read.
template <class T, class F>
Result<std::vector<T>> read_vector(Reader& r, std::size_t max, std::string_view what, F&& element) {
  std::vector<T> out;
  auto s = json::read_list(r, [&]() -> Status {
    // With a maximum of 3, the third element comes in at size 2 and passes, and a fourth is met at
    // size 3 and refused. An equality test is enough because the list grows by one at a time. A
    // list that ends exactly at the maximum is accepted, since this runs only when another element
    // follows.
    if (out.size() == max) return std::unexpected(r.peek_error(too_many(what, max)));
    auto e = element(r);
    if (!e) return std::unexpected(std::move(e.error()));
    out.push_back(std::move(*e));
    return {};
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return out;
}

// A name of at most kMaxNameChars characters; a longer one is refused,
// naming `what`, before it is copied.
Status read_name(Reader& r, std::string& out, std::string_view what) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  // Looks at the first byte before parsing, so that a number or an object in place of a name is
  // reported as a wrong type rather than as a broken string.
  if (*c != '"') return std::unexpected(r.invalid_type("a string"));
  auto s = r.parse_string();
  if (!s) return std::unexpected(std::move(s.error()));
  if (name_too_long(*s)) return std::unexpected(r.error(too_long(what)));
  out.assign(*s);
  return {};
}

// An optional value: null gives nothing, anything else is read by `read`.
template <class T, class F>
Status read_optional(Reader& r, std::optional<T>& out, F&& read) {
  auto null = json::read_null(r);
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  // The value is built in a local and moved to `out` only after `read` succeeded, so a failure
  // halfway leaves `out` as it was. The type must be default constructible, and `read` fills it
  // through a reference, which is why the readers of video and audio data take one.
  T v{};
  if (auto s = read(r, v); !s) return s;
  out = std::move(v);
  return {};
}

// Short forms for the field tables below. In those tables the position counts as much as the name:
// read_record passes the position to its callback as `i`, and the callbacks switch on it. Moving
// or inserting a field means renumbering the cases of the matching reader.
constexpr Presence R = Presence::Required;
constexpr Presence O = Presence::Optional;
constexpr Presence D = Presence::Default;

// --- records of effects and animations ---

constexpr Field kEffectFields[] = {{"kind", R}, {"on", D}, {"p", R}, {"color", D}};
constexpr Record kEffect{"struct Effect", kEffectFields};

// Starts from a default Effect, so `on` and `color` may be missing from the file, while `kind` and
// `p` may not.
Result<Effect> read_effect(Reader& r) {
  Effect e;  // on, colour 0, 0, 0
  auto s = json::read_record(r, kEffect, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return put(read_fx_kind(r), e.kind);
      case 1: return json::read_bool(r, e.on);
      case 2: return put(read_effect_values(r), e.p);
      // The last field of a table is handled by `default` here and in the readers that follow. A
      // field added at the end without a case of its own would be read into the wrong member.
      default: return put(read_rgb(r), e.color);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return e;
}

constexpr Field kKeyFields[] = {{"t", R}, {"v", R}, {"ease", D}};
constexpr Record kKey{"struct Key", kKeyFields};

Result<Key> read_key(Reader& r) {
  Key k;  // ease Linear
  auto s = json::read_record(r, kKey, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_i64(r, k.t);
      case 1: return json::read_f32(r, k.v);
      default: return put(read_ease(r), k.ease);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return k;
}

constexpr Field kAnimFields[] = {{"p", R}, {"keys", R}};
constexpr Record kAnim{"struct Anim", kAnimFields};

// read_param and read_keys are defined further down, outside the unnamed namespace, and are
// reached through their declarations in the headers.
Result<Anim> read_anim(Reader& r) {
  Anim a;
  auto s = json::read_record(r, kAnim, [&](std::size_t i) -> Status {
    if (i == 0) return put(read_param(r), a.p);
    return put(read_keys(r), a.keys);
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return a;
}

constexpr Field kClipAnimFields[] = {{"kind", R}, {"len", R}};
constexpr Record kClipAnim{"struct ClipAnim", kClipAnimFields};
constexpr Field kLoopAnimFields[] = {{"kind", R}, {"speed", R}};
constexpr Record kLoopAnim{"struct LoopAnim", kLoopAnimFields};

}  // namespace

// Used for the kind of an effect and again inside an Fx parameter, so both places accept the same
// names.
json::Result<FxKind> read_fx_kind(Reader& r) { return read_enum<FxKind>(r, kFxKindNames); }
json::Result<AnimKind> read_anim_kind(Reader& r) { return read_enum<AnimKind>(r, kAnimKindNames); }
json::Result<LoopKind> read_loop_kind(Reader& r) { return read_enum<LoopKind>(r, kLoopKindNames); }
json::Result<Ease> read_ease(Reader& r) { return read_enum<Ease>(r, kEaseNames); }
json::Result<TrackKind> read_track_kind(Reader& r) {
  return read_enum<TrackKind>(r, kTrackKindNames);
}

// Counts only the list in the file. read_clip adds the effects that the colour props will become
// and checks the sum once more.
json::Result<std::vector<Effect>> read_effects(Reader& r) {
  return read_vector<Effect>(r, kMaxEffects, "too many effects in a clip", read_effect);
}
json::Result<std::vector<Anim>> read_anims(Reader& r) {
  return read_vector<Anim>(r, kMaxAnims, "too many animations in a clip", read_anim);
}
json::Result<std::vector<Key>> read_keys(Reader& r) {
  return read_vector<Key>(r, kMaxKeys, "too many keyframes in an animation", read_key);
}

// Exactly six numbers are wanted, for kinds that use fewer as well, so a slot keeps its meaning by
// position. It matches the fixed run written by write_effect.
json::Result<std::array<float, 6>> read_effect_values(Reader& r) {
  std::array<float, 6> p{};
  auto s = json::read_tuple(r, 6, "an array of length 6", "an array of length 6",
                            [&](std::size_t i) { return json::read_f32(r, p[i]); });
  if (!s) return std::unexpected(std::move(s.error()));
  return p;
}

// Accepts three forms: a bare name for a plain parameter, an object {name: null} for the same, and
// {"Fx": [kind, index]}. write_param produces the first and the last. Anything that starts with
// neither a quote nor a brace is refused without being read.
json::Result<Param> read_param(Reader& r) {
  constexpr auto kFx = static_cast<std::size_t>(Param::Tag::Fx);
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '"') {
    auto name = r.parse_string();
    if (!name) return std::unexpected(std::move(name.error()));
    auto i = json::find_name(kParamNames, *name);
    if (!i) return std::unexpected(r.error(json::unknown_variant(*name, kParamNames)));
    // Fx as a bare string is a known name but lacks its kind and index, so it gets an error of its
    // own instead of being reported as unknown.
    if (*i == kFx)
      return std::unexpected(r.error("invalid type: unit variant, expected tuple variant"));
    return Param{static_cast<Param::Tag>(*i)};
  }
  if (*c != '{') return std::unexpected(r.peek_error("expected value"));
  if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
  auto i = json::read_variant_key(r, kParamNames);
  if (!i) return std::unexpected(std::move(i.error()));
  Param p{static_cast<Param::Tag>(*i)};
  // The key decides what may follow: Fx needs its pair, while a plain parameter carries no data
  // and allows nothing but null.
  if (*i == kFx) {
    auto s = json::read_tuple(r, 2, "tuple variant Param::Fx",
                              "tuple variant Param::Fx with 2 elements",
                              [&](std::size_t k) -> Status {
                                if (k == 0) return put(read_fx_kind(r), p.fx);
                                return json::read_u8(r, p.index);
                              });
    if (!s) return std::unexpected(std::move(s.error()));
  } else if (auto s = r.parse_null(); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // Closes the object opened by begin_object above. Leaving this out would leave the reader
  // standing inside the object for whatever is read next.
  if (auto s = json::end_variant(r); !s) return std::unexpected(std::move(s.error()));
  return p;
}

json::Result<ClipAnim> read_clip_anim(Reader& r) {
  ClipAnim a;
  auto s = json::read_record(r, kClipAnim, [&](std::size_t i) -> Status {
    if (i == 0) return put(read_anim_kind(r), a.kind);
    return json::read_i64(r, a.len);
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return a;
}

json::Result<LoopAnim> read_loop_anim(Reader& r) {
  LoopAnim a;
  auto s = json::read_record(r, kLoopAnim, [&](std::size_t i) -> Status {
    if (i == 0) return put(read_loop_kind(r), a.kind);
    return json::read_f32(r, a.speed);
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return a;
}

// Has three outcomes. Broken JSON is an error; a well-formed value that names no kind gives an
// empty optional; a known name gives the kind. The middle case is not an error here because
// read_trans has to read on to the end of the value before it reports a mismatch.
json::Result<std::optional<TransitionKind>> read_transition_kind(Reader& r) {
  using Kind = std::optional<TransitionKind>;
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '"') {
    auto name = r.parse_string();
    if (!name) return std::unexpected(std::move(name.error()));
    auto i = json::find_name(kTransitionKindNames, *name);
    // An unknown name counts as no match rather than as an error, unlike in read_enum.
    return i ? Kind(static_cast<TransitionKind>(*i)) : Kind();
  }
  if (*c != '{') {
    // The value cannot be a kind, but it still has to be consumed and its syntax checked, so that
    // the reader stands behind it when the caller goes on.
    if (auto s = r.check_value(); !s) return std::unexpected(std::move(s.error()));
    return Kind();
  }
  // An object: a kind only with exactly one member, a name, whose value is null.
  if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
  std::size_t members = 0;
  std::optional<std::size_t> name;
  bool null_value = false;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // Only the first member can supply the name. Further members are counted and skipped: their
    // number alone rules the value out, but their syntax still has to be checked.
    if (++members == 1) name = json::find_name(kTransitionKindNames, **key);
    if (auto s = r.parse_colon(); !s) return std::unexpected(std::move(s.error()));
    // A JSON value starting with `n` can only be null, so one byte settles it; check_value on the
    // next line verifies the rest of the word. The peek has to come first, because afterwards the
    // value is gone.
    if (members == 1) null_value = r.peek() == 'n';
    if (auto s = r.check_value(); !s) return std::unexpected(std::move(s.error()));
  }
  if (auto s = r.end_object(); !s) return std::unexpected(std::move(s.error()));
  // With X as a known name, {"X": null} gives X. {"X": 1} fails on the value, {"X": null, "X":
  // null} on the count of 2, and {} on the count of 0; each of these gives an empty optional.
  if (members != 1 || !null_value || !name) return Kind();
  return Kind(static_cast<TransitionKind>(*name));
}

// --- clips, titles and generators ---

namespace {

// Each field has a default, so an empty object is a valid `props`, although the `props` key itself
// is required in a clip.
constexpr Field kClipPropsFields[] = {
    {"opacity", D}, {"x", D},       {"y", D},          {"scale", D},
    {"rotation", D}, {"volume", D}, {"pan", D},        {"fade_in", D},
    {"fade_out", D}, {"brightness", D}, {"contrast", D}, {"saturation", D}};
constexpr Record kClipProps{"struct ClipProps", kClipPropsFields};

// Positions run on across the rows: `link` is 5, `trans` is 11 and `gen` is 17. These are the case
// numbers in read_clip.
constexpr Field kClipFields[] = {
    {"id", R},       {"media", R},   {"start", R},   {"len", R},       {"src_in", R},
    {"link", O},     {"props", R},   {"speed", D},   {"enabled", D},   {"color", D},
    {"dissolve", D}, {"trans", D},   {"effects", D}, {"anims", D},     {"anim_in", D},
    {"anim_out", D}, {"anim_loop", D}, {"gen", D}};
constexpr Record kClip{"struct Clip", kClipFields};

constexpr Field kTitleFields[] = {
    {"text", D},          {"font", D},      {"size", D},     {"color", D},
    {"align", D},         {"outline", D},   {"outline_color", D}, {"shadow", D},
    {"bg", D},            {"bg_color", D},  {"line_height", D},   {"tracking", D},
    {"highlight", D},     {"highlight_color", D}, {"raw", D}};
constexpr Record kTitle{"struct Title", kTitleFields};

constexpr Field kGradientFields[] = {{"a", R}, {"b", R}, {"angle", R}};
constexpr Record kGradient{"struct variant Generator::Gradient", kGradientFields};

// The order gives the case numbers in read_generator_variant: 0 for Title, 1 for Color, 2 for
// Gradient.
constexpr std::string_view kGeneratorNames[] = {"Title", "Color", "Gradient"};

Result<Clip> read_clip(Reader& r) {
  Clip c;
  c.trans.clear();  // an absent `trans` means no kinds
  auto s = json::read_record(r, kClip, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_u32(r, c.id);
      case 1: return json::read_u32(r, c.media);
      case 2: return json::read_i64(r, c.start);
      case 3: return json::read_i64(r, c.len);
      case 4: return json::read_f64(r, c.src_in);
      case 5: return read_optional(r, c.link, json::read_u32);
      case 6: return put(read_clip_props(r), c.props);
      case 7: return json::read_f64(r, c.speed);
      case 8: return json::read_bool(r, c.enabled);
      case 9: return json::read_u8(r, c.color);
      case 10: return json::read_i64(r, c.dissolve);
      case 11: return put(read_trans(r), c.trans);
      // The joint limit on effects cannot be checked here: a JSON object may give `props` after
      // `effects`. It waits until the record is complete. A clip with kMaxEffects effects and one
      // saturation value that is not neutral comes to one too many and is refused.
      case 12: return put(read_effects(r), c.effects);
      case 13: return put(read_anims(r), c.anims);
      case 14: return put(read_clip_anim(r), c.anim_in);
      case 15: return put(read_clip_anim(r), c.anim_out);
      case 16: return put(read_loop_anim(r), c.anim_loop);
      default: return put(read_generator(r), c.gen);
    }
  });
  // The checks that follow combine several fields, and the message uses the id, so they may run
  // only once the whole record has been read.
  if (!s) return std::unexpected(std::move(s.error()));
  // Frames beyond kFrameLimit either way are no real timeline and leave no
  // room for the editor's sums of positions and lengths; such a file is
  // refused.
  if (!within_frame_limit(c))
    return std::unexpected(r.error("clip " + std::to_string(c.id) + " out of range"));
  // The effects the old colour props become count against the limit, so
  // that every clip read can be written again.
  if (c.effects.size() + colour_prop_effects(c.props) > kMaxEffects)
    return std::unexpected(r.error(too_many("too many effects in a clip", kMaxEffects)));
  return c;
}

}  // namespace

// Limits one track. The total over all tracks is kept by read_project.
json::Result<std::vector<Clip>> read_clips(Reader& r) {
  return read_vector<Clip>(r, kMaxTrackClips, "too many clips in a track", read_clip);
}

// Returns brightness, contrast and saturation just as the file has them. Turning them into effects
// is a later step of project_from_json, so a caller that uses this function or read_clips directly
// still finds them in the props.
json::Result<ClipProps> read_clip_props(Reader& r) {
  ClipProps p;
  auto s = json::read_record(r, kClipProps, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_f32(r, p.opacity);
      case 1: return json::read_f32(r, p.x);
      case 2: return json::read_f32(r, p.y);
      case 3: return json::read_f32(r, p.scale);
      case 4: return json::read_f32(r, p.rotation);
      case 5: return json::read_f32(r, p.volume);
      case 6: return json::read_f32(r, p.pan);
      case 7: return json::read_i64(r, p.fade_in);
      case 8: return json::read_i64(r, p.fade_out);
      case 9: return json::read_f32(r, p.brightness);
      case 10: return json::read_f32(r, p.contrast);
      default: return json::read_f32(r, p.saturation);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return p;
}

// Accepts a single kind or a list of kinds: "X" and ["X"] give the same result for a known X. An
// empty list is valid and gives no kinds.
json::Result<std::vector<TransitionKind>> read_trans(Reader& r) {
  // Both shapes are tried while the value is read, element by element; a
  // value that fits neither is still consumed whole, so that its syntax
  // errors come first and the mismatch is reported at its end.
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  std::vector<TransitionKind> kinds;
  bool matched = true;
  if (*c == '[') {
    if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      // The limit applies only while everything so far has matched. After a mismatch `kinds` stops
      // growing and the value is bound to be refused, so the rest is read just for its syntax and
      // the mismatch is what gets reported.
      if (matched && kinds.size() == kMaxTransitionKinds) {
        return std::unexpected(
            r.peek_error(too_many("too many transition kinds in a clip", kMaxTransitionKinds)));
      }
      auto k = read_transition_kind(r);
      if (!k) return std::unexpected(std::move(k.error()));
      if (!*k) {
        // One element that is no kind spoils the list as a whole; the kinds before and after it
        // are not returned as a partial result.
        matched = false;
      } else if (matched) {
        kinds.push_back(**k);
      }
    }
    if (auto s = r.end_array(); !s) return std::unexpected(std::move(s.error()));
  } else {
    auto k = read_transition_kind(r);
    if (!k) return std::unexpected(std::move(k.error()));
    if (*k) {
      kinds.push_back(**k);
    } else {
      matched = false;
    }
  }
  if (!matched)
    return std::unexpected(r.error("data did not match any variant of untagged enum OneOrMany"));
  return kinds;
}

// Success has two forms: an empty optional for null, meaning the clip has no generator, and a
// filled one for an object with a single variant. A failure is carried by the Result around it, so
// an absent generator and a faulty one stay distinct.
json::Result<std::optional<Generator>> read_generator(Reader& r) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == 'n') {
    if (auto s = r.parse_null(); !s) return std::unexpected(std::move(s.error()));
    return std::optional<Generator>();
  }
  if (*c == '"') {
    // A variant name without its content.
    auto name = r.parse_string();
    if (!name) return std::unexpected(std::move(name.error()));
    // These names are known but come without their content, so the message says which form was
    // expected. Any other string is reported as an unknown variant, with the known names listed.
    if (*name == "Title" || *name == "Color")
      return std::unexpected(r.error("invalid type: unit variant, expected newtype variant"));
    if (*name == "Gradient")
      return std::unexpected(r.error("invalid type: unit variant, expected struct variant"));
    return std::unexpected(r.error(json::unknown_variant(*name, kGeneratorNames)));
  }
  if (*c != '{') return std::unexpected(r.peek_error("expected value"));
  if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
  auto g = read_generator_variant(r);
  if (!g) return std::unexpected(std::move(g.error()));
  if (auto s = json::end_variant(r); !s) return std::unexpected(std::move(s.error()));
  return std::optional<Generator>(std::move(*g));
}

// Expects the reader just behind the opening brace and stops after the variant's value. The caller
// opens the object and closes it with end_variant.
json::Result<Generator> read_generator_variant(Reader& r) {
  auto i = json::read_variant_key(r, kGeneratorNames);
  if (!i) return std::unexpected(std::move(i.error()));
  Generator g;
  switch (*i) {
    case 0: {
      auto t = read_title(r);
      if (!t) return std::unexpected(std::move(t.error()));
      g.value = std::move(*t);
      break;
    }
    case 1: {
      auto c = read_rgb(r);
      if (!c) return std::unexpected(std::move(c.error()));
      g.value = *c;
      break;
    }
    // read_variant_key yields a position in kGeneratorNames, which has three entries, so what
    // remains here is 2, Gradient.
    default: {
      auto gr = read_gradient(r);
      if (!gr) return std::unexpected(std::move(gr.error()));
      g.value = *gr;
    }
  }
  return g;
}

// Starts from Title::default_title() instead of an empty Title, so a member missing from the file
// keeps the value a default title has. Each member may be missing; an empty object gives the
// default title.
json::Result<Title> read_title(Reader& r) {
  Title t = Title::default_title();
  auto s = json::read_record(r, kTitle, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_string(r, t.text);
      // The font goes through read_name and so has a length limit, while `text` and `raw` are read
      // without one here.
      case 1: return read_name(r, t.font, "font name");
      case 2: return json::read_f32(r, t.size);
      case 3: return put(read_rgb(r), t.color);
      case 4: return json::read_u8(r, t.align);
      case 5: return json::read_f32(r, t.outline);
      case 6: return put(read_rgb(r), t.outline_color);
      case 7: return json::read_f32(r, t.shadow);
      case 8: return json::read_f32(r, t.bg);
      case 9: return put(read_rgb(r), t.bg_color);
      case 10: return json::read_f32(r, t.line_height);
      case 11: return json::read_f32(r, t.tracking);
      case 12: return put(read_highlight(r), t.highlight);
      case 13: return put(read_rgb(r), t.highlight_color);
      default: return json::read_string(r, t.raw);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return t;
}

json::Result<Gradient> read_gradient(Reader& r) {
  Gradient g;
  auto s = json::read_record(r, kGradient, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return put(read_rgb(r), g.a);
      case 1: return put(read_rgb(r), g.b);
      default: return json::read_f32(r, g.angle);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return g;
}

// Wants exactly three numbers and takes them as they come; nothing is clamped here, so a component
// above 1 survives a round trip.
json::Result<Rgb> read_rgb(Reader& r) {
  Rgb c{};
  auto s = json::read_tuple(r, 3, "an array of length 3", "an array of length 3",
                            [&](std::size_t i) { return json::read_f32(r, c[i]); });
  if (!s) return std::unexpected(std::move(s.error()));
  return c;
}

json::Result<std::optional<std::pair<std::size_t, std::size_t>>> read_highlight(Reader& r) {
  std::optional<std::pair<std::size_t, std::size_t>> out;
  auto s = read_optional(r, out, [](Reader& rr, std::pair<std::size_t, std::size_t>& pair) {
    std::uint64_t v[2] = {};
    auto st = json::read_tuple(rr, 2, "a tuple of size 2", "a tuple of size 2",
                               [&](std::size_t i) { return json::read_u64(rr, v[i]); });
    // Runs even if the tuple failed, which does no harm: read_optional sees the failed status
    // first and drops the pair, so `out` stays empty.
    pair = {static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1])};
    return st;
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return out;
}

// --- the document ---

namespace {

constexpr Field kSettingsFields[] = {{"width", R}, {"height", R}, {"fps_num", R}, {"fps_den", R}};
constexpr Record kSettings{"struct Settings", kSettingsFields};

constexpr Field kVideoMetaFields[] = {{"width", R},   {"height", R}, {"fps_num", R},
                                      {"fps_den", R}, {"frames", R}, {"depth", R}};
constexpr Record kVideoMeta{"struct VideoMeta", kVideoMetaFields};

constexpr Field kAudioMetaFields[] = {{"frames", R}};
constexpr Record kAudioMeta{"struct AudioMeta", kAudioMetaFields};

constexpr Field kMediaFields[] = {{"id", R},    {"name", R},  {"source", R},   {"cache", R},
                                  {"video", O}, {"audio", O}, {"duration", R}, {"is_image", D}};
constexpr Record kMedia{"struct Media", kMediaFields};

constexpr Field kTrackFields[] = {{"id", R},   {"kind", R}, {"name", R}, {"clips", R},
                                  {"mute", R}, {"lock", R}, {"hide", R}};
constexpr Record kTrack{"struct Track", kTrackFields};

constexpr Field kMarkerFields[] = {{"at", R}, {"color", D}, {"name", D}};
constexpr Record kMarker{"struct Marker", kMarkerFields};

constexpr Field kProjectFields[] = {{"name", R},   {"settings", R}, {"media", R},
                                    {"tracks", R}, {"next_id", R},  {"markers", D}};
constexpr Record kProject{"struct Project", kProjectFields};

// Fills the caller's struct in place. After an error it may be partly filled, and read_project
// then discards the project it belongs to.
Status read_settings(Reader& r, Settings& s) {
  return json::read_record(r, kSettings, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_u32(r, s.width);
      case 1: return json::read_u32(r, s.height);
      case 2: return json::read_u32(r, s.fps_num);
      default: return json::read_u32(r, s.fps_den);
    }
  });
}

// Fills through a reference because read_optional calls it with the value to be filled. All six
// fields are required: a video entry is complete or null.
Status read_video_meta(Reader& r, VideoMeta& v) {
  return json::read_record(r, kVideoMeta, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_u32(r, v.width);
      case 1: return json::read_u32(r, v.height);
      case 2: return json::read_u32(r, v.fps_num);
      case 3: return json::read_u32(r, v.fps_den);
      case 4: return json::read_u64(r, v.frames);
      default: return json::read_u8(r, v.depth);
    }
  });
}

// The record has one field, so the position passed to the callback carries no choice and is
// ignored.
Status read_audio_meta(Reader& r, AudioMeta& a) {
  return json::read_record(r, kAudioMeta, [&](std::size_t) { return json::read_u64(r, a.frames); });
}

// The counterpart of native() in write_media. The text becomes a path as it stands; whether
// anything exists there is not looked up.
Status read_path(Reader& r, std::filesystem::path& out) {
  std::string s;
  if (auto st = json::read_string(r, s, "path string"); !st) return st;
  out = std::filesystem::path(std::move(s));
  return {};
}

// `video` and `audio` may each be null, and `is_image` may be missing; the other fields are
// required.
Result<Media> read_media(Reader& r) {
  Media m;
  auto s = json::read_record(r, kMedia, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_u32(r, m.id);
      case 1: return read_name(r, m.name, "media name");
      case 2: return read_path(r, m.source);
      case 3: return read_path(r, m.cache);
      case 4: return read_optional(r, m.video, read_video_meta);
      case 5: return read_optional(r, m.audio, read_audio_meta);
      case 6: return json::read_f64(r, m.duration);
      default: return json::read_bool(r, m.is_image);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return m;
}

Result<Track> read_track(Reader& r) {
  Track t;
  auto s = json::read_record(r, kTrack, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_u32(r, t.id);
      case 1: return put(read_track_kind(r), t.kind);
      case 2: return read_name(r, t.name, "track name");
      case 3: return put(read_clips(r), t.clips);
      case 4: return json::read_bool(r, t.mute);
      case 5: return json::read_bool(r, t.lock);
      default: return json::read_bool(r, t.hide);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return t;
}

// Only `at` is required, so a marker that has just a position is valid and keeps the default
// colour and name of Marker.
Result<Marker> read_marker(Reader& r) {
  Marker m;
  auto s = json::read_record(r, kMarker, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return json::read_i64(r, m.at);
      case 1: return json::read_u8(r, m.color);
      default: return read_name(r, m.name, "marker name");
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return m;
}

Result<Project> read_project(Reader& r) {
  Project p;
  // The clips of all tracks, counted as each track is read.
  std::size_t clips = 0;
  const auto track = [&](Reader& rr) -> Result<Track> {
    auto t = read_track(rr);
    // Adds to the total and tests it in one step, and only if the track was read without error.
    // With a limit of 10, tracks of 6 and 4 clips pass and a further track with 1 clip is refused.
    // Reading stops at the track that crosses the limit, so the excess in memory is at most one
    // track's clips, themselves limited by read_clips.
    if (t && (clips += t->clips.size()) > kMaxClips)
      return std::unexpected(rr.error(too_many("too many clips in the project", kMaxClips)));
    return t;
  };
  auto s = json::read_record(r, kProject, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return read_name(r, p.name, "project name");
      case 1: return read_settings(r, p.settings);
      case 2: return put(read_vector<Media>(r, kMaxMedia, "too many media", read_media), p.media);
      case 3: return put(read_vector<Track>(r, kMaxTracks, "too many tracks", track), p.tracks);
      // Taken from the file as it stands, not worked out again from the ids of the clips, tracks
      // and media.
      case 4: return json::read_u32(r, p.next_id);
      default:
        return put(read_vector<Marker>(r, kMaxMarkers, "too many markers", read_marker), p.markers);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  return p;
}

// Old files keep brightness, contrast and saturation in the clip props; the
// model holds them as effects appended after the clip's own, and leaves the
// props neutral (0, 1, 1). A NaN counts as non-neutral.
void move_colour_props_to_effects(Project& project) {
  // A document just read owns all its storage, so editing copies nothing.
  for (std::size_t t = 0; t < project.tracks.size(); ++t) {
    Track& track = project.tracks.edit(t);
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
      Clip& clip = track.clips.edit(i);
      // Stays valid while clip.effects grows below, because it refers to a part of the clip itself
      // and not to the storage of the effects.
      ClipProps& p = clip.props;
      if (has_brightness_contrast(p)) {
        Effect e;
        e.kind = FxKind::BrightnessContrast;
        // The first two slots hold brightness and contrast. Props of 0.2 and 1.5 become {0.2, 1.5,
        // 0, 0, 0, 0}. This effect is appended before the one for saturation, so a clip with both
        // gets them in this order.
        e.p = {p.brightness, p.contrast, 0, 0, 0, 0};
        clip.effects.push_back(e);
      }
      if (has_saturation(p)) {
        Effect e;
        e.kind = FxKind::HueSaturation;
        // Saturation goes in the second slot; the first stays 0. A prop of 0.5 becomes {0, 0.5, 0,
        // 0, 0, 0}.
        e.p = {0, p.saturation, 0, 0, 0, 0};
        clip.effects.push_back(e);
      }
      // Without this reset the colour would count twice: a saturation of 0.5 would be written both
      // as an effect and as a prop, and the next reading would append a second effect. The reset
      // stands outside the conditions, so each clip ends with exactly 0, 1, 1.
      p.brightness = 0.0f;
      p.contrast = 1.0f;
      p.saturation = 1.0f;
    }
  }
}

}  // namespace

// The steps are read, finish, convert. The colour props are moved only after the whole text has
// been accepted, so a refused document is not converted in part. The conversion cannot push a clip
// over kMaxEffects, because read_clip has already counted the effects it will add.
std::expected<Project, std::string> project_from_json(std::string_view text) {
  Reader r(text);
  auto project = read_project(r);
  if (!project) return std::unexpected(project.error().to_string());
  if (auto s = r.finish(); !s) return std::unexpected(s.error().to_string());
  move_colour_props_to_effects(*project);
  // The value changes from the reader's Result to the public std::expected with a string as error.
  // Without std::move the project would be copied, since *project is an lvalue.
  return std::move(*project);
}

}  // namespace zinvo
