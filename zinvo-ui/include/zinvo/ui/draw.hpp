// Draw lists of the UI: the 48-byte vertex the UI shader reads, draw batches
// (one clip and one image each) and the recording operations every widget and
// panel draws with. Coordinates are logical pixels, origin top-left, y down.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zinvo {

class TextSystem;

// A pair of 32-bit floats: a point or a size in logical pixels.
struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// x, y, width, height in logical pixels (y downwards).
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float right() const { return x + w; }
  float bottom() const { return y + h; }
  // Half-open test x <= p.x < x + w, y <= p.y < y + h; a NaN is outside.
  bool contains(Vec2 p) const { return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Fragment rule of a vertex (the shader's `mode`).
enum class DrawMode : std::uint32_t {
  Shape = 0,  // rectangle with optional rounded corners and outline, anti-aliased
  Text = 1,   // glyph coverage from the glyph atlas
  Image = 2,  // the command's image
  Flat = 3,   // flat colour, no anti-aliasing
};

// The vertex of the UI shader, 48 bytes, packed, little-endian; shader
// locations 0 to 7 in field order.
struct UiVertex {
  Vec2 pos;             // logical pixels
  Vec2 uv;              // atlas coordinates for text, image coordinates for images
  std::uint32_t color;  // r (low byte), g, b, a; r, g, b premultiplied by a
  Vec2 local;           // position relative to the shape's centre, logical pixels
  Vec2 half;            // half width and half height of the shape, logical pixels
  float radius;         // corner radius, logical pixels
  float stroke;         // outline width, logical pixels; 0 = filled
  std::uint32_t mode;   // DrawMode
};
static_assert(sizeof(UiVertex) == 48);
static_assert(offsetof(UiVertex, uv) == 8 && offsetof(UiVertex, color) == 16 &&
              offsetof(UiVertex, local) == 20 && offsetof(UiVertex, half) == 28 &&
              offsetof(UiVertex, radius) == 36 && offsetof(UiVertex, stroke) == 40 &&
              offsetof(UiVertex, mode) == 44);

// One batch: `index_count` indices from `first_index`, drawn with one clip and
// one image (none for everything that is not an image).
struct DrawCmd {
  std::optional<std::uint32_t> image;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  Rect clip;
};

// Colours are straight RGBA, one byte a channel, red in the low byte.
using Color = std::uint32_t;

// Premultiplies r, g, b by alpha: (c * a + 127) / 255, truncated; alpha unchanged.
Color premultiply(Color c);

// One draw layer. The owner empties it at every frame start (`reset`); the
// renderer reads the lists after the frame's last drawing call. Lists keep
// their capacity from frame to frame.
struct DrawList {
  std::vector<UiVertex> vertices;
  std::vector<std::uint32_t> indices;  // index this list's vertices
  std::vector<DrawCmd> commands;
  std::vector<Rect> clip_stack;
  Rect screen;      // the whole window, the clip when the stack is empty
  float scale = 1;  // physical pixels per logical pixel

  // Empties the four lists (capacity kept) and sets the screen rect and scale.
  void reset(Rect screen_rect, float new_scale);

  // The top of the clip stack, or the screen rect when it is empty.
  Rect current_clip() const { return clip_stack.empty() ? screen : clip_stack.back(); }

  // The quad primitive. uv is (u, v, du, dv); colors are the corners top-left,
  // top-right, bottom-right, bottom-left; radius and stroke in logical pixels.
  void add_rect(Rect rect, Rect uv, const std::array<Color, 4>& colors, float radius, float stroke,
                DrawMode mode, std::optional<std::uint32_t> image);
  void fill_rect(Rect rect, Color color);
  void fill_rounded(Rect rect, float radius, Color color);
  void stroke_rect(Rect rect, float radius, float stroke_width, Color color);
  void line(float x0, float y0, float x1, float y1, float width, Color color);
  // A filled convex polygon of at least three points, in order (flat, not
  // anti-aliased, not culled).
  void fill_convex(std::span<const Vec2> points, Color color);

  // Pushes the intersection of rect with the current clip; pop restores it
  // (nothing on an empty stack).
  void push_clip(Rect rect);
  void pop_clip();

  // One line of UTF-8 text in rect: cut with "…" when wider than a rect of
  // positive width, centred vertically by a cap height of 0.7 × size. face
  // indexes the text system's faces (below its face count), size is in logical
  // pixels, align 0 left, 1 centred, anything else right.
  void text(TextSystem& text_system, Rect rect, std::size_t face, float size, Color color,
            std::string_view text, std::uint32_t align);
};

}  // namespace zinvo
