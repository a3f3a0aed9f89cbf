// Preferences: load rules, unusable files and the legacy recent list, the
// stored bytes, save/load round trips, the file locations and push_recent.
#include "zinvo/app/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "zinvo/engine/json.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using zinvo::testing::make_temp_dir;
using zinvo::testing::ScopedEnv;
using zinvo::testing::read_file;
using zinvo::testing::write_file;

// A settings file of its own in a fresh folder, with ZINVO_SETTINGS on it.
struct SettingsDir {
  fs::path dir = make_temp_dir("prefs");
  fs::path file = dir / "settings.json";
  ScopedEnv env{"ZINVO_SETTINGS", file.c_str()};
};

// The array form of a record: the values of its object form, in order.
std::string array_form(const Prefs& p) {
  const std::string text = prefs_to_json(p);
  json::Reader r(text);
  std::string out = "[";
  EXPECT_TRUE(r.begin_object());
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key || !*key) break;
    EXPECT_TRUE(r.parse_colon());
    r.peek();
    const std::size_t start = r.offset();
    EXPECT_TRUE(r.skip_value());
    if (out.size() > 1) out += ", ";
    out += text.substr(start, r.offset() - start);
  }
  return out + "]";
}

TEST(Prefs, StoredValuesLoadThroughTheirRules) {
  using Edit = std::function<void(Prefs&)>;
  struct Case {
    const char* members;  // inside the object
    Edit expect;          // the defaults with this change
  };
  const Case cases[] = {
      {R"("grid_cols": 0)", [](Prefs& p) { p.grid_cols = 1; }},
      {R"("grid_cols": 40)", [](Prefs& p) { p.grid_cols = 16; }},
      {R"("grid_rows": 0)", [](Prefs& p) { p.grid_rows = 1; }},
      {R"("undo_levels": 3)", [](Prefs& p) { p.undo_levels = 10; }},
      {R"("undo_levels": 4000000000)", [](Prefs& p) { p.undo_levels = 5000; }},
      {R"("autosave": 5)", [](Prefs& p) { p.autosave = 1; }},
      {R"("autosave": 4)", [](Prefs& p) { p.autosave = 4; }},
      {R"("format": 8, "keymap": 3, "cache": 99)", [](Prefs&) {}},
      {R"("ui_scale": 5)", [](Prefs& p) { p.ui_scale = 2.0f; }},
      {R"("ui_scale": 0.1)", [](Prefs& p) { p.ui_scale = 0.75f; }},
      {R"("ui_scale": 1e39)", [](Prefs&) {}},
      {R"("ui_scale": 1e400)", [](Prefs&) {}},
      {R"("ui_scale": 1.5)", [](Prefs& p) { p.ui_scale = 1.5f; }},
      {R"("left_w": 1e39, "right_w": -1e39, "top_frac": 0.9)", [](Prefs& p) { p.top_frac = 0.8f; }},
      {R"("freeze_secs": 1e39, "dissolve_secs": -1e39)",
       [](Prefs& p) { p.freeze_secs = 60.0f, p.dissolve_secs = 0.05f; }},
      {R"("volume": -3)", [](Prefs& p) { p.volume = 0.0f; }},
      {R"("volume": 1)", [](Prefs& p) { p.volume = 1.0f; }},
      {R"("accent": 9, "font": "Inter", "autosave": 0)",
       [](Prefs& p) { p.font = "Inter", p.autosave = 0; }},
      // No rule: kept whatever the value, except that infinity takes the default.
      {R"("grid_opacity": 7, "grid_margin": -4, "frame_opacity": 1e39)",
       [](Prefs& p) { p.grid_opacity = 7.0f, p.grid_margin = -4.0f; }},
      {R"("captions": {"model": 9, "words": 0, "position": 5, "size": 1e39})",
       [](Prefs& p) { p.captions.model = 9, p.captions.words = 0, p.captions.position = 5; }},
      {R"("captions": {"highlight": [1e400, -1e39, 0.5], "anim": {"Spin": null}})",
       [](Prefs& p) { p.captions.highlight[2] = 0.5f, p.captions.anim = AnimKind::Spin; }},
      {R"("captions": ["Inter", 3])",
       [](Prefs& p) { p.captions.font = "Inter", p.captions.size = 3; }},
      {R"("window": null)", [](Prefs&) {}},
      {R"("window": [-5, 10, 2147483647, -2147483648], "maximized": true)",
       [](Prefs& p) {
         p.window = WindowGeometry{-5, 10, 2147483647, -2147483648}, p.maximized = true;
       }},
      {R"("keys": {"stop": ["k"], "split": ["s"], "stop": ["space", "x"], "nope": []})",
       [](Prefs& p) {
         p.keys = {{"nope", {}}, {"split", {"s"}}, {"stop", {"space", "x"}}};
       }},
      {R"("zzz": {"a": [1, {"b": [true, null, "x"]}]}, "recent": ["/p"], "big": 1e400)",
       [](Prefs& p) { p.recent = {"/p"}; }},
      {R"("Font": "Inter", "captions": {"extra": [[1e400]], "font": "Anton"})",
       [](Prefs& p) { p.captions.font = "Anton"; }},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("{") + c.members + "}";
    Prefs want = Prefs::defaults();
    c.expect(want);
    auto got = prefs_from_json(text);
    ASSERT_TRUE(got) << text;
    EXPECT_TRUE(*got == want) << text << "\n" << prefs_to_json(*got);
  }
  // The array form starts from the defaults and may stop early.
  Prefs two = Prefs::defaults();
  two.autosave = 2, two.recover = false;
  EXPECT_EQ(prefs_from_json(" [2, false] \r\n\t"), two);
  EXPECT_EQ(prefs_from_json("[]"), Prefs::defaults());
  EXPECT_EQ(prefs_from_json(array_form(Prefs::defaults())), Prefs::defaults());
}

TEST(Prefs, UnusableFilesGiveTheDefaultsAndTheLegacyRecentList) {
  const SettingsDir s;
  write_file(s.dir / "settings.txt",
             "recent=/a/first.zinvo\nwidth=3\n  recent=/b/second.zinvo\n"
             "recent=   /c/third.zinvo  \r\n");
  Prefs fallback = Prefs::defaults();
  fallback.recent = {"/a/first.zinvo", "/c/third.zinvo"};
  std::string fifty_six = array_form(Prefs::defaults());
  fifty_six.insert(fifty_six.size() - 1, ", 1");
  const std::string unusable[] = {
      "",
      "   ",
      "null",
      "5",
      R"("text")",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",  // a mark is skipped once, at the start only
      "{\xEF\xBB\xBF}",
      "\xEF\xBB\xBF",
      "{} x",
      "{},",
      "{}{}",
      R"({"font": "a", "font": "b"})",
      R"({"captions": {"size": 1, "size": 2}})",
      R"({"autosave": 1.0})",
      R"({"autosave": -1})",
      R"({"autosave": 5e1})",
      R"({"undo_levels": 4294967296})",
      R"({"volume": null})",
      R"({"volume": "1"})",
      R"({"recover": 1})",
      R"({"window": [1, 2, 3]})",
      R"({"window": [1, 2, 3, 4, 5]})",
      R"({"window": [1, 2, 3, 2147483648]})",
      R"({"recent": ["/a", 1]})",
      R"({"keys": {"stop": "k"}})",
      R"({"keys": []})",
      R"({"captions": {"anim": "pop"}})",
      R"({"captions": {"anim": "Bounce"}})",
      R"({"captions": {"color": [1, 1]}})",
      R"({"captions": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]})",
      "{\"font\": \"\xff\"}",
      R"({"font": "a")",
      fifty_six,
  };
  for (const std::string& text : unusable) {
    write_file(s.file, text);
    EXPECT_EQ(Prefs::load(), fallback) << text;
  }
  // A usable file, even an empty object, leaves the legacy file unread.
  write_file(s.file, "{}");
  EXPECT_EQ(Prefs::load(), Prefs::defaults());
  // Without either file: exactly the defaults.
  fs::remove(s.file);
  fs::remove(s.dir / "settings.txt");
  EXPECT_EQ(Prefs::load(), Prefs::defaults());
}

// A text editor's byte-order mark before the JSON is skipped: the file loads
// as it would without it, and is neither taken for damaged nor kept aside.
TEST(Prefs, ALeadingByteOrderMarkIsSkipped) {
  const SettingsDir s;
  write_file(s.dir / "settings.txt", "recent=/legacy.zinvo\n");
  Prefs p = Prefs::defaults();
  p.font = "Inter", p.volume = 0.5f, p.recent = {"/a/trip.zinvo"};
  (void)take_settings_unreadable_notice();  // an earlier load's
  for (const std::string& text : {prefs_to_json(p), std::string(" [2, false]")}) {
    write_file(s.file, "\xEF\xBB\xBF" + text);
    const Prefs loaded = Prefs::load();
    EXPECT_EQ(loaded, prefs_from_json(text).value()) << text;
    EXPECT_FALSE(take_settings_unreadable_notice());
    loaded.save();
    EXPECT_FALSE(fs::exists(s.dir / "settings.json.unreadable"));
    EXPECT_EQ(Prefs::load(), loaded);
  }
  EXPECT_EQ(prefs_from_json("\xEF\xBB\xBF" + prefs_to_json(p)), p);
}

// A settings file that is there but cannot be used is kept as
// settings.json.unreadable (replacing an older copy) before the first save
// writes over it, and noticed once; a file that reads is never copied.
TEST(Prefs, AnUnreadableFileIsKeptBeforeTheFirstSave) {
  const SettingsDir s;
  const fs::path kept = s.dir / "settings.json.unreadable";
  const std::string good = prefs_to_json(Prefs::defaults());
  for (const std::string& damaged : {good.substr(0, good.size() * 9 / 10), std::string("\xff{}"),
                                     std::string()}) {
    write_file(kept, "an older copy");
    write_file(s.file, damaged);
    Prefs p = Prefs::load();
    EXPECT_EQ(p, Prefs::defaults());
    EXPECT_TRUE(take_settings_unreadable_notice());
    EXPECT_FALSE(take_settings_unreadable_notice());
    EXPECT_EQ(read_file(s.file), damaged);  // loading changes nothing
    EXPECT_EQ(read_file(kept), "an older copy");
    p.volume = 0.5f;
    p.save();
    EXPECT_EQ(read_file(kept), damaged);
    EXPECT_EQ(Prefs::load(), p);
    // Later saves write as usual and leave the copy alone.
    write_file(kept, "copy touched");
    p.volume = 0.25f;
    p.save();
    EXPECT_EQ(read_file(kept), "copy touched");
    EXPECT_EQ(Prefs::load(), p);
  }
  // A usable file, or none at all: no copy and no notice.
  fs::remove(kept);
  for (const bool present : {true, false}) {
    if (!present) fs::remove(s.file);
    Prefs p = Prefs::load();
    EXPECT_FALSE(take_settings_unreadable_notice());
    p.save();
    EXPECT_FALSE(fs::exists(kept));
  }
  // The message names the kept copy.
  EXPECT_EQ(kSettingsUnreadableText,
            "Settings could not be read; defaults are used (the old file is kept as "
            "settings.json.unreadable)");
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Through a link the damaged file's copy sits beside the file the link
// names, which the save then replaces; the link stays.
TEST(Prefs, TheCopyOfADamagedFileSitsBesideTheLinksTarget) {
  const SettingsDir s;
  fs::create_directories(s.dir / "real");
  const fs::path real = s.dir / "real" / "real.json";
  const std::string good = prefs_to_json(Prefs::defaults());
  const std::string damaged = good.substr(0, good.size() * 9 / 10);
  write_file(real, damaged);
  fs::create_symlink(real, s.file);
  Prefs p = Prefs::load();
  EXPECT_EQ(take_settings_unreadable_notice(), std::string(kSettingsUnreadableText));
  p.volume = 0.5f;
  p.save();
  EXPECT_EQ(read_file(s.dir / "real" / "real.json.unreadable"), damaged);
  EXPECT_TRUE(fs::is_symlink(s.file));
  EXPECT_EQ(Prefs::load(), p);
}

// A folder, a FIFO or a device at the settings path (a device through a
// link): the load is not held, the notice names the path once, and saves
// write nothing there or beside it.
TEST(Prefs, ANameThatIsNoRegularFileIsNeverWrittenOver) {
  for (const char* kind : {"folder", "fifo", "zero"}) {
    const SettingsDir s;
    if (kind == std::string("folder")) fs::create_directories(s.file);
    if (kind == std::string("fifo")) ASSERT_EQ(::mkfifo(s.file.c_str(), 0600), 0);
    if (kind == std::string("zero")) fs::create_symlink("/dev/zero", s.file);
    const auto before = names_in(s.dir);
    Prefs p = Prefs::load();
    EXPECT_EQ(p, Prefs::defaults()) << kind;
    EXPECT_EQ(take_settings_unreadable_notice(),
              s.file.string() + " is not a regular file; settings are not saved")
        << kind;
    for (float volume : {0.5f, 0.25f}) {
      p.volume = volume;
      p.save();
    }
    EXPECT_EQ(take_settings_unreadable_notice(), std::nullopt) << kind;
    EXPECT_EQ(names_in(s.dir), before) << kind;
    if (kind == std::string("folder")) {
      EXPECT_TRUE(fs::is_empty(s.file));
    } else if (kind == std::string("fifo")) {
      EXPECT_TRUE(fs::is_fifo(s.file));
    } else {
      EXPECT_EQ(fs::read_symlink(s.file), "/dev/zero");
    }
  }
}

// A settings file over 256 MiB (sparse here) is not read: the defaults with
// their own notice, and the first save moves the file aside whole.
TEST(Prefs, AFileOverTheSizeLimitIsNotRead) {
  const SettingsDir s;
  write_file(s.file, "{");
  fs::resize_file(s.file, (std::uint64_t{256} << 20) + 1);
  Prefs p = Prefs::load();
  EXPECT_EQ(p, Prefs::defaults());
  EXPECT_EQ(take_settings_unreadable_notice(), std::string(kSettingsTooLargeText));
  p.volume = 0.5f;
  p.save();
  EXPECT_EQ(fs::file_size(s.dir / "settings.json.unreadable"), (std::uint64_t{256} << 20) + 1);
  EXPECT_EQ(Prefs::load(), p);
}

// The copy of a damaged file and the move of one too large to read keep the
// side-file rule at settings.json.unreadable: a link there is not written
// through nor renamed over, a FIFO not waited on, a device or a folder left
// alone. The copy cannot be kept, so the save writes nothing: the damaged
// file stays too.
TEST(Prefs, TheDamagedFilesCopyIsNeverWrittenThroughWhatIsAtItsName) {
  const std::string good = prefs_to_json(Prefs::defaults());
  const bool root = ::geteuid() == 0;
  for (const bool too_large : {false, true}) {
    for (const char* kind : {"link", "dangling-link", "fifo", "device", "folder"}) {
      if (kind == std::string("device") && !root) continue;  // mknod needs privilege
      SCOPED_TRACE(std::string(kind) + (too_large ? ", too large" : ", damaged"));
      const SettingsDir s;
      const fs::path kept = s.dir / "settings.json.unreadable", elsewhere = s.dir / "elsewhere";
      write_file(elsewhere, "the user's");
      if (kind == std::string("link")) fs::create_symlink("elsewhere", kept);
      if (kind == std::string("dangling-link")) fs::create_symlink("made-through-it", kept);
      if (kind == std::string("fifo")) ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
      if (kind == std::string("device"))
        ASSERT_EQ(::mknod(kept.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      if (kind == std::string("folder")) fs::create_directories(kept);
      const fs::file_type type = fs::symlink_status(kept).type();
      const std::string damaged = good.substr(0, good.size() / 2);
      write_file(s.file, damaged);
      if (too_large) fs::resize_file(s.file, (std::uint64_t{256} << 20) + 1);
      const std::uintmax_t size = fs::file_size(s.file);
      Prefs p = Prefs::load();
      EXPECT_TRUE(take_settings_unreadable_notice());
      p.volume = 0.5f;
      p.save();
      EXPECT_EQ(fs::symlink_status(kept).type(), type);
      EXPECT_EQ(read_file(elsewhere), "the user's");
      EXPECT_FALSE(fs::exists(s.dir / "made-through-it"));
      ASSERT_TRUE(fs::exists(s.file));
      EXPECT_EQ(fs::file_size(s.file), size);
      if (!too_large) EXPECT_EQ(read_file(s.file), damaged);
      if (kind == std::string("folder")) EXPECT_TRUE(fs::is_empty(kept));
    }
  }
}

// The damaged file's copy is a new private file renamed over the name: an
// older readable copy there is replaced with its mode, and a hard link there
// to a file of the user's leaves that file as it was.
TEST(Prefs, TheDamagedFilesCopyIsANewPrivateFile) {
  const std::string good = prefs_to_json(Prefs::defaults());
  const std::string damaged = good.substr(0, good.size() / 2);
  for (const bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "a hard link" : "an older copy");
    const SettingsDir s;
    const fs::path kept = s.dir / "settings.json.unreadable", other = s.dir / "other";
    write_file(s.file, damaged);
    ASSERT_EQ(::chmod(s.file.c_str(), 0600), 0);
    write_file(other, "the user's");
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    if (hard_link)
      fs::create_hard_link(other, kept);
    else
      fs::copy_file(other, kept);
    Prefs p = Prefs::load();
    EXPECT_TRUE(take_settings_unreadable_notice());
    p.volume = 0.5f;
    p.save();
    struct stat copy {}, user {};
    ASSERT_EQ(::lstat(kept.c_str(), &copy), 0);
    ASSERT_EQ(::lstat(other.c_str(), &user), 0);
    EXPECT_EQ(read_file(kept), damaged);
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    EXPECT_EQ(copy.st_nlink, 1u);
    EXPECT_EQ(read_file(other), "the user's");
    EXPECT_EQ(user.st_mode & 07777, 0644u);
    EXPECT_EQ(names_in(s.dir), (std::vector<std::string>{"other", "settings.json",
                                                         "settings.json.unreadable"}));
    EXPECT_EQ(Prefs::load(), p);
  }
}

TEST(Prefs, LegacyRecentLines) {
  EXPECT_EQ(legacy_recent(""), std::vector<std::string>{});
  EXPECT_EQ(legacy_recent("recent=\nrecent=  \nRecent=/x\nrecent=/y\rrecent=/z"),
            std::vector<std::string>{"/y\rrecent=/z"});
  EXPECT_EQ(legacy_recent("recent=/a\r\nrecent=/a\n\nrecent=/b"),
            (std::vector<std::string>{"/a", "/a", "/b"}));
}

TEST(Prefs, DefaultsAreSavedByteForByte) {
  const SettingsDir s;
  Prefs::defaults().save();
  const std::string golden = read_file(fs::path(ZINVO_TEST_DATA_DIR) / "prefs_defaults.json");
  EXPECT_EQ(read_file(s.file), golden);
  EXPECT_TRUE(golden.starts_with("{\n  \"autosave\": 1,\n"));
  EXPECT_TRUE(golden.ends_with("\n    \"words\": 3,\n    \"model\": 1\n  }\n}"));
  EXPECT_EQ(names_in(s.dir), std::vector<std::string>{"settings.json"});  // no temporary left
  EXPECT_EQ(Prefs::load(), Prefs::defaults());
}

// A record with random values within the load rules' ranges.
Prefs random_prefs(std::mt19937& rng) {
  const auto pick = [&](std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
  };
  const auto chance = [&] { return pick(2) == 1; };
  const auto in = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  const auto any_float = [&] {
    for (;;) {
      const auto bits = static_cast<std::uint32_t>(rng());
      float v;
      std::memcpy(&v, &bits, sizeof v);
      if (std::isfinite(v)) return v;
    }
  };
  const auto text = [&] {
    static const char* pieces[] = {"a",    "Z", " ", "\"", "\\", "\n", "\t",
                                   "\x01", "/", "é", "ß",  "→",  "😀"};
    std::string s;
    for (auto n = pick(8); n > 0; --n) s += pieces[pick(std::size(pieces))];
    return s;
  };
  Prefs p;
  p.autosave = pick(5), p.recover = chance(), p.reopen_last = chance();
  p.undo_levels = static_cast<std::uint32_t>(10 + pick(4991));
  for (auto n = pick(12); n > 0; --n) p.recent.push_back(text());
  p.font = text(), p.ui_scale = in(0.75f, 2.0f), p.accent = pick(7), p.track_height = pick(3);
  p.filmstrip = chance(), p.waveforms = chance(), p.perf_stats = chance();
  p.time_display = pick(3), p.tooltips = chance();
  p.left_w = in(240, 900), p.right_w = in(260, 900), p.top_frac = in(0.25f, 0.8f);
  p.grid_cols = static_cast<std::uint32_t>(1 + pick(16));
  p.grid_rows = static_cast<std::uint32_t>(1 + pick(16));
  p.grid_margin = any_float(), p.grid_width = any_float(), p.grid_opacity = any_float();
  p.grid_color = pick(5), p.grid_diagonals = chance(), p.grid_center = chance();
  p.frame_mode = pick(6), p.frame_opacity = any_float(), p.platform = pick(4);
  p.freeze_secs = in(0.1f, 60), p.dissolve_secs = in(0.05f, 10);
  p.big_step = pick(5), p.big_nudge = pick(5), p.delete_ripples = chance();
  p.import_place = pick(3), p.wheel_zooms = chance(), p.snapping = chance();
  p.linked = chance(), p.looping = chance(), p.follow = pick(3), p.scrub_audio = chance();
  p.preview = pick(4), p.shuttle_max = pick(4), p.audio_device = text(), p.volume = in(0, 2);
  p.cache = pick(5), p.quality = pick(4), p.format = pick(8), p.export_dir = text();
  p.export_codec = pick(3), p.reveal_export = chance(), p.keymap = pick(3);
  for (auto n = pick(4); n > 0; --n) {
    auto& chords = p.keys[text()];
    for (auto k = pick(3); k > 0; --k) chords.push_back(text());
  }
  if (chance()) {
    const auto i32 = [&] { return static_cast<std::int32_t>(rng()); };
    p.window = WindowGeometry{i32(), i32(), i32(), i32()};
  }
  p.maximized = chance();
  CaptionStyle& c = p.captions;
  c.font = text(), c.size = any_float();
  for (float* v :
       {&c.color[0], &c.color[1], &c.color[2], &c.highlight[0], &c.highlight[1], &c.highlight[2],
        &c.outline, &c.outline_color[0], &c.outline_color[1], &c.outline_color[2], &c.shadow, &c.bg,
        &c.bg_color[0], &c.bg_color[1], &c.bg_color[2], &c.position, &c.anim_secs})
    *v = any_float();
  c.uppercase = chance(), c.karaoke = chance();
  c.anim = static_cast<AnimKind>(pick(kAnimKindNames.size()));
  c.words = rng() * std::uint64_t{rng()}, c.model = pick(3);
  return p;
}

TEST(Prefs, SaveThenLoadGivesAnEqualRecord) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < 300; ++i) {
    const Prefs p = random_prefs(rng);
    const std::string text = prefs_to_json(p);
    auto back = prefs_from_json(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(*back == p) << text << "\n---\n" << prefs_to_json(*back);
    ASSERT_EQ(prefs_from_json(array_form(p)), p) << array_form(p);
  }
  const SettingsDir s;
  const Prefs p = random_prefs(rng);
  p.save();
  EXPECT_EQ(Prefs::load(), p);
  // Every cut of a stored text is unusable.
  const std::string text = prefs_to_json(p);
  for (std::size_t n = 0; n < text.size(); ++n)
    ASSERT_FALSE(prefs_from_json(std::string_view(text).substr(0, n))) << n;
}

// The save goes through the file piece: a missing folder is made and no
// temporary is left; the fixed temporary name of older saves means nothing
// (a FIFO or a folder there neither holds nor stops the save, and stays); a
// killed save's temporary goes at once; the file keeps its mode; a save
// that cannot write leaves the old file whole, and one through a link into
// a missing folder makes nothing.
TEST(Prefs, SaveGoesThroughTheFilePiece) {
  const fs::path dir = make_temp_dir("save");
  const fs::path nested = dir / "a" / "b" / "settings.json";
  {
    const ScopedEnv env("ZINVO_SETTINGS", nested.c_str());
    Prefs p;
    p.font = "Inter";
    p.save();
    EXPECT_EQ(Prefs::load(), p);
  }
  EXPECT_EQ(names_in(nested.parent_path()), std::vector<std::string>{"settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~umask);  // a new file

  const SettingsDir s;
  const std::string running = "settings.json." + std::to_string(::getppid()) + "-1-00ab00ab.tmp";
  ASSERT_EQ(::mkfifo((s.dir / "settings.json.tmp").c_str(), 0600), 0);
  fs::create_directory(s.dir / "settings.tmp");
  write_file(s.dir / "settings.json.999999999-4-00ab00ab.tmp", "killed mid-write");
  write_file(s.dir / running, "another editor's");
  write_file(s.file, "{}");
  ASSERT_EQ(::chmod(s.file.c_str(), 0600), 0);
  Prefs changed;
  changed.accent = 3;
  changed.save();
  EXPECT_EQ(Prefs::load(), changed);
  EXPECT_EQ(names_in(s.dir), (std::vector<std::string>{"settings.json", running,
                                                       "settings.json.tmp", "settings.tmp"}));
  EXPECT_TRUE(fs::is_fifo(s.dir / "settings.json.tmp"));
  ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A folder the process may not write in: the old file stays whole.
  const std::string before = read_file(s.file);
  ASSERT_EQ(::chmod(s.dir.c_str(), 0500), 0);
  EXPECT_EQ(zinvo::testing::in_child_with_plain_permissions([] {
              Prefs other;
              other.accent = 5;
              other.save();
              return 0;
            }),
            0);
  ASSERT_EQ(::chmod(s.dir.c_str(), 0700), 0);
  EXPECT_EQ(read_file(s.file), before);
  EXPECT_EQ(names_in(s.dir).size(), 4u);

  // A link into a folder that is not there: no folder, no file.
  const fs::path dangling = dir / "dangling.json";
  fs::create_symlink(dir / "missing" / "settings.json", dangling);
  const ScopedEnv env("ZINVO_SETTINGS", dangling.c_str());
  Prefs::defaults().save();
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST(Prefs, SaveThroughALinkReplacesTheFileItNames) {
  // The settings file kept elsewhere (a dotfiles folder, say) and linked in
  // by a relative link; a chain of two links ends at the same file.
  const fs::path dir = make_temp_dir("linked");
  const fs::path real = dir / "dotfiles" / "zinvo.json";
  write_file(real, "{}");
  fs::create_directories(dir / "config");
  const fs::path link = dir / "config" / "settings.json", chain = dir / "chain.json";
  fs::create_symlink("../dotfiles/zinvo.json", link);
  fs::create_symlink(link, chain);
  for (const fs::path& named : {link, chain}) {
    const ScopedEnv env("ZINVO_SETTINGS", named.c_str());
    Prefs p;
    p.font = named.filename().string();
    p.save();
    EXPECT_TRUE(fs::is_symlink(link)) << named;
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/zinvo.json");
    EXPECT_EQ(read_file(real), prefs_to_json(p)) << named;
    EXPECT_EQ(Prefs::load(), p);
  }
  EXPECT_TRUE(fs::is_symlink(chain));
  // The temporary file was written beside the target, and is gone.
  for (const fs::path& folder : {dir, dir / "config", dir / "dotfiles"}) {
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(Prefs, FileLocationsFollowTheEnvironment) {
  const ScopedEnv tmp("TMPDIR", "/scratch");
  {
    const ScopedEnv s("ZINVO_SETTINGS", "relative/odd name");
    EXPECT_EQ(settings_path(), "relative/odd name");
  }
  const ScopedEnv s("ZINVO_SETTINGS", nullptr);
  struct Case {
    const char* xdg;
    const char* home;
    const char* settings;
    const char* videos;
  };
  const Case cases[] = {
      {"/x/conf", "/h", "/x/conf/Zinvo/settings.json", "/h/Videos"},
      {nullptr, "/h", "/h/.config/Zinvo/settings.json", "/h/Videos"},
      {"rel", "/h", "/h/.config/Zinvo/settings.json", "/h/Videos"},
      {nullptr, nullptr, "/scratch/Zinvo/settings.json", "/scratch"},
  };
  for (const Case& c : cases) {
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(settings_path(), c.settings);
    EXPECT_EQ(config_dir(), fs::path(c.settings).parent_path());
    EXPECT_EQ(default_export_dir(), c.videos);
  }
}

TEST(Prefs, PushRecent) {
  std::vector<std::string> full;
  for (int i = 0; i < 10; ++i) full.push_back("/p/" + std::to_string(i) + ".zinvo");

  auto moved = full;
  Prefs::push_recent(moved, "/p/2.zinvo");
  EXPECT_EQ(moved.size(), 10u);
  EXPECT_EQ(moved[0], "/p/2.zinvo");
  EXPECT_EQ(moved[3], "/p/3.zinvo");

  auto fresh = full;
  Prefs::push_recent(fresh, "/p/new.zinvo");
  EXPECT_EQ(fresh.size(), 10u);
  EXPECT_EQ(fresh[0], "/p/new.zinvo");
  EXPECT_EQ(fresh[9], "/p/8.zinvo");

  std::vector<std::string> cased = {"/p/A.zinvo", "/q", "/p/A.zinvo"};
  Prefs::push_recent(cased, "/p/a.zinvo");
  EXPECT_EQ(cased, (std::vector<std::string>{"/p/a.zinvo", "/p/A.zinvo", "/q", "/p/A.zinvo"}));
  Prefs::push_recent(cased, "/p/A.zinvo");
  EXPECT_EQ(cased, (std::vector<std::string>{"/p/A.zinvo", "/p/a.zinvo", "/q"}));

  std::vector<std::string> bytes;
  Prefs::push_recent(bytes, fs::path("/p/\xff\xc3.zinvo"));
  EXPECT_EQ(bytes, std::vector<std::string>{"/p/\xEF\xBF\xBD\xEF\xBF\xBD.zinvo"});
}

TEST(CaptionStyle, DefaultIsBoldPop) {
  const auto presets = CaptionStyle::presets();
  ASSERT_FALSE(presets.empty());
  EXPECT_EQ(presets[0].label, "Bold Pop");
  const CaptionStyle& c = Prefs::defaults().captions;
  EXPECT_EQ(c, presets[0].style);
  EXPECT_EQ(c.font, "Montserrat");
  EXPECT_EQ(c.size, 5.4f);
  EXPECT_EQ(c.color, (Rgb{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(c.highlight, (Rgb{1.0f, 212.0f / 255.0f, 71.0f / 255.0f}));
  EXPECT_EQ(json::format_f32(c.highlight[1]), "0.83137256");
  EXPECT_EQ(json::format_f32(c.highlight[2]), "0.2784314");
  EXPECT_EQ(c.outline, 10.0f);
  EXPECT_EQ(c.outline_color, (Rgb{0, 0, 0}));
  EXPECT_EQ(c.shadow, 0.45f);
  EXPECT_EQ(c.bg, 0.0f);
  EXPECT_EQ(c.position, 0.72f);
  EXPECT_EQ(c.anim, AnimKind::Pop);
  EXPECT_EQ(c.anim_secs, 0.12f);
  EXPECT_TRUE(c.uppercase && c.karaoke);
  EXPECT_EQ(c.words, 3u);
  EXPECT_EQ(c.model, 1u);

  CaptionStyle nan = c;
  nan.shadow = std::nanf("");
  EXPECT_FALSE(nan == nan);
  CaptionStyle other = c;
  other.font = "montserrat";
  EXPECT_FALSE(other == c);
}

}  // namespace
}  // namespace zinvo
