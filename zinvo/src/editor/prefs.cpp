// settings.json: reading (object or array form, load rules), writing (fixed
// layout, through the file piece), the legacy recent list and the folders.
#include "zinvo/app/prefs.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "project/file_util.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/engine/json.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using json::Reader;
using json::Status;

// ---------------------------------------------------------------------------
// Field tables
// ---------------------------------------------------------------------------

// What Prefs::load does with an f32 value once it has been read.
enum class FloatRule : std::uint8_t {
  ResetInfinite,  // infinite → default (no range: every stored file loads again)
  ClampOrReset,   // finite: clamp lo..hi, infinite → default
  Clamp,          // clamp lo..hi, infinite values included
};

struct IndexSlot {
  std::uint64_t Prefs::*field;
  std::uint64_t choices;  // a value of this or more takes the default
};
struct U32Slot {
  std::uint32_t Prefs::*field;
  std::uint32_t lo, hi;  // clamped to lo..hi
};
struct F32Slot {
  float Prefs::*field;
  FloatRule rule;
  float lo = 0, hi = 0;
};
struct BoolSlot {
  bool Prefs::*field;
};
struct TextSlot {
  std::string Prefs::*field;
};
struct RecentSlot {};
struct KeysSlot {};
struct WindowSlot {};
struct CaptionsSlot {};

using Slot = std::variant<IndexSlot, U32Slot, F32Slot, BoolSlot, TextSlot, RecentSlot, KeysSlot,
                          WindowSlot, CaptionsSlot>;

struct PrefsField {
  std::string_view key;
  Slot slot;
};

using R = FloatRule;
const PrefsField kPrefsFields[] = {
    {"autosave", IndexSlot{&Prefs::autosave, 5}},
    {"recover", BoolSlot{&Prefs::recover}},
    {"reopen_last", BoolSlot{&Prefs::reopen_last}},
    {"undo_levels", U32Slot{&Prefs::undo_levels, 10, 5000}},
    {"recent", RecentSlot{}},
    {"font", TextSlot{&Prefs::font}},
    {"ui_scale", F32Slot{&Prefs::ui_scale, R::ClampOrReset, 0.75f, 2.0f}},
    {"accent", IndexSlot{&Prefs::accent, 7}},
    {"track_height", IndexSlot{&Prefs::track_height, 3}},
    {"filmstrip", BoolSlot{&Prefs::filmstrip}},
    {"waveforms", BoolSlot{&Prefs::waveforms}},
    {"perf_stats", BoolSlot{&Prefs::perf_stats}},
    {"time_display", IndexSlot{&Prefs::time_display, 3}},
    {"tooltips", BoolSlot{&Prefs::tooltips}},
    {"left_w", F32Slot{&Prefs::left_w, R::ClampOrReset, 240.0f, 900.0f}},
    {"right_w", F32Slot{&Prefs::right_w, R::ClampOrReset, 260.0f, 900.0f}},
    {"top_frac", F32Slot{&Prefs::top_frac, R::ClampOrReset, 0.25f, 0.8f}},
    {"grid_cols", U32Slot{&Prefs::grid_cols, 1, 16}},
    {"grid_rows", U32Slot{&Prefs::grid_rows, 1, 16}},
    {"grid_margin", F32Slot{&Prefs::grid_margin, R::ResetInfinite}},
    {"grid_width", F32Slot{&Prefs::grid_width, R::ResetInfinite}},
    {"grid_opacity", F32Slot{&Prefs::grid_opacity, R::ResetInfinite}},
    {"grid_color", IndexSlot{&Prefs::grid_color, 5}},
    {"grid_diagonals", BoolSlot{&Prefs::grid_diagonals}},
    {"grid_center", BoolSlot{&Prefs::grid_center}},
    {"frame_mode", IndexSlot{&Prefs::frame_mode, 6}},
    {"frame_opacity", F32Slot{&Prefs::frame_opacity, R::ResetInfinite}},
    {"platform", IndexSlot{&Prefs::platform, 4}},
    {"freeze_secs", F32Slot{&Prefs::freeze_secs, R::Clamp, 0.1f, 60.0f}},
    {"dissolve_secs", F32Slot{&Prefs::dissolve_secs, R::Clamp, 0.05f, 10.0f}},
    {"big_step", IndexSlot{&Prefs::big_step, 5}},
    {"big_nudge", IndexSlot{&Prefs::big_nudge, 5}},
    {"delete_ripples", BoolSlot{&Prefs::delete_ripples}},
    {"import_place", IndexSlot{&Prefs::import_place, 3}},
    {"wheel_zooms", BoolSlot{&Prefs::wheel_zooms}},
    {"snapping", BoolSlot{&Prefs::snapping}},
    {"linked", BoolSlot{&Prefs::linked}},
    {"looping", BoolSlot{&Prefs::looping}},
    {"follow", IndexSlot{&Prefs::follow, 3}},
    {"scrub_audio", BoolSlot{&Prefs::scrub_audio}},
    {"preview", IndexSlot{&Prefs::preview, 4}},
    {"shuttle_max", IndexSlot{&Prefs::shuttle_max, 4}},
    {"audio_device", TextSlot{&Prefs::audio_device}},
    {"volume", F32Slot{&Prefs::volume, R::ClampOrReset, 0.0f, 2.0f}},
    {"cache", IndexSlot{&Prefs::cache, 5}},
    {"quality", IndexSlot{&Prefs::quality, 4}},
    {"format", IndexSlot{&Prefs::format, 8}},
    {"export_dir", TextSlot{&Prefs::export_dir}},
    {"export_codec", IndexSlot{&Prefs::export_codec, 3}},
    {"reveal_export", BoolSlot{&Prefs::reveal_export}},
    {"keymap", IndexSlot{&Prefs::keymap, 3}},
    {"keys", KeysSlot{}},
    {"window", WindowSlot{}},
    {"maximized", BoolSlot{&Prefs::maximized}},
    {"captions", CaptionsSlot{}},
};
static_assert(std::size(kPrefsFields) == 55);

// The caption style's fields; none has a load rule beyond the reset of an
// infinite float.
using CaptionSlot =
    std::variant<std::string CaptionStyle::*, float CaptionStyle::*, Rgb CaptionStyle::*,
                 bool CaptionStyle::*, AnimKind CaptionStyle::*, std::uint64_t CaptionStyle::*>;
struct CaptionField {
  std::string_view key;
  CaptionSlot slot;
};
const CaptionField kCaptionFields[] = {
    {"font", &CaptionStyle::font},         {"size", &CaptionStyle::size},
    {"color", &CaptionStyle::color},       {"uppercase", &CaptionStyle::uppercase},
    {"karaoke", &CaptionStyle::karaoke},   {"highlight", &CaptionStyle::highlight},
    {"outline", &CaptionStyle::outline},   {"outline_color", &CaptionStyle::outline_color},
    {"shadow", &CaptionStyle::shadow},     {"bg", &CaptionStyle::bg},
    {"bg_color", &CaptionStyle::bg_color}, {"position", &CaptionStyle::position},
    {"anim", &CaptionStyle::anim},         {"anim_secs", &CaptionStyle::anim_secs},
    {"words", &CaptionStyle::words},       {"model", &CaptionStyle::model},
};
static_assert(std::size(kCaptionFields) == 16);

template <std::size_t N, class T>
std::array<json::Field, N> record_fields(const T (&table)[N]) {
  std::array<json::Field, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = {table[i].key, json::Presence::Default};
  return out;
}
const auto kPrefsRecordFields = record_fields(kPrefsFields);
const auto kCaptionRecordFields = record_fields(kCaptionFields);
const json::Record kPrefsRecord{"struct Prefs", kPrefsRecordFields};
const json::Record kCaptionRecord{"struct CaptionStyle", kCaptionRecordFields};

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Any JSON number as the nearest 32-bit float, straight from its decimal text;
// beyond the 32-bit range it becomes infinite (the load rules then act).
Status read_any_f32(Reader& r, float& out) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (!(*c == '-' || (*c >= '0' && *c <= '9'))) return std::unexpected(r.invalid_type("f32"));
  auto n = r.parse_number_text();
  if (!n) return std::unexpected(std::move(n.error()));
  // strtof in the "C" locale rounds correctly and gives ±HUGE_VALF (infinity)
  // on overflow; the text is a JSON number, so all of it is consumed.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(n->text);
  out = strtof_l(text.c_str(), nullptr, c_locale);
  return {};
}

Status read_colour(Reader& r, Rgb& out) {
  return json::read_tuple(r, 3, "a tuple of size 3", "a tuple of size 3",
                          [&](std::size_t i) { return read_any_f32(r, out[i]); });
}

Status read_window(Reader& r, std::optional<WindowGeometry>& out) {
  auto null = json::read_null(r);
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  std::array<std::int32_t, 4> v{};
  auto s = json::read_tuple(r, 4, "a tuple of size 4", "a tuple of size 4", [&](std::size_t i) {
    std::int64_t x = 0;
    if (auto s = json::read_i64(r, x); !s) return s;
    if (x < std::numeric_limits<std::int32_t>::min() ||
        x > std::numeric_limits<std::int32_t>::max())
      return Status(std::unexpected(r.error("invalid value: integer out of range for i32")));
    v[i] = static_cast<std::int32_t>(x);
    return Status{};
  });
  if (!s) return s;
  out = WindowGeometry{v[0], v[1], v[2], v[3]};
  return {};
}

Status read_string_list(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return json::read_list(r, [&] {
    std::string s;
    if (auto st = json::read_string(r, s); !st) return st;
    out.push_back(std::move(s));
    return Status{};
  });
}

// An object of id → chord-text lists; a repeated id keeps its last value.
Status read_keys(Reader& r, KeyBindings& out) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{') return std::unexpected(r.invalid_type("a map"));
  if (auto s = r.begin_object(); !s) return s;
  out.clear();
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::string id(**key);  // the view ends with the next string
    if (auto s = r.parse_colon(); !s) return s;
    std::vector<std::string> chords;
    if (auto s = read_string_list(r, chords); !s) return s;
    out.insert_or_assign(std::move(id), std::move(chords));
  }
  return r.end_object();
}

Status read_captions(Reader& r, CaptionStyle& style) {
  return json::read_record(r, kCaptionRecord, [&](std::size_t i) -> Status {
    return std::visit(
        Overload{
            [&](std::string CaptionStyle::*f) { return json::read_string(r, style.*f); },
            [&](float CaptionStyle::*f) { return read_any_f32(r, style.*f); },
            [&](Rgb CaptionStyle::*f) { return read_colour(r, style.*f); },
            [&](bool CaptionStyle::*f) { return json::read_bool(r, style.*f); },
            [&](AnimKind CaptionStyle::*f) -> Status {
              auto k = read_anim_kind(r);
              if (!k) return std::unexpected(std::move(k.error()));
              style.*f = *k;
              return {};
            },
            [&](std::uint64_t CaptionStyle::*f) { return json::read_u64(r, style.*f); },
        },
        kCaptionFields[i].slot);
  });
}

Status read_prefs(Reader& r, Prefs& p) {
  return json::read_record(r, kPrefsRecord, [&](std::size_t i) -> Status {
    return std::visit(Overload{
                          [&](const IndexSlot& s) { return json::read_u64(r, p.*s.field); },
                          [&](const U32Slot& s) { return json::read_u32(r, p.*s.field); },
                          [&](const F32Slot& s) { return read_any_f32(r, p.*s.field); },
                          [&](const BoolSlot& s) { return json::read_bool(r, p.*s.field); },
                          [&](const TextSlot& s) { return json::read_string(r, p.*s.field); },
                          [&](RecentSlot) { return read_string_list(r, p.recent); },
                          [&](KeysSlot) { return read_keys(r, p.keys); },
                          [&](WindowSlot) { return read_window(r, p.window); },
                          [&](CaptionsSlot) { return read_captions(r, p.captions); },
                      },
                      kPrefsFields[i].slot);
  });
}

float reset_infinite(float v, float d) { return std::isinf(v) ? d : v; }

// The load rules, in one pass beside a fresh default record.
void apply_load_rules(Prefs& p) {
  const Prefs d = Prefs::defaults();
  for (const PrefsField& f : kPrefsFields) {
    std::visit(Overload{
                   [&](const IndexSlot& s) {
                     if (p.*s.field >= s.choices) p.*s.field = d.*s.field;
                   },
                   [&](const U32Slot& s) { p.*s.field = std::clamp(p.*s.field, s.lo, s.hi); },
                   [&](const F32Slot& s) {
                     float& v = p.*s.field;
                     switch (s.rule) {
                       case FloatRule::ResetInfinite:
                         v = reset_infinite(v, d.*s.field);
                         break;
                       case FloatRule::ClampOrReset:
                         v = std::isinf(v) ? d.*s.field : std::clamp(v, s.lo, s.hi);
                         break;
                       case FloatRule::Clamp:
                         v = std::clamp(v, s.lo, s.hi);
                         break;
                     }
                   },
                   [](const auto&) {},
               },
               f.slot);
  }
  // No float without a JSON form is kept: an infinite caption float takes its
  // default too, so every saved file loads again.
  for (const CaptionField& f : kCaptionFields) {
    std::visit(Overload{
                   [&](float CaptionStyle::*m) {
                     p.captions.*m = reset_infinite(p.captions.*m, d.captions.*m);
                   },
                   [&](Rgb CaptionStyle::*m) {
                     for (std::size_t k = 0; k < 3; ++k)
                       (p.captions.*m)[k] = reset_infinite((p.captions.*m)[k], (d.captions.*m)[k]);
                   },
                   [](const auto&) {},
               },
               f.slot);
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// `s` with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s) {
  if (json::valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80             ? 1
                      : (b0 & 0xE0) == 0xC0 ? 2
                      : (b0 & 0xF0) == 0xE0 ? 3
                      : (b0 & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (len != 0 && i + len <= s.size() && json::valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

void write_text(json::Writer& w, std::string_view s) { w.string(to_valid_utf8(s)); }

void write_string_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) write_text(w, s);
  w.end_array();
}

void write_colour(json::Writer& w, const Rgb& c) {
  w.begin_array();
  for (float v : c) w.f32(v);
  w.end_array();
}

void write_captions(json::Writer& w, const CaptionStyle& style) {
  w.begin_object();
  for (const CaptionField& f : kCaptionFields) {
    w.key(f.key);
    std::visit(Overload{
                   [&](std::string CaptionStyle::*m) { write_text(w, style.*m); },
                   [&](float CaptionStyle::*m) { w.f32(style.*m); },
                   [&](Rgb CaptionStyle::*m) { write_colour(w, style.*m); },
                   [&](bool CaptionStyle::*m) { w.boolean(style.*m); },
                   [&](AnimKind CaptionStyle::*m) { w.string(to_string(style.*m)); },
                   [&](std::uint64_t CaptionStyle::*m) { w.uint(style.*m); },
               },
               f.slot);
  }
  w.end_object();
}

// Writes `bytes` as the whole file at `path` through the file piece: a
// temporary of this save's own beside the file (never a fixed name, so
// nothing planted there can hold or take the write), flushed to disk before
// it is renamed over the file, keeping the replaced file's mode. A new file
// gets 0644 less the umask.
bool write_synced(const fs::path& path, std::string_view bytes) {
  return write_whole_file(path, bytes, {.suffix = ".tmp", .new_mode = 0644, .durable = true})
      .has_value();
}

// The file a save through `path` replaces: the one a chain of links names
// (output_target); none when it is no file to replace (a folder, a FIFO, a
// device, also through a link) or the links cannot be followed.
std::optional<fs::path> file_to_replace(const fs::path& path) {
  auto where = output_target(path);
  if (!where || where->in_place) return std::nullopt;
  struct stat st {};
  if (::stat(where->file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
  return where->file;
}

// An environment variable's value; nothing when unset.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return fs::path(v);
}

fs::path temp_folder() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return fs::path(t);
  return fs::path("/tmp");
}

// The settings file the last load could not use: the first save keeps its
// bytes beside it before writing over it. A name that is no regular file (a
// folder, a FIFO, a device) is never written over. The notice is taken once.
struct Unreadable {
  std::mutex mutex;
  std::optional<fs::path> path;     // the damaged file, through any link
  std::optional<fs::path> blocked;  // no regular file: saves leave it alone
  std::optional<std::string> notice;
};

Unreadable& unreadable() {
  static Unreadable u;
  return u;
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path unreadable_copy_path(const fs::path& settings) {
  fs::path out = settings;
  out += ".unreadable";
  return out;
}

// Keeps `bytes` in the side file `copy` as a new private file (0600 less
// the umask), written whole and flushed to disk, then renamed over the
// name before the caller writes over the original. An older copy there (a
// regular file) is replaced, never written into: another name of it (a
// hard link) keeps its contents, and a readable mode of its own goes with
// it. A link, a FIFO, a device or a folder at the name stays as it is and
// nothing is kept.
bool write_side_copy(const fs::path& copy, std::string_view bytes) {
  const auto no_file_but_a_regular_one = [&] {
    struct stat st {};
    return ::lstat(copy.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
  };
  if (!no_file_but_a_regular_one()) return false;
  const fs::path dir = copy.parent_path();
  const std::string name = copy.filename().string();
  reclaim_stale_files(dir, name + ".", ".tmp");
  auto temp = create_temporary(dir, name, ".tmp", 0, 0600);
  if (!temp) return false;
  const bool kept = fileio::write_all(temp->fd.get(), bytes.data(), bytes.size()) &&
                    ::fsync(temp->fd.get()) == 0 && no_file_but_a_regular_one() &&
                    ::rename(temp->path.c_str(), copy.c_str()) == 0;
  if (!kept) ::unlink(temp->path.c_str());
  forget_temporary(temp->path);
  if (!kept) return false;
  // The new name on disk too, before the original is written over.
  if (const fileio::Fd folder(::open(dir.empty() ? "." : dir.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder)
    (void)::fsync(folder.get());
  return true;
}

// Moves the file `from` whole to the side-file name `to` (a file too large
// to copy): over nothing, or over an older copy that is a regular file,
// never over a link, a FIFO, a device or a folder at that name.
bool move_to_side_file(const fs::path& from, const fs::path& to) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EINVAL) {
      // A file system without the flag: the name is looked at first.
      struct stat st {};
      if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
      return ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (errno != EEXIST) return false;
    // An older copy goes when it is a regular file and still the one opened.
    auto fd = open_side_file(to, O_RDONLY);
    struct stat opened {};
    struct stat named {};
    if (!fd || ::fstat(fd->get(), &opened) != 0 || ::lstat(to.c_str(), &named) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino || ::unlink(to.c_str()) != 0)
      return false;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface
// ---------------------------------------------------------------------------

std::optional<Prefs> prefs_from_json(std::string_view text) {
  if (!json::valid_utf8(text)) return std::nullopt;
  // A text editor may have put a byte-order mark before the JSON, as in a
  // project file.
  Reader r(skip_utf8_bom(text));
  auto c = r.peek();
  if (!c || (*c != '{' && *c != '[')) return std::nullopt;
  Prefs p = Prefs::defaults();
  if (!read_prefs(r, p) || !r.finish()) return std::nullopt;
  apply_load_rules(p);
  return p;
}

std::string prefs_to_json(const Prefs& p) {
  json::Writer w;
  w.begin_object();
  for (const PrefsField& f : kPrefsFields) {
    w.key(f.key);
    std::visit(Overload{
                   [&](const IndexSlot& s) { w.uint(p.*s.field); },
                   [&](const U32Slot& s) { w.uint(p.*s.field); },
                   [&](const F32Slot& s) { w.f32(p.*s.field); },
                   [&](const BoolSlot& s) { w.boolean(p.*s.field); },
                   [&](const TextSlot& s) { write_text(w, p.*s.field); },
                   [&](RecentSlot) { write_string_list(w, p.recent); },
                   [&](KeysSlot) {
                     w.begin_object();
                     for (const auto& [id, chords] : p.keys) {  // ascending byte order
                       w.key(to_valid_utf8(id));
                       write_string_list(w, chords);
                     }
                     w.end_object();
                   },
                   [&](WindowSlot) {
                     if (!p.window) return w.null();
                     w.begin_array();
                     w.sint(p.window->x);
                     w.sint(p.window->y);
                     w.sint(p.window->width);
                     w.sint(p.window->height);
                     w.end_array();
                   },
                   [&](CaptionsSlot) { write_captions(w, p.captions); },
               },
               f.slot);
  }
  w.end_object();
  return w.take();
}

std::vector<std::string> legacy_recent(std::string_view text) {
  constexpr std::string_view kPrefix = "recent=";
  const auto is_space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kPrefix)) continue;
    line.remove_prefix(kPrefix.size());
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

fs::path config_dir() {
  // XDG: only an absolute XDG_CONFIG_HOME counts.
  if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return *xdg / "Zinvo";
  if (auto home = env_path("HOME"); home && !home->empty()) return *home / ".config" / "Zinvo";
  return temp_folder() / "Zinvo";
}

fs::path settings_path() {
  if (auto p = env_path("ZINVO_SETTINGS")) return *p;
  return config_dir() / "settings.json";
}

fs::path default_export_dir() {
  if (auto home = env_path("HOME"); home && !home->empty()) return *home / "Videos";
  return temp_folder();
}

Prefs Prefs::load() {
  const fs::path path = settings_path();
  auto text = fileio::read_file(path);
  std::optional<Prefs> read = text ? prefs_from_json(*text) : std::nullopt;
  {
    // A file that is there but cannot be used is kept until the first save,
    // beside the file a link names (saves replace that file).
    Unreadable& u = unreadable();
    const std::lock_guard lock(u.mutex);
    u.path.reset();
    u.blocked.reset();
    if (!read && exists_at(path)) {
      const std::optional<fs::path> target = file_to_replace(path);
      if (!target) {
        u.blocked = path;
        u.notice = path.string() + " is not a regular file; settings are not saved";
      } else {
        u.path = *target;
        u.notice = std::string(!text && text.error() == fileio::kFileTooLarge
                                   ? kSettingsTooLargeText
                                   : kSettingsUnreadableText);
      }
    }
  }
  if (read) return std::move(*read);
  Prefs p = Prefs::defaults();
  fs::path legacy = path;
  legacy.replace_filename("settings.txt");
  if (auto text = fileio::read_file(legacy); text && json::valid_utf8(*text))
    p.recent = legacy_recent(*text);
  return p;
}

void Prefs::save() const {
  const fs::path named = settings_path();
  std::error_code ec;
  if (named.has_parent_path()) fs::create_directories(named.parent_path(), ec);
  // Through a link the file it names is replaced; the link stays. A folder,
  // FIFO or device at the path is left alone, and so is the folder around
  // it: no temporary, no copy (the load's notice said so once).
  const std::optional<fs::path> target = file_to_replace(named);
  if (!target) return;
  const fs::path& path = *target;
  const std::string text = prefs_to_json(*this);
  {
    // The damaged file's bytes go to the side file settings.json.unreadable
    // (replacing an older copy) before the first write over it; when they
    // cannot be kept (a link, FIFO, device or folder at that name, which
    // stays as it is), nothing is written. A file too large to read is
    // moved there whole.
    Unreadable& u = unreadable();
    const std::lock_guard lock(u.mutex);
    if (u.blocked == named) return;
    if (u.path == path) {
      const auto old = fileio::read_file(path);
      if (!old && old.error() == fileio::kFileTooLarge) {
        if (!move_to_side_file(path, unreadable_copy_path(path))) return;
      } else if (old ? !prefs_from_json(*old) && !write_side_copy(unreadable_copy_path(path), *old)
                     : exists_at(path)) {
        return;
      }
      u.path.reset();
    }
  }
  (void)write_synced(path, text);
}

std::optional<std::string> take_settings_unreadable_notice() {
  Unreadable& u = unreadable();
  const std::lock_guard lock(u.mutex);
  return std::exchange(u.notice, std::nullopt);
}

void Prefs::push_recent(std::vector<std::string>& recent, const fs::path& path) {
  const std::string text = to_valid_utf8(path.native());
  std::erase(recent, text);
  recent.insert(recent.begin(), text);
  if (recent.size() > 10) recent.resize(10);
}

}  // namespace zinvo
