// Title rasteriser: measures, layout (HarfBuzz), coverage masks (FreeType
// fill and stroke), then box, shadow, outline, text and highlight painted in
// float RGBA and converted to premultiplied bytes.
#include "zinvo/engine/titles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

#include "text_api.hpp"

namespace zinvo::embedded {
// Declares each font's bytes and length from one name, so `title_inter` also brings
// `title_inter_size`. The definitions must have external linkage, which a const at namespace scope
// does not have by default in C++.
#define ZINVO_TITLE_FONT(sym)       \
  extern const unsigned char sym[]; \
  extern const std::size_t sym##_size;
ZINVO_TITLE_FONT(title_montserrat)
ZINVO_TITLE_FONT(title_inter)
ZINVO_TITLE_FONT(title_anton)
ZINVO_TITLE_FONT(title_poppins)
ZINVO_TITLE_FONT(title_pacifico)
ZINVO_TITLE_FONT(title_open_sans)
ZINVO_TITLE_FONT(title_bebas_neue)
ZINVO_TITLE_FONT(title_plex_mono)
ZINVO_TITLE_FONT(title_playfair)
ZINVO_TITLE_FONT(title_permanent_marker)
#undef ZINVO_TITLE_FONT
}  // namespace zinvo::embedded

namespace zinvo {

namespace {

// The length is held by address, so building the table reads no value that is defined in another
// source file.
struct FontEntry {
  std::string_view family;
  std::string_view file;
  const unsigned char* data;
  const std::size_t* size;
};

// The first entry doubles as the fallback of font_for, so reordering the table changes the font of
// titles with an unknown family.
const std::array<FontEntry, 10>& font_table() {
  using namespace embedded;
  static const std::array<FontEntry, 10> table = {{
      {"Montserrat", "Montserrat_800ExtraBold.ttf", title_montserrat, &title_montserrat_size},
      {"Inter", "Inter_700Bold.ttf", title_inter, &title_inter_size},
      {"Anton", "Anton_400Regular.ttf", title_anton, &title_anton_size},
      {"Poppins", "Poppins_700Bold.ttf", title_poppins, &title_poppins_size},
      {"Pacifico", "Pacifico_400Regular.ttf", title_pacifico, &title_pacifico_size},
      {"Open Sans", "OpenSans_700Bold.ttf", title_open_sans, &title_open_sans_size},
      {"Bebas Neue", "BebasNeue_400Regular.ttf", title_bebas_neue, &title_bebas_neue_size},
      {"IBM Plex Mono", "IBMPlexMono_700Bold.ttf", title_plex_mono, &title_plex_mono_size},
      {"Playfair Display", "PlayfairDisplay_700Bold.ttf", title_playfair, &title_playfair_size},
      {"Permanent Marker", "PermanentMarker_400Regular.ttf", title_permanent_marker,
       &title_permanent_marker_size},
  }};
  return table;
}

// The match is exact and case-sensitive: "inter" is not "Inter" and gets the first entry.
// title_font_file and rasterise_title both look fonts up here, so the file reported is the font
// drawn.
const FontEntry& font_for(std::string_view family) {
  for (const FontEntry& e : font_table()) {
    if (e.family == family) return e;
  }
  return font_table()[0];
}

// Decodes one UTF-8 code point at text[i], advancing i; invalid bytes give
// U+FFFD and advance by one.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
  // (0x80 to 0xBF) matches no case and gives 0, which is refused below together with a sequence
  // cut off by the end of the text.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shift leaves only the payload bits of the lead byte, 0x1F for two bytes and 0x0F for
  // three. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    // Only the lead byte is skipped, so the byte that broke the sequence is read again as a
    // possible start: C3 41 gives U+FFFD and then 'A'.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty text counts as white space, because the loop finds nothing to object to.
bool all_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

// A null `lib` means that initialisation failed. FT_Init_FreeType is a pointer filled by
// load_title_libraries, so that must have succeeded before one of these is constructed. Faces and
// strokers must be released before their library, so declare them after it.
struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

struct FtStroker {
  FT_Stroker stroker = nullptr;
  ~FtStroker() {
    if (stroker) FT_Stroker_Done(stroker);
  }
};

// One overload for each HarfBuzz type lets a single deleter serve all the unique_ptrs. The objects
// are reference counted, and a face keeps its blob and a font its face, so the order of release
// does not matter.
struct HbDeleter {
  void operator()(hb_blob_t* p) const { hb_blob_destroy(p); }
  void operator()(hb_face_t* p) const { hb_face_destroy(p); }
  void operator()(hb_font_t* p) const { hb_font_destroy(p); }
  void operator()(hb_buffer_t* p) const { hb_buffer_destroy(p); }
};

struct PlacedGlyph {
  std::uint32_t id = 0;
  double x = 0.0;  // pen position plus offset, output pixels from the line start
  // True when the whole cluster is white space; such glyphs do not use up the `visible` allowance
  // in rasterise_title.
  bool space = false;
  std::size_t offset = 0;  // byte offset of the cluster in the whole text
};

// `width` leaves out the tracking after the last glyph, so alignment works on the text itself.
struct Line {
  std::vector<PlacedGlyph> glyphs;
  double width = 0.0;
};

using Mask = std::vector<float>;

// Merges an 8-bit coverage bitmap into `mask` at (left, top) as m + c - m c.
void merge_bitmap(Mask& mask, std::uint32_t width, std::uint32_t height, const FT_Bitmap& bm,
                  long left, long top) {
  // Expects one byte of coverage per pixel, which FT_RENDER_MODE_NORMAL produces. Rows and columns
  // outside the mask are skipped, so a glyph that overhangs the picture is clipped.
  for (unsigned row = 0; row < bm.rows; ++row) {
    const long py = top + static_cast<long>(row);
    if (py < 0 || py >= static_cast<long>(height)) continue;
    // FreeType's pitch is signed, so the row is widened to a signed type before the
    // multiplication.
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
    for (unsigned col = 0; col < bm.width; ++col) {
      const long px = left + static_cast<long>(col);
      if (px < 0 || px >= static_cast<long>(width)) continue;
      const float c = static_cast<float>(src[col]) / 255.0f;
      float& m = mask[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)];
      // Overlapping glyphs build up without passing 1 and in any order: 0.5 over 0.5 gives 0.5 +
      // 0.5 - 0.25 = 0.75.
      m = m + c - m * c;
    }
  }
}

// Renders a glyph (stroked when `stroker` is given) at the fractional offset
// and merges it at (floor x + left bearing, floor y - top bearing).
void draw_glyph(FT_Face face, FT_Stroker stroker, std::uint32_t id, double x, double y, Mask& mask,
                std::uint32_t width, std::uint32_t height) {
  // Without hinting the outline keeps its shape at fractional positions, and without embedded
  // bitmaps there is an outline for the stroker to work on. A glyph that fails to load is left out
  // and the rest of the title is still drawn.
  if (FT_Load_Glyph(face, id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  FT_Glyph glyph = nullptr;
  if (FT_Get_Glyph(face->glyph, &glyph) != 0) return;
  // The final 1 makes FreeType free the source glyph and put the stroked one in its place, but
  // only on success. After a failure the source is still owned here and has to be released.
  if (stroker && FT_Glyph_Stroke(&glyph, stroker, 1) != 0) {
    FT_Done_Glyph(glyph);
    return;
  }
  // The position is split in two: the fraction goes into the rendering and the whole pixels into
  // the merge. For x = 10.25 the origin is 16 (a quarter pixel in 26.6 units) and the bitmap is
  // placed from column 10.
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  // FreeType's y axis points up; the picture's down.
  FT_Vector origin{static_cast<FT_Pos>(std::lround(fx * 64.0)),
                   static_cast<FT_Pos>(-std::lround(fy * 64.0))};
  // As with the stroke, success replaces `glyph`, here by a bitmap glyph, which is what makes the
  // cast valid. Either way one glyph is left, and the FT_Done_Glyph below frees it.
  if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, &origin, 1) == 0) {
    auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
    // `left` counts rightwards from the pen position, while `top` counts upwards from the baseline
    // to the first row, hence the subtraction.
    merge_bitmap(mask, width, height, bg->bitmap, static_cast<long>(std::floor(x)) + bg->left,
                 static_cast<long>(std::floor(y)) - bg->top);
  }
  FT_Done_Glyph(glyph);
}

// Colour premultiplied by alpha, starting fully transparent; put_over keeps it in that form.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

void put_over(Rgba& p, const Rgb& col, float a) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // values.
  if (!(a > 0.0f)) return;
  p.r = p.r * (1.0f - a) + col[0] * a;
  p.g = p.g * (1.0f - a) + col[1] * a;
  p.b = p.b * (1.0f - a) + col[2] * a;
  p.a = a + p.a * (1.0f - a);
}

// Replaces each value by the mean of its 3x3 neighbourhood. At the border only the cells inside
// the mask are counted (4 in a corner of a larger mask), so edges do not fade. The result goes to
// a second buffer because later cells still need the unblurred values.
void box_blur(Mask& m, std::uint32_t w, std::uint32_t h) {
  Mask out(m.size(), 0.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float sum = 0.0f;
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        const long yy = static_cast<long>(y) + dy;
        if (yy < 0 || yy >= static_cast<long>(h)) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const long xx = static_cast<long>(x) + dx;
          if (xx < 0 || xx >= static_cast<long>(w)) continue;
          sum += m[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)];
          ++n;
        }
      }
      out[std::size_t{y} * w + x] = sum / static_cast<float>(n);
    }
  }
  m.swap(out);
}

// The result for every failure in rasterise_title: 2x2 transparent pixels of 4 bytes each, so
// callers get a picture with a nonzero size.
TitleRaster blank_raster() {
  TitleRaster r;
  r.width = r.height = 2;
  r.pixels.assign(16, 0);
  r.size = {2.0f, 2.0f};
  return r;
}

}  // namespace

std::expected<void, std::string> load_title_libraries() {
  // A function-local static: initialised once, by the first caller, while
  // any others wait.
  static const std::expected<void, std::string> outcome = []() -> std::expected<void, std::string> {
    // HarfBuzz is not tried if FreeType fails. The outcome is kept for the life of the process, so
    // a failed load is not repeated at the next title.
    if (auto ok = dl::load("libfreetype.so.6", ZINVO_DL_FILL(ZINVO_FREETYPE_FUNCTIONS)); !ok)
      return ok;
    return dl::load("libharfbuzz.so.0", ZINVO_DL_FILL(ZINVO_HARFBUZZ_FUNCTIONS));
  }();
  return outcome;
}

std::string_view title_font_file(std::string_view family) { return font_for(family).file; }

// An invalid byte decodes to U+FFFD, which is not white space, so it adds one.
std::uint64_t count_non_space(std::string_view text) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) ++n;
  }
  return n;
}

// Lays the text out, fills coverage masks for text, highlight and outline, then paints the layers
// from back to front. `visible` limits how many non-space glyphs are drawn, but layout always
// covers the whole text, so neither the picture size nor the glyph positions change as more of the
// title appears.
TitleRaster rasterise_title(const Title& title, float scale, std::uint64_t visible) {
  // The negated comparison also catches NaN; infinity needs the second test.
  if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
  const FontEntry& font = font_for(title.font);

  if (!load_title_libraries()) return blank_raster();
  FtLibrary lib;
  if (!lib.lib) return blank_raster();
  FtFace face;
  // FreeType reads from this memory for as long as the face lives and does not copy it, so the
  // font bytes must outlast `face`. The embedded arrays are static and do.
  if (FT_New_Memory_Face(lib.lib, font.data, static_cast<FT_Long>(*font.size), 0, &face.face) !=
      0) {
    return blank_raster();
  }
  // HarfBuzz reads the same bytes in place, and there is no destroy callback because nothing was
  // allocated for them.
  std::unique_ptr<hb_blob_t, HbDeleter> blob(
      hb_blob_create(reinterpret_cast<const char*>(font.data), static_cast<unsigned>(*font.size),
                     HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  std::unique_ptr<hb_face_t, HbDeleter> hb_face(hb_face_create(blob.get(), 0));
  std::unique_ptr<hb_font_t, HbDeleter> hb_font(hb_font_create(hb_face.get()));

  const double units = face.face->units_per_EM > 0 ? face.face->units_per_EM : 0.0;
  double ascent = face.face->ascender, descent = face.face->descender;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face.face, FT_SFNT_HHEA));
  // Bit 7 of fsSelection is the font's request to use its typographic metrics. FreeType marks a
  // missing OS/2 table with version 0xFFFF. Without the request the hhea values are taken, and
  // failing those the face's own. The tables belong to the face and are not freed here.
  if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7))) {
    ascent = os2->sTypoAscender;
    descent = os2->sTypoDescender;
  } else if (hhea) {
    ascent = hhea->Ascender;
    descent = hhea->Descender;
  }

  // Split into lines: byte offset of each line's start.
  std::vector<std::pair<std::size_t, std::string_view>> line_texts;
  {
    std::string_view text = title.text;
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) {
        // The rest after the last newline is added even when empty, so there is at least one line
        // and `L.lines.size() - 1` cannot wrap. "a\nb" gives (0, "a") and (2, "b").
        line_texts.emplace_back(start, text.substr(start));
        break;
      }
      line_texts.emplace_back(start, text.substr(start, nl - start));
      start = nl + 1;
    }
  }

  // Lays out at one scale; returns the picture size through the out values.
  struct Layout {
    // In output pixels, except k: X is the font size, k the pixels per font unit, A the step
    // between baselines, T the tracking, O the outline radius, P the box padding, S the shadow
    // offset, R the corner radius, W and H the text block and M the margin around it.
    double X, k, A, T, O, P, S, R, W, H, M;
    std::uint32_t width, height;
    std::vector<Line> lines;
  };
  // Also sets the scale of the shared hb_font, so it must run again for each new scale and its
  // results are not mixed between scales.
  auto layout = [&](double sc) {
    Layout L{};
    L.X = std::max(static_cast<double>(title.size) * sc, 1.0);
    L.k = units > 0.0 ? L.X / units : 1.0;
    L.A = std::max(static_cast<double>(title.line_height), 0.5) * L.X;
    L.T = static_cast<double>(title.tracking) * L.X;
    L.O = std::max(static_cast<double>(title.outline), 0.0) * sc;
    L.P = std::max(0.28 * L.X, 4.0);
    L.S = std::max(0.045 * L.X, 1.5);
    L.R = std::max(0.14 * L.X, 2.0);
    // In 1/64 pixel, so the positions HarfBuzz returns become pixels when divided by 64.
    const int px64 = static_cast<int>(std::lround(L.X * 64.0));
    hb_font_set_scale(hb_font.get(), px64, px64);
    for (const auto& [line_start, line] : line_texts) {
      Line out;
      std::unique_ptr<hb_buffer_t, HbDeleter> buf(hb_buffer_create());
      hb_buffer_add_utf8(buf.get(), line.data(), static_cast<int>(line.size()), 0,
                         static_cast<int>(line.size()));
      hb_buffer_set_direction(buf.get(), HB_DIRECTION_LTR);
      hb_buffer_guess_segment_properties(buf.get());
      hb_buffer_set_direction(buf.get(), HB_DIRECTION_LTR);
      hb_shape(hb_font.get(), buf.get(), nullptr, 0);
      unsigned n = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &n);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &n);
      // The distinct cluster starts in ascending order, for the upper_bound search below. Several
      // glyphs may share one cluster, hence the removal of duplicates.
      std::vector<std::uint32_t> clusters;
      for (unsigned i = 0; i < n; ++i) clusters.push_back(info[i].cluster);
      std::sort(clusters.begin(), clusters.end());
      clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
      double pen = 0.0;
      for (unsigned i = 0; i < n; ++i) {
        const std::uint32_t c = info[i].cluster;
        // A cluster ends where the next larger one starts, or at the end of the line. With starts
        // 0, 1 and 3 in a line of 4 bytes, cluster 1 covers bytes 1 and 2, and cluster 3 covers
        // byte 3.
        auto next = std::upper_bound(clusters.begin(), clusters.end(), c);
        const std::size_t end = next == clusters.end() ? line.size() : *next;
        PlacedGlyph g;
        g.id = info[i].codepoint;
        g.x = pen + pos[i].x_offset / 64.0;
        g.space = all_white_space(line.substr(c, end - c));
        // Counted from the start of the whole text, the unit in which the highlight range is
        // compared.
        g.offset = line_start + c;
        out.glyphs.push_back(g);
        pen += pos[i].x_advance / 64.0 + L.T;
      }
      // The pen has moved one tracking step past the last glyph; that step is taken off again.
      out.width = std::max(pen - L.T, 0.0);
      L.lines.push_back(std::move(out));
    }
    L.W = 0.0;
    for (const Line& l : L.lines) L.W = std::max(L.W, l.width);
    // Three lines take two baseline steps plus one ascent and descent. The descent is normally
    // negative in the font, hence the abs.
    L.H = static_cast<double>(L.lines.size() - 1) * L.A + (ascent + std::abs(descent)) * L.k;
    // Room on every side for what reaches beyond the text. At X = 50 with shadow and box but no
    // outline this is 2 * 2.25 + 14 + 4 = 22.5, rounded up to 23.
    L.M = std::ceil((title.shadow > 0.0f ? 2.0 * L.S : 0.0) + (title.bg > 0.0f ? L.P : 0.0) + L.O +
                    4.0);
    const double w = std::max(std::ceil(L.W + 2.0 * L.M), 2.0);
    const double h = std::max(std::ceil(L.H + 2.0 * L.M), 2.0);
    // Limited before the cast, because converting a double that does not fit the integer type is
    // undefined.
    L.width = static_cast<std::uint32_t>(std::min(w, 4294967295.0));
    L.height = static_cast<std::uint32_t>(std::min(h, 4294967295.0));
    return L;
  };

  double sc = scale;
  Layout L = layout(sc);
  // The 2 percent extra reduction allows for rounding up and for the minimum sizes in layout,
  // which do not shrink in proportion. A picture twice too large has its scale multiplied by 0.49
  // and is laid out again.
  for (int tries = 0; tries < 16 && std::max(L.width, L.height) > kMaxTitleSide; ++tries) {
    sc *= 0.98 * kMaxTitleSide / std::max(L.width, L.height);
    L = layout(sc);
  }
  // Must come before the masks are allocated: it bounds their area by the square of kMaxTitleSide.
  if (std::max(L.width, L.height) > kMaxTitleSide) return blank_raster();

  const std::uint32_t width = L.width, height = L.height;
  const std::size_t area = std::size_t{width} * height;
  // Text and highlight have masks of their own because they are painted in different colours.
  Mask text_mask(area, 0.0f), high_mask(area, 0.0f), outline_mask(area, 0.0f);

  // At 72 dpi a point is one pixel, so this is the same size as the HarfBuzz scale, and the drawn
  // glyphs fit the advances from layout.
  FT_Set_Char_Size(face.face, 0, static_cast<FT_F26Dot6>(std::lround(L.X * 64.0)), 72, 72);
  FtStroker stroker;
  if (L.O > 0.0 && FT_Stroker_New(lib.lib, &stroker.stroker) == 0) {
    // The radius is in 1/64 pixel and the last argument is a miter limit of 4 in 16.16 fixed
    // point. If the stroker could not be created, the outline mask stays empty and the title is
    // drawn without an outline.
    FT_Stroker_Set(stroker.stroker, static_cast<FT_Fixed>(std::lround(L.O * 64.0)),
                   FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_MITER, 4 << 16);
  }

  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < L.lines.size(); ++i) {
    const Line& line = L.lines[i];
    const double baseline = L.M + ascent * L.k + static_cast<double>(i) * L.A;
    // 0 aligns left, 2 right and any other value centres, each within the widest line.
    const double offset = title.align == 0   ? 0.0
                          : title.align == 2 ? L.W - line.width
                                             : (L.W - line.width) / 2.0;
    for (const PlacedGlyph& g : line.glyphs) {
      // The counter runs on across lines and passes over spaces: with `visible` 2, "a b c" draws a
      // and b. Skipping a glyph does not move the others, as their positions are already fixed.
      if (!g.space && ++counter > visible) continue;
      // The range includes its first byte and excludes its second, and a glyph is tested by the
      // start of its cluster.
      const bool high = title.highlight && title.highlight->first <= g.offset &&
                        g.offset < title.highlight->second;
      const double x = L.M + offset + g.x;
      draw_glyph(face.face, nullptr, g.id, x, baseline, high ? high_mask : text_mask, width,
                 height);
      // The stroke covers a band on both sides of the contour; the text painted later hides the
      // inner half.
      if (stroker.stroker) {
        draw_glyph(face.face, stroker.stroker, g.id, x, baseline, outline_mask, width, height);
      }
    }
  }

  std::vector<Rgba> pic(area);
  if (title.bg > 0.0f) {
    const double left = L.M - L.P, top = L.M - L.P;
    const double right = L.M + L.W + L.P, bottom = L.M + L.H + L.P;
    for (std::uint32_t y = 0; y < height; ++y) {
      const double py = y + 0.5;
      if (py < top || py > bottom) continue;
      for (std::uint32_t x = 0; x < width; ++x) {
        const double px = x + 0.5;
        if (px < left || px > right) continue;
        // Distance to the inner rectangle that lies R inside the box; it is zero along an axis
        // until the pixel enters the rounded border.
        const double dx = std::max({left + L.R - px, px - (right - L.R), 0.0});
        const double dy = std::max({top + L.R - py, py - (bottom - L.R), 0.0});
        // Gives a soft edge one pixel wide. With R = 10, dx = dy = 7 is 9.9 away and gives 0.6,
        // while dx = dy = 8 is 11.3 away and gives 0.
        const double cov = std::clamp(L.R - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
        put_over(pic[std::size_t{y} * width + x], title.bg_color,
                 static_cast<float>(cov) * title.bg);
      }
    }
  }
  if (title.shadow > 0.0f) {
    const long d = std::lround(L.S);
    Mask shadow(area, 0.0f);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const long tx = static_cast<long>(x) + d, ty = static_cast<long>(y) + d;
        if (tx >= static_cast<long>(width) || ty >= static_cast<long>(height)) continue;
        const std::size_t i = std::size_t{y} * width + x;
        // The shadow takes the strongest of the three masks, so it follows the outlined shape and
        // only the glyphs that are visible. S is at least 1.5, so the shift is at least 2 pixels
        // down and right.
        shadow[static_cast<std::size_t>(ty) * width + static_cast<std::size_t>(tx)] =
            std::max({text_mask[i], high_mask[i], outline_mask[i]});
      }
    }
    // Two passes spread the shadow by two pixels and make its falloff smoother than one would.
    box_blur(shadow, width, height);
    box_blur(shadow, width, height);
    for (std::size_t i = 0; i < area; ++i) put_over(pic[i], Rgb{0, 0, 0}, shadow[i] * title.shadow);
  }
  if (L.O > 0.0) {
    // After the shadow and before the text, so that the letters stay at full width on top of their
    // outline.
    for (std::size_t i = 0; i < area; ++i) put_over(pic[i], title.outline_color, outline_mask[i]);
  }
  for (std::size_t i = 0; i < area; ++i) {
    put_over(pic[i], title.color, text_mask[i]);
    put_over(pic[i], title.highlight_color, high_mask[i]);
  }

  TitleRaster out;
  out.width = width;
  out.height = height;
  out.pixels.resize(area * 4);
  auto byte = [](float v) {
    // Adding 0.5 turns the truncating cast into rounding: 0.5 becomes 128, and 1 gives 255.5,
    // which is cut to 255.
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
  };
  for (std::size_t i = 0; i < area; ++i) {
    out.pixels[4 * i + 0] = byte(pic[i].r);
    out.pixels[4 * i + 1] = byte(pic[i].g);
    out.pixels[4 * i + 2] = byte(pic[i].b);
    out.pixels[4 * i + 3] = byte(pic[i].a);
  }
  // Divided by the scale actually used, not the one asked for, so a title shrunk to fit still
  // reports its size in unscaled units: 1000 pixels at scale 2 are 500.
  out.size = {static_cast<float>(width / sc), static_cast<float>(height / sc)};
  return out;
}

}  // namespace zinvo
