// Text system: font families, shaping with HarfBuzz, rasterising with FreeType
// into the shelf-packed glyph atlas, and the layout and glyph caches.
//
// [SECTION] Font families
// [SECTION] Font-layer handles and caches
// [SECTION] Atlas packing
// [SECTION] Installing faces and flushing
// [SECTION] Layout
// [SECTION] Rasterising
#include "zinvo/ui/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include <hb.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <unordered_map>
#include <utility>

#include "embedded_fonts.hpp"
#include "zinvo/codec/file_io.hpp"
#include "utf8.hpp"

namespace zinvo {

namespace {

std::vector<std::uint8_t> copy_bytes(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

#define ZINVO_FONT(name) copy_bytes(embedded::bytes_of(embedded::name, embedded::name##_size))

// The largest font file read: the biggest system faces are a few MiB.
constexpr std::uint64_t kMaxFontBytes = std::uint64_t{64} << 20;

// Reads a whole font file (a regular file only, never waited on); nothing
// when it cannot be opened or read, or is larger than kMaxFontBytes.
std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
  auto text = read_whole_file(path, kMaxFontBytes);
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Font families
// ---------------------------------------------------------------------------

std::optional<FontSet> FontSet::load_segoe_ui() {
  const char* windir = std::getenv("WINDIR");
  if (windir == nullptr) return std::nullopt;
  const std::filesystem::path fonts = std::filesystem::path(windir) / "Fonts";
  auto regular = read_whole(fonts / "segoeui.ttf");
  if (!regular) return std::nullopt;
  auto semibold = read_whole(fonts / "seguisb.ttf");
  if (!semibold) return std::nullopt;
  auto mono = read_whole(fonts / "consola.ttf");
  if (!mono) return std::nullopt;
  FontSet set;
  set.name = "Segoe UI";
  set.regular = std::move(*regular);
  set.medium = *semibold;  // the medium face is a copy of the semibold file
  set.semibold = std::move(*semibold);
  set.mono = std::move(*mono);
  return set;
}

FontSet FontSet::load(std::string_view family) {
  FontSet set;
  if (family == "Inter") {
    set.name = "Inter";
    set.regular = ZINVO_FONT(inter_regular);
    set.medium = ZINVO_FONT(inter_medium);
    set.semibold = ZINVO_FONT(inter_semibold);
    set.mono = ZINVO_FONT(noto_mono_regular);
    return set;
  }
  if (family == "Open Sans") {
    set.name = "Open Sans";
    set.regular = ZINVO_FONT(open_sans_regular);
    set.medium = ZINVO_FONT(open_sans_medium);
    set.semibold = ZINVO_FONT(open_sans_semibold);
    set.mono = ZINVO_FONT(plex_mono_regular);
    return set;
  }
  if (family == "Segoe UI") {
    if (auto segoe = load_segoe_ui()) return std::move(*segoe);
  }
  set.name = "IBM Plex Sans";
  set.regular = ZINVO_FONT(plex_sans_regular);
  set.medium = ZINVO_FONT(plex_sans_medium);
  set.semibold = ZINVO_FONT(plex_sans_semibold);
  set.mono = ZINVO_FONT(plex_mono_regular);
  return set;
}

// ---------------------------------------------------------------------------
// [SECTION] Font-layer handles and caches
// ---------------------------------------------------------------------------

namespace {

struct FaceHandles {
  FT_Face ft = nullptr;  // null when the file does not parse
  hb_font_t* hb = nullptr;
  bool symbol_map = false;  // the selected character map is a symbol encoding
  std::uint16_t ft_q = 0;   // quantised size FreeType is set to (0 = none yet)
};

// Layout cache key: quantised size, face, text. The view form finds entries
// without building a string.
struct LayoutKey {
  std::uint16_t q;
  std::uint8_t face;
  std::string text;
};
struct LayoutKeyView {
  std::uint16_t q;
  std::uint8_t face;
  std::string_view text;
};

struct LayoutKeyHash {
  using is_transparent = void;
  std::size_t operator()(const LayoutKeyView& k) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(k.text);
    return h ^ ((std::size_t(k.q) << 8 | k.face) * 0x9E3779B97F4A7C15ull);
  }
  std::size_t operator()(const LayoutKey& k) const noexcept {
    return (*this)(LayoutKeyView{k.q, k.face, k.text});
  }
};

struct LayoutKeyEq {
  using is_transparent = void;
  static LayoutKeyView view(const LayoutKey& k) { return {k.q, k.face, k.text}; }
  static LayoutKeyView view(const LayoutKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const LayoutKeyView x = view(a), y = view(b);
    return x.q == y.q && x.face == y.face && x.text == y.text;
  }
};

// Glyph cache key: glyph id (16 bits), face (8 bits), quantised size (16 bits).
std::uint64_t glyph_key(std::uint16_t glyph, std::size_t face, std::uint16_t q) {
  return std::uint64_t(glyph) | std::uint64_t(face & 0xff) << 16 | std::uint64_t(q) << 24;
}

}  // namespace

struct TextSystem::Impl {
  FT_Library ft = nullptr;
  hb_buffer_t* buffer = nullptr;  // the one shaping buffer, reused
  std::vector<FaceHandles> faces;
  std::unordered_map<std::uint64_t, GlyphEntry> glyphs;
  std::unordered_map<LayoutKey, TextLayout, LayoutKeyHash, LayoutKeyEq> layouts;
  // Scratch of one layout call: code points and the face chosen for each.
  std::vector<std::uint32_t> code_points;
  std::vector<std::uint8_t> face_of;

  Impl() {
    if (FT_Init_FreeType(&ft) != 0) ft = nullptr;
    // Subpixel masks get FreeType's default colour-fringe filter; where the
    // library lacks the filter the call fails harmlessly.
    if (ft != nullptr) FT_Library_SetLcdFilter(ft, FT_LCD_FILTER_DEFAULT);
    buffer = hb_buffer_create();
  }
  ~Impl() {
    drop_faces();
    hb_buffer_destroy(buffer);
    if (ft != nullptr) FT_Done_FreeType(ft);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void drop_faces() {
    for (FaceHandles& f : faces) {
      if (f.hb != nullptr) hb_font_destroy(f.hb);
      if (f.ft != nullptr) FT_Done_Face(f.ft);
    }
    faces.clear();
  }

  FaceHandles open_face(const std::vector<std::uint8_t>& bytes) {
    FaceHandles f;
    if (ft == nullptr || bytes.empty()) return f;
    if (FT_New_Memory_Face(ft, bytes.data(), FT_Long(bytes.size()), 0, &f.ft) != 0) {
      f.ft = nullptr;
      return f;
    }
    if (f.ft->charmap == nullptr) {
      for (int i = 0; i < f.ft->num_charmaps; ++i) {
        if (f.ft->charmaps[i]->encoding == FT_ENCODING_MS_SYMBOL) {
          FT_Set_Charmap(f.ft, f.ft->charmaps[i]);
          break;
        }
      }
    }
    f.symbol_map = f.ft->charmap != nullptr && f.ft->charmap->encoding == FT_ENCODING_MS_SYMBOL;
    hb_blob_t* blob =
        hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                       HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    f.hb = hb_font_create(face);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return f;
  }

  std::uint16_t glyph_index(std::size_t face, std::uint32_t cp) const {
    if (face >= faces.size() || faces[face].ft == nullptr) return 0;
    const FaceHandles& f = faces[face];
    FT_UInt g = FT_Get_Char_Index(f.ft, cp);
    if (g == 0 && f.symbol_map && cp < 256) g = FT_Get_Char_Index(f.ft, 0xF000 + cp);
    return g > 0xFFFF ? 0 : std::uint16_t(g);
  }
};

namespace {

// The atlas's 16 MiB, zeroed, on 2 MiB boundaries and marked for transparent
// huge pages where the system offers them: touched first in 4 KiB pages
// (zeroing, the first upload's read) they cost about four thousand page
// faults at start-up, tens of milliseconds on a virtual machine; in 2 MiB
// pages, eight.
std::uint8_t* new_atlas_memory(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  void* p = std::aligned_alloc(kHugePage, bytes);
  if (!p) throw std::bad_alloc();
  (void)madvise(p, bytes, MADV_HUGEPAGE);
  std::memset(p, 0, bytes);
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

void TextSystem::AtlasFree::operator()(std::uint8_t* p) const { std::free(p); }

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()), atlas_(new_atlas_memory(kAtlasBytes)) {}
TextSystem::~TextSystem() = default;
TextSystem::TextSystem(TextSystem&&) noexcept = default;
TextSystem& TextSystem::operator=(TextSystem&&) noexcept = default;

bool TextSystem::face_ok(std::size_t i) const {
  return i < impl_->faces.size() && impl_->faces[i].ft != nullptr;
}

std::uint16_t TextSystem::glyph_index(std::size_t face, std::uint32_t code_point) const {
  return impl_->glyph_index(face, code_point);
}

std::size_t TextSystem::layout_cache_size() const { return impl_->layouts.size(); }
std::size_t TextSystem::glyph_cache_size() const { return impl_->glyphs.size(); }

std::uint16_t TextSystem::quantize(float size) const {
  const float q = std::round(size * scale_ * 4.0f);
  if (!(q >= 8.0f)) return 8;  // also a NaN size
  if (q > 4000.0f) return 4000;
  return std::uint16_t(q);
}

// ---------------------------------------------------------------------------
// [SECTION] Atlas packing
// ---------------------------------------------------------------------------

AtlasPacker::Result AtlasPacker::place(std::uint32_t w, std::uint32_t h, std::uint32_t* px,
                                       std::uint32_t* py) {
  // The usable area is [1, 2047) in both directions: no image wider or taller
  // than 2046 can ever be placed, so flushing for it would never end.
  if (w > kLimit - 1 || h > kLimit - 1) return Result::TooLarge;
  if (x + w > kLimit) {
    x = 1;
    y = y + row_height + 1;
    row_height = 0;
  }
  if (y + h > kLimit) return Result::Full;
  *px = x;
  *py = y;
  x += w + 1;
  row_height = std::max(row_height, h);
  return Result::Placed;
}

// ---------------------------------------------------------------------------
// [SECTION] Installing faces and flushing
// ---------------------------------------------------------------------------

void TextSystem::set_fonts(FontSet set) {
  family_ = std::move(set.name);
  std::vector<std::vector<std::uint8_t>> faces;
  faces.reserve(face::count);
  faces.push_back(std::move(set.regular));
  faces.push_back(std::move(set.medium));
  faces.push_back(std::move(set.semibold));
  faces.push_back(std::move(set.mono));
  faces.push_back(ZINVO_FONT(lucide));
  faces.push_back(ZINVO_FONT(inter_regular));
  impl_->drop_faces();
  faces_ = std::move(faces);
  for (const auto& bytes : faces_) impl_->faces.push_back(impl_->open_face(bytes));
  flush_atlas();
}

void TextSystem::flush_atlas() {
  impl_->glyphs.clear();
  impl_->layouts.clear();
  std::memset(atlas_.get(), 0, kAtlasBytes);
  packer_ = AtlasPacker{};
  dirty_ = DirtyRows{true, 0, kAtlasSize};
  ++generation_;
}

// ---------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------

TextLayout TextSystem::layout(std::size_t face, float size, std::string_view text) {
  return layout_ref(face, size, text);
}

const TextLayout& TextSystem::layout_ref(std::size_t face, float size, std::string_view text) {
  static const TextLayout kEmpty;
  if (face >= impl_->faces.size()) return kEmpty;  // the caller's limit; nothing to shape with
  const std::uint16_t q = quantize(size);
  auto& cache = impl_->layouts;
  if (auto it = cache.find(LayoutKeyView{q, std::uint8_t(face), text}); it != cache.end()) {
    return it->second;
  }

  TextLayout out;
  if (face_ok(face) && face_ok(face::fallback)) {
    auto& cps = impl_->code_points;
    auto& face_of = impl_->face_of;
    cps.clear();
    face_of.clear();
    utf8::decode(text, cps);
    for (std::uint32_t cp : cps) {
      std::size_t f = face;
      if (impl_->glyph_index(face, cp) == 0 && impl_->glyph_index(face::fallback, cp) != 0) {
        f = face::fallback;
      }
      face_of.push_back(std::uint8_t(f));
    }
    hb_buffer_t* buf = impl_->buffer;
    float pen = 0;
    for (std::size_t start = 0; start < cps.size();) {
      std::size_t end = start + 1;
      while (end < cps.size() && face_of[end] == face_of[start]) ++end;
      FaceHandles& fh = impl_->faces[face_of[start]];
      // 26.6 fixed point: q quarter pixels are q × 16 sixty-fourths.
      hb_font_set_scale(fh.hb, int(q) * 16, int(q) * 16);
      hb_buffer_clear_contents(buf);
      hb_buffer_add_codepoints(buf, cps.data() + start, int(end - start), 0, int(end - start));
      hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
      hb_buffer_guess_segment_properties(buf);
      hb_shape(fh.hb, buf, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
      for (unsigned i = 0; i < n; ++i) {
        out.glyphs.push_back(LayoutGlyph{float(pos[i].x_offset) / 64.0f + pen,
                                         std::uint16_t(info[i].codepoint), face_of[start]});
        pen += float(pos[i].x_advance) / 64.0f;
      }
      start = end;
    }
    out.width = pen;
  }

  if (cache.size() > kLayoutCacheLimit) cache.clear();
  auto [it, inserted] =
      cache.emplace(LayoutKey{q, std::uint8_t(face), std::string(text)}, std::move(out));
  return it->second;
}

// ---------------------------------------------------------------------------
// [SECTION] Rasterising
// ---------------------------------------------------------------------------

GlyphEntry TextSystem::rasterize_glyph(std::size_t face, std::uint16_t glyph, float size) {
  const std::uint16_t q = quantize(size);
  const std::uint64_t key = glyph_key(glyph, face, q);
  if (auto it = impl_->glyphs.find(key); it != impl_->glyphs.end()) return it->second;
  if (!face_ok(face)) return GlyphEntry{};

  FaceHandles& fh = impl_->faces[face];
  if (fh.ft_q != q) {
    FT_Set_Char_Size(fh.ft, 0, FT_F26Dot6(q) * 16, 72, 72);
    fh.ft_q = q;
  }
  const bool lcd = subpixel_;
  const FT_Int32 load = FT_LOAD_DEFAULT | (lcd ? FT_LOAD_TARGET_LCD : FT_LOAD_TARGET_NORMAL);
  FT_GlyphSlot slot = fh.ft->glyph;
  if (FT_Load_Glyph(fh.ft, glyph, load) != 0 ||
      FT_Render_Glyph(slot, lcd ? FT_RENDER_MODE_LCD : FT_RENDER_MODE_NORMAL) != 0) {
    return impl_->glyphs[key] = GlyphEntry{};
  }
  const FT_Bitmap& bm = slot->bitmap;
  const bool is_lcd = bm.pixel_mode == FT_PIXEL_MODE_LCD;
  const bool known =
      is_lcd || bm.pixel_mode == FT_PIXEL_MODE_GRAY || bm.pixel_mode == FT_PIXEL_MODE_MONO;
  const std::uint32_t w = is_lcd ? bm.width / 3 : bm.width;
  const std::uint32_t h = bm.rows;
  if (!known || w == 0 || h == 0) return impl_->glyphs[key] = GlyphEntry{};

  std::uint32_t x = 0, y = 0;
  switch (packer_.place(w, h, &x, &y)) {
    case AtlasPacker::Result::Placed:
      break;
    case AtlasPacker::Result::Full:
      // Fits an empty atlas (TooLarge was ruled out), so one retry places it.
      flush_atlas();
      return rasterize_glyph(face, glyph, size);
    case AtlasPacker::Result::TooLarge:
      // Larger than the whole usable atlas: drawn as nothing rather than
      // flushing forever or writing past a row.
      return impl_->glyphs[key] = GlyphEntry{};
  }

  const int pitch = bm.pitch;
  const std::uint8_t* top_row = pitch >= 0 ? bm.buffer : bm.buffer + std::ptrdiff_t(h - 1) * -pitch;
  for (std::uint32_t r = 0; r < h; ++r) {
    const std::uint8_t* src = top_row + std::ptrdiff_t(r) * pitch;
    std::uint8_t* dst = atlas_.get() + (std::size_t(y + r) * kAtlasSize + x) * 4;
    for (std::uint32_t c = 0; c < w; ++c, dst += 4) {
      if (is_lcd) {
        const std::uint8_t cr = src[3 * c], cg = src[3 * c + 1], cb = src[3 * c + 2];
        dst[0] = cr;
        dst[1] = cg;
        dst[2] = cb;
        dst[3] = std::max({cr, cg, cb});
      } else {
        const std::uint8_t v = bm.pixel_mode == FT_PIXEL_MODE_MONO
                                   ? ((src[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0)
                                   : src[c];
        dst[0] = dst[1] = dst[2] = dst[3] = v;
      }
    }
  }
  if (dirty_.dirty) {
    dirty_.y0 = std::min(dirty_.y0, y);
    dirty_.y1 = std::max(dirty_.y1, y + h);
  } else {
    dirty_ = DirtyRows{true, y, y + h};
  }

  constexpr float inv = 1.0f / float(kAtlasSize);
  GlyphEntry e;
  e.uv = Rect{float(x) * inv, float(y) * inv, float(w) * inv, float(h) * inv};
  e.width = float(w);
  e.height = float(h);
  e.left = float(slot->bitmap_left);
  e.top = -float(slot->bitmap_top);
  return impl_->glyphs[key] = e;
}

}  // namespace zinvo
