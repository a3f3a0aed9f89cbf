// Text system: embedded faces and families, size quantisation, shaping with
// the fallback face, the layout cache, atlas packing, dirty rows and flushes.
#include "zinvo/ui/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "embedded_fonts.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// Checks the text system from font bytes to atlas pixels. FontSet::load supplies the face data and
// set_fonts installs it; layout then turns a string into positioned glyphs, and rasterize_glyph
// writes a glyph's mask into a 2048 × 2048 atlas and returns its place there. The layout cache,
// glyph cache, packer and dirty rows belong to one TextSystem and are reset together by a flush,
// which set_fonts also causes. Fonts must therefore be installed before text is laid out, and
// tests that study dirty rows call clear_dirty first.
std::string file_bytes(const std::filesystem::path& p) { return testing::read_file(p); }

// The returned system has already been through one install, so its generation has moved on and its
// whole atlas is dirty. Tests compare with a generation read after this call, not with a fixed
// number.
TextSystem open_sans() {
  TextSystem ts;
  ts.set_fonts(FontSet::load("Open Sans"));
  return ts;
}

// Sets an environment variable for one scope, restoring the old value.
class ScopedEnv {
 public:
  // A value of nullopt removes the variable for the scope, which differs from setting it to an
  // empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, because either may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that did not exist on entry is removed again instead of being left empty, so later
  // tests see the environment unchanged.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Not a copy: the pointer must stay valid until the destructor uses it, as a string literal
  // does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(EmbeddedFonts, AreTheAssetFilesByteForByte) {
  const std::string dir = ZINVO_UI_FONT_DIR;
  const struct {
    const unsigned char* data;
    std::size_t size;
    const char* file;
  } fonts[] = {
      {embedded::inter_regular, embedded::inter_regular_size, "Inter_400Regular.ttf"},
      {embedded::open_sans_medium, embedded::open_sans_medium_size, "OpenSans_500Medium.ttf"},
      {embedded::plex_mono_regular, embedded::plex_mono_regular_size, "IBMPlexMono_400Regular.ttf"},
      {embedded::noto_mono_regular, embedded::noto_mono_regular_size, "NotoMono-Regular.ttf"},
      {embedded::lucide, embedded::lucide_size, "lucide.ttf"},
  };
  for (const auto& f : fonts) {
    const std::string want = file_bytes(dir + "/" + f.file);
    // The fatal size check comes first, so a wrong length stops the test with the file's name
    // before any contents are compared.
    ASSERT_EQ(f.size, want.size()) << f.file;
    // The length is passed explicitly because font data contains zero bytes, which would end a
    // plain C string early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data), f.size), want) << f.file;
  }
}

// Each row also fixes the mono face that goes with the family: Inter is paired with Noto Mono, the
// other two families with Plex Mono.
TEST(FontSet, FamiliesByExactNameWithPlexForAnythingElse) {
  const std::string dir = ZINVO_UI_FONT_DIR;
  const struct {
    const char* asked;
    const char* name;
    const char* regular;
    const char* medium;
    const char* mono;
  } cases[] = {
      {"Inter", "Inter", "Inter_400Regular.ttf", "Inter_500Medium.ttf", "NotoMono-Regular.ttf"},
      {"Open Sans", "Open Sans", "OpenSans_400Regular.ttf", "OpenSans_500Medium.ttf",
       "IBMPlexMono_400Regular.ttf"},
      {"IBM Plex Sans", "IBM Plex Sans", "IBMPlexSans_400Regular.ttf", "IBMPlexSans_500Medium.ttf",
       "IBMPlexMono_400Regular.ttf"},
      {"inter", "IBM Plex Sans", "IBMPlexSans_400Regular.ttf", "IBMPlexSans_500Medium.ttf",
       "IBMPlexMono_400Regular.ttf"},
      {"", "IBM Plex Sans", "IBMPlexSans_400Regular.ttf", "IBMPlexSans_500Medium.ttf",
       "IBMPlexMono_400Regular.ttf"},
  };
  for (const auto& c : cases) {
    const FontSet set = FontSet::load(c.asked);
    // The set carries the name of the family that was loaded, not the one asked for: "inter"
    // differs from "Inter" only in case, yet comes back as "IBM Plex Sans".
    EXPECT_EQ(set.name, c.name) << c.asked;
    const auto as_string = [](const std::vector<std::uint8_t>& v) {
      return std::string(v.begin(), v.end());
    };
    EXPECT_EQ(as_string(set.regular), file_bytes(dir + "/" + c.regular)) << c.asked;
    EXPECT_EQ(as_string(set.medium), file_bytes(dir + "/" + c.medium)) << c.asked;
    EXPECT_EQ(as_string(set.mono), file_bytes(dir + "/" + c.mono)) << c.asked;
    // The table names no semibold file, so this proves only that a face was loaded, not which one.
    EXPECT_FALSE(set.semibold.empty());
  }
}

// Bundled fonts are written under the Windows file names in a temporary directory, and WINDIR
// points the loader there, so the test does not depend on installed system fonts.
TEST(FontSet, SegoeUiNeedsAllThreeWindowsFiles) {
  const auto windir = testing::make_temp_dir("windir");
  const std::filesystem::path fonts = windir / "Fonts";
  const std::string dir = ZINVO_UI_FONT_DIR;
  testing::write_file(fonts / "segoeui.ttf", file_bytes(dir + "/Inter_400Regular.ttf"));
  testing::write_file(fonts / "consola.ttf", file_bytes(dir + "/NotoMono-Regular.ttf"));
  {
    ScopedEnv env("WINDIR", windir.string());
    EXPECT_FALSE(FontSet::load_segoe_ui());  // no seguisb.ttf
    TextSystem ts;
    ts.set_fonts(FontSet::load("Segoe UI"));
    EXPECT_EQ(ts.family(), "IBM Plex Sans");

    // Only the missing file is added between the two attempts, which shows that the loader looks
    // at the disk again and does not remember the earlier failure.
    testing::write_file(fonts / "seguisb.ttf", file_bytes(dir + "/Inter_600SemiBold.ttf"));
    const auto segoe = FontSet::load_segoe_ui();
    ASSERT_TRUE(segoe);
    EXPECT_EQ(segoe->name, "Segoe UI");
    // seguisb.ttf fills both the medium and the semibold slot, since none of the three files is a
    // separate medium weight.
    EXPECT_EQ(segoe->medium, segoe->semibold);
    EXPECT_EQ(FontSet::load("Segoe UI").name, "Segoe UI");
  }
  // The inner scope has ended by now, so this object saves the real WINDIR, not the temporary one,
  // and puts it back when the test ends.
  ScopedEnv unset("WINDIR", std::nullopt);
  EXPECT_FALSE(FontSet::load_segoe_ui());
  EXPECT_EQ(FontSet::load("Segoe UI").name, "IBM Plex Sans");
}

TEST(TextSystem, InstallsSixFacesIncludingIconsAndFallback) {
  TextSystem ts;
  EXPECT_EQ(ts.face_count(), 0u);
  const std::uint64_t gen = ts.generation();
  ts.set_fonts(FontSet::load("Inter"));
  EXPECT_EQ(ts.family(), "Inter");
  ASSERT_EQ(ts.face_count(), face::count);
  for (std::size_t f = 0; f < face::count; ++f) EXPECT_TRUE(ts.face_ok(f)) << f;
  // An install raises the generation once, not once per face. Atlas positions obtained under an
  // older generation are stale.
  EXPECT_EQ(ts.generation(), gen + 1);
  for (std::uint32_t cp : {icon::check, icon::chevron_down, icon::chevron_up}) {
    // Glyph 0 is the missing-glyph symbol in TrueType fonts, so any other index proves that the
    // icon font has this code point.
    EXPECT_NE(ts.glyph_index(face::icon, cp), 0) << std::hex << cp;
  }
}

TEST(TextSystem, QuantisesToQuarterPixelsWithinLimits) {
  TextSystem ts;
  ts.set_scale(1.25f);
  // 13 × 1.25 = 16.25 physical pixels, and 16.25 × 4 = 65 quarter pixels.
  EXPECT_EQ(ts.quantize(13), 65);
  ts.set_scale(1);
  EXPECT_EQ(ts.quantize(13), 52);
  // 0.1 × 4 is 0.4, which is raised to the lower limit of 8 quarter pixels, or 2 pixels.
  EXPECT_EQ(ts.quantize(0.1f), 8);
  // 2000 × 4 would be 8000; the upper limit is 4000 quarter pixels, or 1000 pixels.
  EXPECT_EQ(ts.quantize(2000), 4000);
  EXPECT_EQ(ts.quantize(-5), 8);
  // NaN has no order, so it needs a defined result of its own; it ends at the lower limit like a
  // negative size.
  EXPECT_EQ(ts.quantize(std::nanf("")), 8);
}

TEST(TextSystem, LayoutIsCachedPerSizeFaceAndText) {
  auto ts = open_sans();
  const TextLayout a = ts.layout(face::regular, 13, "Timeline");
  EXPECT_EQ(a.glyphs.size(), 8u);
  EXPECT_GT(a.width, 30);
  EXPECT_EQ(ts.layout_cache_size(), 1u);
  EXPECT_EQ(ts.layout(face::regular, 13, "Timeline"), a);
  EXPECT_EQ(ts.layout_cache_size(), 1u);
  // 13.05 quantises to the same 52 quarter pixels.
  EXPECT_EQ(ts.layout(face::regular, 13.05f, "Timeline"), a);
  EXPECT_EQ(ts.layout_cache_size(), 1u);
  // The same text and size in another face must be a separate entry; the greater width shows that
  // the regular layout was not handed out again.
  const TextLayout bold = ts.layout(face::semibold, 13, "Timeline");
  EXPECT_EQ(ts.layout_cache_size(), 2u);
  EXPECT_GT(bold.width, a.width);
  // Glyph x positions grow along the line and end before the width.
  for (std::size_t i = 1; i < a.glyphs.size(); ++i) EXPECT_GT(a.glyphs[i].x, a.glyphs[i - 1].x);
  // A glyph's x is where it starts, while the width also includes the last glyph's advance, so the
  // comparison is strict.
  EXPECT_LT(a.glyphs.back().x, a.width);
  EXPECT_EQ(ts.layout(face::regular, 13, "").width, 0);
}

// The size is compared with the limit before a new entry is stored, and only a size above the
// limit empties the cache, so it can hold 8193 entries at its peak.
TEST(TextSystem, LayoutCacheIsEmptiedWholeAboveItsLimit) {
  auto ts = open_sans();
  // The numbers give distinct strings, so each call is a miss and adds exactly one entry.
  for (std::size_t i = 0; i < TextSystem::kLayoutCacheLimit; ++i) {
    ts.layout(face::regular, 13, std::to_string(i));
  }
  EXPECT_EQ(ts.layout_cache_size(), 8192u);
  ts.layout(face::regular, 13, "one more");  // 8192 entries: simply added
  EXPECT_EQ(ts.layout_cache_size(), 8193u);
  ts.layout(face::regular, 13, "one more");  // a hit changes nothing
  EXPECT_EQ(ts.layout_cache_size(), 8193u);
  ts.layout(face::regular, 13, "and another");  // more than 8192: emptied, then stored
  EXPECT_EQ(ts.layout_cache_size(), 1u);
}

TEST(TextSystem, MissingCharactersFallBackToFaceFiveInTheirOwnRun) {
  auto ts = open_sans();
  // U+2192 (→) is not in Open Sans but is in Inter; U+4E2D is in neither.
  ASSERT_EQ(ts.glyph_index(face::regular, 0x2192), 0);
  ASSERT_NE(ts.glyph_index(face::fallback, 0x2192), 0);
  // The literal is split after the arrow because a \x escape takes every hex digit that follows:
  // "c" and "d" would otherwise become part of \x92.
  const TextLayout l = ts.layout(face::regular, 13,
                                 "ab\xE2\x86\x92"
                                 "cd");
  ASSERT_EQ(l.glyphs.size(), 5u);
  // Glyph indices mean something only within their own face, so each glyph carries its face; only
  // the arrow at index 2 switches to 5.
  const std::uint8_t want_face[5] = {0, 0, 5, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l.glyphs[i].face, want_face[i]) << i;
  EXPECT_EQ(l.glyphs[2].glyph, ts.glyph_index(face::fallback, 0x2192));
  // The runs continue one pen: each glyph starts after the previous.
  for (int i = 1; i < 5; ++i) EXPECT_GT(l.glyphs[i].x, l.glyphs[i - 1].x);

  const TextLayout none = ts.layout(face::regular, 13, "a\xE4\xB8\xAD");
  ASSERT_EQ(none.glyphs.size(), 2u);
  // When the fallback lacks the character too, the glyph stays with the face that was asked for.
  EXPECT_EQ(none.glyphs[1].face, 0);
  EXPECT_EQ(none.glyphs[1].glyph, 0);  // the face's missing-glyph symbol

  // The icon font is never used as a fallback.
  const TextLayout icons = ts.layout(face::regular, 13, "\xEE\x81\xAC");  // U+E06C
  ASSERT_EQ(icons.glyphs.size(), 1u);
  EXPECT_NE(icons.glyphs[0].face, face::icon);
}

TEST(TextSystem, BrokenFacesLayOutAndRasteriseToNothing) {
  TextSystem ts;
  FontSet broken = FontSet::load("Inter");
  // These bytes are no font file, so this one face fails to load while the others in the set
  // remain usable.
  broken.regular.assign(100, 0x55);
  ts.set_fonts(std::move(broken));
  EXPECT_FALSE(ts.face_ok(face::regular));
  const TextLayout l = ts.layout(face::regular, 13, "abc");
  EXPECT_TRUE(l.glyphs.empty());
  EXPECT_EQ(l.width, 0);
  EXPECT_EQ(ts.layout_cache_size(), 1u);  // cached like any other
  EXPECT_EQ(ts.rasterize_glyph(face::regular, 36, 13), GlyphEntry{});
  EXPECT_EQ(ts.glyph_cache_size(), 0u);  // not cached
  // Face 9 lies beyond the six installed ones; such an index gives the same empty entry as a
  // broken face.
  EXPECT_EQ(ts.rasterize_glyph(9, 36, 13), GlyphEntry{});
  EXPECT_FALSE(ts.layout(face::medium, 13, "abc").glyphs.empty());
}

TEST(AtlasPacker, ShelvesWithOnePixelGaps) {
  AtlasPacker p;
  std::uint32_t x = 0, y = 0;
  ASSERT_EQ(p.place(10, 10, &x, &y), AtlasPacker::Result::Placed);
  EXPECT_EQ(x, 1u);
  EXPECT_EQ(y, 1u);
  ASSERT_EQ(p.place(8, 12, &x, &y), AtlasPacker::Result::Placed);
  // The first image covers x 1 to 10 and column 11 stays free, so the next starts at 1 + 10 + 1 =
  // 12.
  EXPECT_EQ(x, 12u);
  // A shelf is as tall as its tallest image, here max(10, 12), and that decides where the next
  // shelf begins.
  EXPECT_EQ(p.row_height, 12u);

  p = AtlasPacker{2037, 1, 12};  // 2037 + 10 = 2047: stays on the row
  ASSERT_EQ(p.place(10, 10, &x, &y), AtlasPacker::Result::Placed);
  EXPECT_EQ(x, 2037u);
  EXPECT_EQ(y, 1u);
  p = AtlasPacker{2038, 1, 12};  // 2038 + 10 > 2047: next row at 1 + 12 + 1
  ASSERT_EQ(p.place(10, 10, &x, &y), AtlasPacker::Result::Placed);
  EXPECT_EQ(x, 1u);
  EXPECT_EQ(y, 14u);

  p = AtlasPacker{1, 2040, 0};
  // 2040 + 7 = 2047 just fits, while a height of 8 would end at 2048. That gives Full, which an
  // empty atlas can cure; TooLarge it cannot.
  EXPECT_EQ(p.place(10, 7, &x, &y), AtlasPacker::Result::Placed);
  EXPECT_EQ(p.place(10, 8, &x, &y), AtlasPacker::Result::Full);

  // Larger than the usable 2046 × 2046: never placed, even in an empty atlas.
  p = AtlasPacker{};
  EXPECT_EQ(p.place(2046, 2046, &x, &y), AtlasPacker::Result::Placed);
  p = AtlasPacker{};
  EXPECT_EQ(p.place(2047, 5, &x, &y), AtlasPacker::Result::TooLarge);
  EXPECT_EQ(p.place(5, 3000, &x, &y), AtlasPacker::Result::TooLarge);
  // A refused image leaves the packer's position untouched, so later images are placed as if it
  // had never been tried.
  EXPECT_EQ(p.x, 1u);
  EXPECT_EQ(p.y, 1u);
}

TEST(TextSystem, FirstGlyphGoesToOneOneAndMarksItsRows) {
  auto ts = open_sans();
  EXPECT_EQ(ts.dirty_rows(), (DirtyRows{true, 0, 2048}));  // the install flushed
  ts.clear_dirty();
  const std::uint16_t h = ts.glyph_index(face::regular, 'H');
  const GlyphEntry e = ts.rasterize_glyph(face::regular, h, 13);
  ASSERT_GT(e.width, 0);
  EXPECT_EQ(e.uv.x, 1.0f / 2048);
  EXPECT_EQ(e.uv.y, 1.0f / 2048);
  EXPECT_EQ(e.uv.w, e.width / 2048);
  EXPECT_LT(e.top, 0);  // the image sits above the baseline
  // The range is half-open: it starts at row 1 and ends one past the last row of the mask.
  EXPECT_EQ(ts.dirty_rows(), (DirtyRows{true, 1, 1 + std::uint32_t(e.height)}));
  // Coverage masks are stored as (c, c, c, c); the gap column stays empty.
  const auto atlas = ts.atlas();
  bool any = false;
  for (std::uint32_t y = 1; y < 1 + e.height; ++y) {
    for (std::uint32_t x = 1; x < 1 + e.width; ++x) {
      // The atlas is stored row by row with four bytes per pixel, so pixel (1, 1) begins at byte
      // (2048 + 1) × 4 = 8196.
      const std::uint8_t* px = &atlas[(y * 2048 + x) * 4];
      EXPECT_EQ(px[0], px[3]);
      EXPECT_EQ(px[1], px[3]);
      any = any || px[3] != 0;
    }
    EXPECT_EQ(atlas[(y * 2048 + 0) * 4 + 3], 0);
  }
  EXPECT_TRUE(any);

  // A cache hit writes nothing; a second glyph extends the dirty range.
  ts.clear_dirty();
  EXPECT_EQ(ts.rasterize_glyph(face::regular, h, 13), e);
  EXPECT_FALSE(ts.dirty_rows().dirty);
  const GlyphEntry g = ts.rasterize_glyph(face::regular, ts.glyph_index(face::regular, 'g'), 13);
  EXPECT_EQ(g.uv.x * 2048, 1 + e.width + 1);
  EXPECT_TRUE(ts.dirty_rows().dirty);
  // The second glyph sits on the same shelf, so the dirty range still begins at row 1.
  EXPECT_EQ(ts.dirty_rows().y0, 1u);
}

TEST(TextSystem, SpaceIsACachedEmptyEntry) {
  auto ts = open_sans();
  const std::uint16_t space = ts.glyph_index(face::regular, ' ');
  ASSERT_NE(space, 0);
  ts.clear_dirty();
  EXPECT_EQ(ts.rasterize_glyph(face::regular, space, 13), GlyphEntry{});
  // A space has no outline and takes no atlas room, but unlike the empty result of a broken face
  // it is remembered.
  EXPECT_EQ(ts.glyph_cache_size(), 1u);
  EXPECT_FALSE(ts.dirty_rows().dirty);
  EXPECT_EQ(ts.packer().x, 1u);
}

TEST(TextSystem, FullAtlasIsFlushedAndTheGlyphPlacedInTheEmptyOne) {
  auto ts = open_sans();
  const std::uint64_t gen = ts.generation();
  // At 1000 pixels a few dozen letters fill the atlas.
  std::size_t flushed_at = 0;
  for (char c = 'A'; c <= 'Z' && flushed_at == 0; ++c) {
    const GlyphEntry e = ts.rasterize_glyph(face::regular, ts.glyph_index(face::regular, c), 1000);
    ASSERT_GT(e.width, 0);
    EXPECT_LE(e.uv.x * 2048 + e.width, 2047);
    EXPECT_LE(e.uv.y * 2048 + e.height, 2047);
    // The flush happens inside rasterize_glyph, so a changed generation is how a caller learns
    // that the positions of earlier letters no longer hold.
    if (ts.generation() != gen) {
      flushed_at = std::size_t(c - 'A');
      EXPECT_EQ(e.uv.x * 2048, 1);  // placed first in the empty atlas
      EXPECT_EQ(e.uv.y * 2048, 1);
      EXPECT_EQ(ts.glyph_cache_size(), 1u);
    }
  }
  EXPECT_GT(flushed_at, 0u);
  EXPECT_EQ(ts.generation(), gen + 1);
}

TEST(TextSystem, SubpixelMasksCarryThreeCoverages) {
  auto ts = open_sans();
  ts.set_subpixel(true);
  ts.flush_atlas();
  const GlyphEntry e = ts.rasterize_glyph(face::regular, ts.glyph_index(face::regular, 'W'), 13);
  ASSERT_GT(e.width, 0);
  const auto atlas = ts.atlas();
  bool differs = false;
  // Reading from pixel (1, 1) relies on the W being the first glyph in an empty atlas.
  for (std::uint32_t y = 1; y < 1 + e.height; ++y) {
    for (std::uint32_t x = 1; x < 1 + e.width; ++x) {
      const std::uint8_t* px = &atlas[(y * 2048 + x) * 4];
      EXPECT_EQ(px[3], std::max({px[0], px[1], px[2]}));
      // Three copies of one grey mask would have equal red and blue everywhere, and this would
      // stay false.
      differs = differs || px[0] != px[2];
    }
  }
  EXPECT_TRUE(differs);
}

TEST(TextSystem, FlushClearsEverything) {
  auto ts = open_sans();
  ts.layout(face::regular, 13, "abc");
  ts.rasterize_glyph(face::regular, ts.glyph_index(face::regular, 'a'), 13);
  // Without this, the full dirty range checked below could be left over from the install and prove
  // nothing about the flush.
  ts.clear_dirty();
  const std::uint64_t gen = ts.generation();
  ts.flush_atlas();
  EXPECT_EQ(ts.layout_cache_size(), 0u);
  EXPECT_EQ(ts.glyph_cache_size(), 0u);
  EXPECT_EQ(ts.generation(), gen + 1);
  EXPECT_EQ(ts.dirty_rows(), (DirtyRows{true, 0, 2048}));
  EXPECT_EQ(ts.packer().x, 1u);
  for (std::uint8_t b : ts.atlas()) {
    // FAIL returns from the test at once, so a dirty atlas reports one failure and not up to 2048
    // × 2048 × 4 of them.
    if (b != 0) FAIL() << "atlas not cleared";
  }
}

}  // namespace
}  // namespace zinvo
