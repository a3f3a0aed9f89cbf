// Text of the UI: font families (FontSet), single-line shaping with a layout
// cache, and glyph rasterising into one 2048 × 2048 RGBA8 atlas with a glyph
// cache and the dirty rows the renderer uploads. Sizes given by callers are
// logical pixels; layouts and glyph images are in physical pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/ui/draw.hpp"

namespace zinvo {

// One UI font family: its name and four complete TrueType/OpenType files.
struct FontSet {
  std::string name;
  std::vector<std::uint8_t> regular;
  std::vector<std::uint8_t> medium;
  std::vector<std::uint8_t> semibold;
  std::vector<std::uint8_t> mono;

  // "Inter", "Open Sans" and "Segoe UI" (when its files can be read) by exact
  // name; anything else gives "IBM Plex Sans". Never fails.
  static FontSet load(std::string_view family);
  // segoeui.ttf, seguisb.ttf (medium and semibold) and consola.ttf read whole
  // from $WINDIR/Fonts; nothing when WINDIR is unset or one file cannot be read.
  static std::optional<FontSet> load_segoe_ui();
};

// Face indices of an installed text system.
namespace face {
inline constexpr std::size_t regular = 0;
inline constexpr std::size_t medium = 1;
inline constexpr std::size_t semibold = 2;
inline constexpr std::size_t mono = 3;
inline constexpr std::size_t icon = 4;      // "lucide", private-use code points from U+E000
inline constexpr std::size_t fallback = 5;  // Inter Regular
inline constexpr std::size_t count = 6;
}  // namespace face

// Icon code points of the icon font used by the toolkit's own widgets.
namespace icon {
inline constexpr std::uint32_t check = 0xE06C;
inline constexpr std::uint32_t chevron_down = 0xE06D;
inline constexpr std::uint32_t chevron_up = 0xE070;
}  // namespace icon

struct LayoutGlyph {
  float x = 0;              // left position in physical pixels from the line's start
  std::uint16_t glyph = 0;  // glyph id in its face
  std::uint8_t face = 0;    // face index
  friend bool operator==(const LayoutGlyph&, const LayoutGlyph&) = default;
};

struct TextLayout {
  std::vector<LayoutGlyph> glyphs;  // in line order
  float width = 0;                  // advance width in physical pixels
  friend bool operator==(const TextLayout&, const TextLayout&) = default;
};

// A placed glyph image. uv is (x, y, width, height) / 2048 in the atlas; the
// rest is physical pixels: left from the pen to the image's left column, top
// from the baseline to its top row (positive downwards, so usually negative).
// width 0 is the empty entry, which draws nothing.
struct GlyphEntry {
  Rect uv;
  float width = 0;
  float height = 0;
  float left = 0;
  float top = 0;
  friend bool operator==(const GlyphEntry&, const GlyphEntry&) = default;
};

// Shelf packing of the atlas with a one-pixel gap around every glyph image.
struct AtlasPacker {
  static constexpr std::uint32_t kLimit = 2047;  // last usable column and row + 1

  enum class Result { Placed, Full, TooLarge };

  std::uint32_t x = 1;
  std::uint32_t y = 1;
  std::uint32_t row_height = 0;

  // Places a w × h image: a new row starts when x + w > 2047; the atlas is
  // full when then y + h > 2047. An image larger than the usable 2046 × 2046
  // never fits and changes nothing. On Placed, (*px, *py) is its corner and
  // the cursor has moved past it.
  Result place(std::uint32_t w, std::uint32_t h, std::uint32_t* px, std::uint32_t* py);
};

// Rows [y0, y1) of the atlas written since the renderer last took them.
struct DirtyRows {
  bool dirty = false;
  std::uint32_t y0 = 0;
  std::uint32_t y1 = 0;
  friend bool operator==(const DirtyRows&, const DirtyRows&) = default;
};

class TextSystem {
 public:
  static constexpr std::uint32_t kAtlasSize = 2048;       // pixels a side, 4 bytes each
  static constexpr std::size_t kLayoutCacheLimit = 8192;  // entries before it is emptied

  // No faces yet, empty caches, a zeroed atlas, scale 1, subpixel off.
  TextSystem();
  ~TextSystem();
  TextSystem(TextSystem&&) noexcept;
  TextSystem& operator=(TextSystem&&) noexcept;
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // Installs a family (consumed): faces become its four, the icon font and
  // the Inter Regular fallback; then the atlas is flushed.
  void set_fonts(FontSet set);

  // Shapes one left-to-right line; characters missing from the face but
  // present in the fallback face are shaped in face 5. Cached by (size, face,
  // text). The reference form is valid until the next layout or flush.
  TextLayout layout(std::size_t face, float size, std::string_view text);
  const TextLayout& layout_ref(std::size_t face, float size, std::string_view text);

  // The glyph's image in the atlas, rasterised on first use at the quantised
  // size (a subpixel mask when `subpixel()`, a coverage mask otherwise).
  GlyphEntry rasterize_glyph(std::size_t face, std::uint16_t glyph, float size);

  // Character map lookup: the glyph id of a code point, 0 for none. For a face
  // with a symbol map a code point below 256 is also tried at U+F000 + code.
  std::uint16_t glyph_index(std::size_t face, std::uint32_t code_point) const;

  // Empties both caches, zeroes the atlas, resets the packer, marks all rows
  // dirty and increments the generation.
  void flush_atlas();

  // round(size × scale × 4) clamped to [8, 4000]: quarter physical pixels.
  std::uint16_t quantize(float size) const;

  float scale() const { return scale_; }
  void set_scale(float s) { scale_ = s; }  // the Ui flushes when it changes
  bool subpixel() const { return subpixel_; }
  void set_subpixel(bool on) { subpixel_ = on; }  // the renderer flushes when it changes

  const std::string& family() const { return family_; }
  std::size_t face_count() const { return faces_.size(); }
  // Whether face i exists and parsed.
  bool face_ok(std::size_t i) const;

  // For the renderer: 2048 rows of 8192 bytes (r, g, b, a), the generation and
  // the rows written since it last cleared them.
  std::span<const std::uint8_t> atlas() const { return {atlas_.get(), atlas_ ? kAtlasBytes : 0}; }
  std::uint64_t generation() const { return generation_; }
  DirtyRows dirty_rows() const { return dirty_; }
  void clear_dirty() { dirty_.dirty = false; }

  const AtlasPacker& packer() const { return packer_; }
  std::size_t layout_cache_size() const;
  std::size_t glyph_cache_size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // font-layer handles and the two caches
  std::vector<std::vector<std::uint8_t>> faces_;
  std::string family_;
  static constexpr std::size_t kAtlasBytes = std::size_t{kAtlasSize} * kAtlasSize * 4;
  struct AtlasFree {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], AtlasFree> atlas_;
  std::uint64_t generation_ = 0;
  DirtyRows dirty_;
  AtlasPacker packer_;
  float scale_ = 1;
  bool subpixel_ = false;
};

}  // namespace zinvo
