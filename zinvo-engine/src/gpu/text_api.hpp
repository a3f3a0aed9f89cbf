// The FreeType and HarfBuzz functions the title rasteriser calls, opened
// with dlopen at the first title (load_title_libraries in titles.hpp), so
// that programs that draw no title start without the text libraries.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

#include "zinvo/engine/dl_table.hpp"

#define ZINVO_FREETYPE_FUNCTIONS(X) \
  X(FT_Done_Face)                   \
  X(FT_Done_FreeType)               \
  X(FT_Done_Glyph)                  \
  X(FT_Get_Glyph)                   \
  X(FT_Get_Sfnt_Table)              \
  X(FT_Glyph_Stroke)                \
  X(FT_Glyph_To_Bitmap)             \
  X(FT_Init_FreeType)               \
  X(FT_Load_Glyph)                  \
  X(FT_New_Memory_Face)             \
  X(FT_Set_Char_Size)               \
  X(FT_Stroker_Done)                \
  X(FT_Stroker_New)                 \
  X(FT_Stroker_Set)

#define ZINVO_HARFBUZZ_FUNCTIONS(X)     \
  X(hb_blob_create)                     \
  X(hb_blob_destroy)                    \
  X(hb_buffer_add_utf8)                 \
  X(hb_buffer_create)                   \
  X(hb_buffer_destroy)                  \
  X(hb_buffer_get_glyph_infos)          \
  X(hb_buffer_get_glyph_positions)      \
  X(hb_buffer_guess_segment_properties) \
  X(hb_buffer_set_direction)            \
  X(hb_face_create)                     \
  X(hb_face_destroy)                    \
  X(hb_font_create)                     \
  X(hb_font_destroy)                    \
  X(hb_font_set_scale)                  \
  X(hb_shape)

namespace zinvo {

ZINVO_FREETYPE_FUNCTIONS(ZINVO_DL_POINTER)
ZINVO_HARFBUZZ_FUNCTIONS(ZINVO_DL_POINTER)

}  // namespace zinvo
