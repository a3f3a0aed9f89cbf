// Theme values, the colour helpers' rounding and clamping, and child ids.
#include <gtest/gtest.h>

#include <set>

#include "zinvo/ui/lib.hpp"

namespace zinvo {
namespace {

// Checks that the default colours are opaque, that the colour helpers round and clamp each
// channel, and that child_id gives odd, distinct ids. A Color holds alpha in its top byte and red
// in its lowest, while rgb takes 0xrrggbb and adds full alpha, so expected values are mostly
// written through rgb.
TEST(Theme, InitialValuesAreOpaqueWithTheirRoles) {
  const Theme t;
  EXPECT_EQ(t.font_size, 13);
  EXPECT_EQ(t.small_font_size, 11);
  EXPECT_EQ(t.radius, 5);
  for (Color c : t.colors) EXPECT_EQ(c >> 24, 255u);
  // #rrggbb with red in the low byte.
  EXPECT_EQ(t.color(Theme::background), 0xff0e0c0cu);
  EXPECT_EQ(t.color(Theme::accent), 0xff3da3e8u);
  EXPECT_EQ(t.colors[20], t.color(Theme::accent));
  EXPECT_EQ(t.color(Theme::field), rgb(0x111113));
  EXPECT_EQ(t.colors[21], rgb(0xe5534b));
}

struct HelperCase {
  const char* what;
  Color got;
  Color want;
};

// lighten moves a channel towards 255: red 232 + 23 × 0.12 = 234.76 becomes 235 (0xeb). with_alpha
// drops the fraction instead: 0.9 × 255 = 229.5 gives 229.
TEST(Theme, ColourHelpersRoundHalfAwayAndClamp) {
  const Color accent = rgb(0xe8a33d);
  const HelperCase cases[] = {
      {"lighten 12 %", lighten(accent, 0.12f), rgb(0xebae54)},
      {"darken 15 %", darken(accent, 0.15f), rgb(0xc58b34)},
      {"lerp halfway rounds 44.5 up", lerp_color(rgb(0x27272c), rgb(0x323238), 0.5f),
       rgb(0x2d2d32)},
      {"lerp t=0", lerp_color(rgb(0x102030), rgb(0xffffff), 0), rgb(0x102030)},
      {"lerp t=1", lerp_color(rgb(0x102030), rgb(0xffffff), 1), rgb(0xffffff)},
      {"lerp also blends alpha", lerp_color(0x00000000u, 0xff000000u, 0.5f), 0x80000000u},
      {"lighten past 1 clamps to white", lighten(accent, 2.0f), rgb(0xffffff)},
      {"darken past 1 clamps to black", darken(accent, 3.0f), rgb(0x000000)},
      {"lighten keeps alpha", lighten(0x40000000u, 0.5f), 0x40808080u},
      {"with_alpha 0.35", with_alpha(accent, 0.35f), (accent & 0xffffffu) | 89u << 24},
      {"with_alpha truncates 0.9", with_alpha(accent, 0.9f), (accent & 0xffffffu) | 229u << 24},
      {"with_alpha clamps high", with_alpha(0x80ffffffu, 4.0f), 0xffffffffu},
      {"with_alpha clamps low", with_alpha(accent, -1.0f), accent & 0xffffffu},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ChildId, IsOddRotatedAndDistinctPerIndex) {
  EXPECT_EQ(child_id(0, 0), 1u);
  // rotl(1 ^ 0x9E37..., 17) | 1
  const std::uint64_t x = 1ull ^ 0x9E3779B97F4A7C15ull;
  // The shifts by 17 and 47 (64 − 17) form the rotation. Setting the low bit means the result is
  // never 0, an id that cannot hold a press.
  EXPECT_EQ(child_id(1, 1), ((x << 17) | (x >> 47)) | 1);
  std::set<std::uint64_t> seen;
  for (std::uint64_t n = 0; n < 2000; ++n) {
    const std::uint64_t id = child_id(0x1234, n);
    EXPECT_EQ(id & 1, 1u);
    seen.insert(id);
  }
  // Forcing the low bit could merge two values that differ only there; the full count shows that
  // none of these 2000 do.
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace zinvo
