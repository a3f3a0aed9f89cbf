// GLSL 4.50 texts of the compositor's two shader modules: "layer" (entries
// `vs`, `fs`), which draws one layer of a composited frame from its Layer
// block, and "nv12" (entries `vs`, `fs_y`, `fs_uv`), which turns the RGBA
// canvas into BT.709 limited-range NV12 planes. See gpu.hpp for how a module
// text is split into stages and how its bindings map onto WebGPU slots.
//
// The layer text is compiled once per variant (layer_module_text): each
// costly step sits inside `#if ZINVO_FX_...`, and a variant whose layers never
// take a step's branch leaves the step out. An included step keeps its own
// test on the block, so a variant computes exactly what the general text does.
#include "gpu_shaders.hpp"

#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo::shaders {

// Builds the GLSL of one layer variant by putting `#define` lines, chosen by the key's bits, ahead
// of the shared text. In that text `vs` places a quad from the block's corner weights, and `fs`
// shapes the coordinate, gathers colour through `src` and `tap`, then keys, grades and masks it.
// The separate nv12 text turns the canvas into luma and chroma. The key has to cover each
// switchable step its layers use: a step left out is skipped silently, whatever the Layer block
// says.
std::string layer_module_text(std::uint32_t key) {
  // Ties a bit of the key to the tail of a macro name. The tail has to be spelled as in the
  // shader's `#if ZINVO_FX_...` tests, because nothing in C++ checks the match: a misspelled one
  // would define a macro nobody tests and leave the tested one undefined.
  struct Step {
    // A mask used with `&`, so it holds the bit in its place in the key, not the bit's index.
    std::uint32_t bit;
    const char* name;
  };
  // A new switchable step needs a row here as well as its `#if` in the shader. The order of the
  // rows doesn't matter, since no macro depends on another; the order of the effects is fixed by
  // `fs` and `grade`. Exposure, white balance, brightness, contrast, highlights, shadows,
  // saturation, fade, invert and flash have no row and are compiled into each variant. Their block
  // fields therefore need neutral values when unused: 1 for exposure gain, contrast and
  // saturation, 0 for the others. A zeroed block would give black through the gain, not an
  // unchanged picture.
  static constexpr Step kSteps[] = {
      {layer_variant::kPixelate, "PIXELATE"},
      {layer_variant::kDiscBlur, "DISC_BLUR"},
      {layer_variant::kZoomBlur, "ZOOM_BLUR"},
      {layer_variant::kRgbSplit, "RGB_SPLIT"},
      {layer_variant::kSharpen, "SHARPEN"},
      {layer_variant::kGlow, "GLOW"},
      {layer_variant::kKey, "KEY"},
      {layer_variant::kGamma, "GAMMA"},
      {layer_variant::kHue, "HUE"},
      {layer_variant::kVibrance, "VIBRANCE"},
      {layer_variant::kLook, "LOOK"},
      {layer_variant::kPosterize, "POSTERIZE"},
      {layer_variant::kVignette, "VIGNETTE"},
      {layer_variant::kVhs, "VHS"},
      {layer_variant::kGrain, "GRAIN"},
      {layer_variant::kMask, "MASK"},
      {layer_variant::kSmooth, "SMOOTH"},
  };
  // The text begins with the definitions and has no `#version` line. GLSL allows only comments and
  // white space before that line, so it has to be put in front of the result, not after it.
  // ZINVO_VERTEX and ZINVO_FRAGMENT are not set here either: the shader tests both, and with
  // neither defined it has no entry point.
  std::string text;
  // Whoever picks the bits has to follow the tests inside the steps, which differ. Disc blur looks
  // only at the x radius, so a y radius alone does nothing. Hue, vibrance and vignette accept
  // either sign beyond 0.0001. Posterize starts at 2 levels: with 4 levels n is 3, and a channel
  // of 0.4 becomes floor(0.4 * 3 + 0.5) / 3 = 1/3, one of the four outputs 0, 1/3, 2/3 and 1.
  for (const Step& step : kSteps) {
    text += "#define ZINVO_FX_";
    text += step.name;
    // A step that is off is defined as 0 rather than left out, because GLSL, unlike C, doesn't
    // read an undefined name in `#if` as 0. A key with only the glow bit gives `#define
    // ZINVO_FX_GLOW 1` and a 0 for the other sixteen. The leading space keeps the value apart from
    // the name, and the newline ends the directive before the next one starts.
    text += (key & step.bit) ? " 1\n" : " 0\n";
  }
  // Values 0 to 3 bind `src` to planes, RGBA, solid or gradient at compile time; another value
  // keeps the run-time choice on `L.t.w`, split at 0.5, 1.5 and 2.5, so a stored 2 selects solid.
  // In a fixed variant `src` ignores `L.t.w`, so a block of another kind would still be read as
  // the variant's kind. The field must be right even then: `fs` uses it to limit minification
  // smoothing to the two textured kinds.
  text += "#define ZINVO_SRC_KIND " + std::to_string(layer_variant::source_of(key)) + "\n";
  // Matters only to planar sources. With 1, luma is fetched by whole texel instead of filtered: in
  // a plane 1920 wide, a coordinate of 10.5 / 1920 scales to 10.5 and truncates to texel 10. That
  // suits layers whose fragments land on luma texel centres; a scaled layer would get
  // nearest-texel luma beside filtered chroma. A fetch also bypasses the sampler's edge handling,
  // so taps have to stay inside the plane: a coordinate of 1.0 would ask for texel 1920, one past
  // the last.
  text += (key & layer_variant::kExactLuma) ? "#define ZINVO_EXACT_LUMA 1\n" : "#define ZINVO_EXACT_LUMA 0\n";
  // The shader goes last because its `#if` lines see only macros defined above them. Its colour
  // stays premultiplied through blur, split, sharpen and glow, so transparent texels don't tint
  // the averages. It is divided by alpha before the key and the grade, which need the plain
  // colour: (0.2, 0.1, 0) at alpha 0.5 becomes (0.4, 0.2, 0). The divisor is at least 0.0001, so
  // an empty texel doesn't divide by zero. The output is multiplied by the final alpha, which adds
  // crop, key, opacity and mask.
  text += kLayerGlsl;
  // The result depends on the key alone, so equal keys give equal text and a compiled variant can
  // be looked up by its key. Each call builds a new string, which the caller owns. The nv12 text
  // has no switches and needs no such assembly; its scaling maps white to 16/255 + 219/255 =
  // 235/255 in luma, and pure red, whose cr is 0.5, to 128/255 + 112/255 = 240/255.
  return text;
}

// Module "layer". Bindings: group 0 binding 0 the Layer block L (std140,
// binding point 0, dynamic offset); group 1 bindings 0..2 the textures ty, tu,
// tv, each sampled through the group's sampler s at binding 3 (texture units
// 0..2). All colours are 0..1 floats; alpha is premultiplied on the way in (RGBA
// sources) and on the way out.
const std::string_view kLayerGlsl = R"glsl(
layout(std140, binding = 0) uniform Layer {
  vec4 m;     // quad corner weights: clip x = m.x*cx + m.y*cy + t.x, clip y = m.z*cx + m.w*cy + t.y
  vec4 t;     // translation x, y; layer alpha; source kind (0 planes, 1 RGBA, 2 solid, 3 gradient)
  vec4 yuv;   // Kr, Kb, full range (1) or limited (0), seconds since the clip's start
  vec4 c0;    // brightness, contrast, exposure gain, gamma
  vec4 c1;    // temperature, tint, hue rotation (radians), saturation
  vec4 c2;    // vibrance, highlights, shadows, fade
  vec4 c3;    // vignette amount, size, softness; sharpen amount
  vec4 c4;    // grain amount, grain size (pixels), invert amount, posterize levels
  vec4 l0;    // look matrix rows (weights of R, G, B) with the look offset in w
  vec4 l1;
  vec4 l2;
  vec4 l3;    // look saturation, look contrast, look amount, flash
  vec4 ls;    // look shadow tint
  vec4 lh;    // look highlight tint
  vec4 f0;    // blur radius x, y; pixelate cell width, height (texture coordinates)
  vec4 f1;    // glow strength, radius x, radius y, threshold
  vec4 f2;    // RGB split offset x, y; zoom blur amount; VHS amount
  vec4 k0;    // key colour, key tolerance
  vec4 k1;    // key softness, key spill, key on
  vec4 crop;  // left, top, right, bottom (fractions of the source)
  vec4 misc;  // flip x, flip y, canvas width, canvas height (pixels)
  vec4 mask;  // kind (0 none, 1 linear wipe, 2 iris, 3 clock, 4 barn door), progress, angle, softness
  vec4 col0;  // solid or gradient start colour, gradient angle (radians)
  vec4 col1;  // gradient end colour
} L;

layout(binding = 0) uniform sampler2D ty;
layout(binding = 1) uniform sampler2D tu;
layout(binding = 2) uniform sampler2D tv;

#ifdef ZINVO_VERTEX
layout(location = 0) out vec2 v_uv;

const vec2 CORNERS[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void vs() {
  vec2 c = CORNERS[gl_VertexID % 6];
  gl_Position = vec4(L.m.x * c.x + L.m.y * c.y + L.t.x, L.m.z * c.x + L.m.w * c.y + L.t.y, 0.0, 1.0);
  // v grows downward: (0, 0) is the source's top-left corner.
  v_uv = vec2(0.5 + 0.5 * c.x, 0.5 - 0.5 * c.y);
}
#endif

#ifdef ZINVO_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

const float PI = 3.14159265358979;
const float GOLDEN_ANGLE = 2.3999632;

float luma(vec3 v) { return 0.2126 * v.r + 0.7152 * v.g + 0.0722 * v.b; }

float hash(vec2 p) { return fract(sin(p.x * 12.9898 + p.y * 78.233) * 43758.547); }

// The Hermite step; equal edges give a hard step at the edge rather than
// GLSL's undefined result (a vignette or key of softness 0).
float hstep(float a, float b, float x) {
  if (b == a) return x < a ? 0.0 : 1.0;
  float s = clamp((x - a) / (b - a), 0.0, 1.0);
  return s * s * (3.0 - 2.0 * s);
}

// Y'CbCr from 8-bit planes (0..1 as sampled) to RGB with the block's matrix
// and range.
vec3 ycbcr_to_rgb(float y, float cb, float cr) {
  cb -= 0.5019608;  // 128/255
  cr -= 0.5019608;
  if (L.yuv.z < 0.5) {
    y = (y - 0.0627451) * 1.1643836;  // 16/255, 255/219
    cb *= 1.1383929;                   // 255/224
    cr *= 1.1383929;
  }
  float kr = L.yuv.x;
  float kb = L.yuv.y;
  float kg = 1.0 - kr - kb;
  return vec3(y + 2.0 * (1.0 - kr) * cr,
              y - (2.0 * kb * (1.0 - kb) / kg) * cb - (2.0 * kr * (1.0 - kr) / kg) * cr,
              y + 2.0 * (1.0 - kb) * cb);
}

// One sample of the layer's source, premultiplied.
vec4 src_planes(vec2 uv) {
#if ZINVO_EXACT_LUMA
  float y = texelFetch(ty, ivec2(uv * vec2(textureSize(ty, 0))), 0).r;
#else
  float y = textureLod(ty, uv, 0.0).r;
#endif
  float cb = textureLod(tu, uv, 0.0).r;
  float cr = textureLod(tv, uv, 0.0).r;
  return vec4(ycbcr_to_rgb(y, cb, cr), 1.0);
}

vec4 src_rgba(vec2 uv) { return textureLod(ty, uv, 0.0); }

vec4 src_solid() { return vec4(L.col0.rgb, 1.0); }

vec4 src_gradient(vec2 uv) {
  float a = L.col0.w;
  float d = clamp((uv.x - 0.5) * cos(a) + (uv.y - 0.5) * sin(a) + 0.5, 0.0, 1.0);
  return vec4(mix(L.col0.rgb, L.col1.rgb, d), 1.0);
}

// A variant made for one source kind reads only that kind.
vec4 src(vec2 uv) {
#if ZINVO_SRC_KIND == 0
  return src_planes(uv);
#elif ZINVO_SRC_KIND == 1
  return src_rgba(uv);
#elif ZINVO_SRC_KIND == 2
  return src_solid();
#elif ZINVO_SRC_KIND == 3
  return src_gradient(uv);
#else
  float k = L.t.w;
  if (k < 0.5) return src_planes(uv);
  if (k < 1.5) return src_rgba(uv);
  if (k < 2.5) return src_solid();
  return src_gradient(uv);
#endif
}

// Minification smoothing, decided once per fragment in `fs`.
bool g_smooth = false;
vec2 g_fa = vec2(0.0);
vec2 g_fb = vec2(0.0);

// A source tap: four taps across the pixel's footprint when the source is
// minified by more than 1.2, else one.
vec4 tap(vec2 uv) {
#if ZINVO_FX_SMOOTH
  if (g_smooth) {
    return 0.25 * (src(uv + g_fa) + src(uv - g_fa) + src(uv + g_fb) + src(uv - g_fb));
  }
#endif
  return src(uv);
}

vec3 grade(vec3 rgb, vec2 uv0, vec2 pos) {
  float seconds = L.yuv.w;
  // 1. No negative light.
  vec3 c = max(rgb, vec3(0.0));
  // 2. Exposure, then gamma.
  c = c * L.c0.z;
#if ZINVO_FX_GAMMA
  if (abs(L.c0.w - 1.0) > 0.001) c = pow(c, vec3(1.0 / L.c0.w));
#endif
  // 3. White balance: temperature T, tint N.
  float T = L.c1.x;
  float N = L.c1.y;
  c = c * vec3(1.0 + 0.3 * T + 0.1 * N, 1.0 - 0.25 * N, 1.0 - 0.3 * T + 0.1 * N);
  // 4. Brightness, contrast.
  c = c + 0.5 * L.c0.x;
  c = (c - 0.5) * L.c0.y + 0.5;
  // 5. Highlights and shadows.
  float l = luma(c);
  c = c + ((1.0 - hstep(0.0, 0.55, l)) * L.c2.z * 0.3 + hstep(0.45, 1.0, l) * L.c2.y * 0.3);
  // 6. Hue rotation in YIQ.
#if ZINVO_FX_HUE
  if (abs(L.c1.z) > 0.0001) {
    float Y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    float I = 0.596 * c.r - 0.274 * c.g - 0.322 * c.b;
    float Q = 0.211 * c.r - 0.523 * c.g + 0.312 * c.b;
    float ch = cos(L.c1.z);
    float sh = sin(L.c1.z);
    float I2 = I * ch - Q * sh;
    float Q2 = I * sh + Q * ch;
    c = vec3(Y + 0.956 * I2 + 0.621 * Q2, Y - 0.272 * I2 - 0.647 * Q2, Y - 1.106 * I2 + 1.703 * Q2);
  }
#endif
  // 7. Saturation.
  float l1 = luma(c);
  c = mix(vec3(l1), c, L.c1.w);
  // 8. Vibrance: weaker colours gain more.
#if ZINVO_FX_VIBRANCE
  if (abs(L.c2.x) > 0.0001) {
    float sat = max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b);
    c = mix(vec3(l1), c, 1.0 + L.c2.x * (1.0 - sat));
  }
#endif
  // 9. Fade toward a lifted, compressed range.
  c = mix(c, 0.08 + 0.84 * c, L.c2.w);
  // 10. Look.
#if ZINVO_FX_LOOK
  if (L.l3.z > 0.0) {
    vec3 g = vec3(dot(L.l0.rgb, c) + L.l0.w, dot(L.l1.rgb, c) + L.l1.w, dot(L.l2.rgb, c) + L.l2.w);
    float gl = luma(g);
    g = mix(vec3(gl), g, L.l3.x);
    g = (g - 0.5) * L.l3.y + 0.5;
    float w = hstep(0.0, 1.0, clamp(gl, 0.0, 1.0));
    g = g + L.ls.rgb * (1.0 - w) + L.lh.rgb * w;
    c = mix(c, g, L.l3.z);
  }
#endif
  // 11. Invert.
  c = mix(c, 1.0 - c, L.c4.z);
  // 12. Posterize to n + 1 levels.
#if ZINVO_FX_POSTERIZE
  if (L.c4.w >= 2.0) {
    float n = L.c4.w - 1.0;
    c = floor(clamp(c, 0.0, 1.0) * n + 0.5) / n;
  }
#endif
  // 13. Vignette on the unflipped coordinate.
#if ZINVO_FX_VIGNETTE
  if (abs(L.c3.x) > 0.0001) {
    float d = 1.41421 * length(uv0 - 0.5);
    float v = hstep(L.c3.y, L.c3.y + L.c3.z, d);
    if (L.c3.x > 0.0) {
      c = c * (1.0 - v * L.c3.x);
    } else {
      c = mix(c, vec3(1.0), v * (-L.c3.x));
    }
  }
#endif
  // 14. VHS: scan lines, a colour cast, line noise changing 60 times a second.
#if ZINVO_FX_VHS
  if (L.f2.w > 0.0) {
    float h = L.f2.w;
    c = c * (1.0 - 0.14 * h * (0.5 + 0.5 * sin(pos.y * 3.14159)));
    c = mix(c, luma(c) * vec3(1.02, 0.96, 1.06), 0.25 * h);
    c = c + (hash(vec2(floor(pos.y * 0.5), seconds * 60.0)) - 0.5) * 0.08 * h;
  }
#endif
  // 15. Grain in cells of c4.y output pixels.
#if ZINVO_FX_GRAIN
  if (L.c4.x > 0.0) {
    float n = hash(floor(pos / max(L.c4.y, 1.0)) +
                   vec2(fract(seconds * 7.0) * 311.0, fract(seconds * 13.0) * 173.0)) - 0.5;
    c = c + n * L.c4.x * 0.3;
  }
#endif
  // 16. Flash.
  c = c + L.l3.w;
  // 17.
  return clamp(c, 0.0, 1.0);
}

// Transition mask over the whole canvas: 0 hides, 1 shows.
float mask_at(vec2 pos) {
#if !ZINVO_FX_MASK
  return 1.0;
#else
  float kind = L.mask.x;
  if (kind < 0.5) return 1.0;
  vec2 q = pos / vec2(L.misc.z, L.misc.w);
  float p = L.mask.y;
  float angle = L.mask.z;
  float soft = max(L.mask.w, 0.001);
  float e = p * (1.0 + soft);
  float d;
  if (kind < 1.5) {
    vec2 dir = vec2(cos(angle), sin(angle));
    float ext = 0.5 * abs(dir.x) + 0.5 * abs(dir.y);
    d = dot(q - 0.5, dir) / ext * 0.5 + 0.5;
  } else if (kind < 2.5) {
    float A = L.misc.z / L.misc.w;
    d = length((q - 0.5) * vec2(A, 1.0)) / length(vec2(A, 1.0) * 0.5);
  } else if (kind < 3.5) {
    vec2 v = q - 0.5;
    d = fract(atan(v.x, -v.y) / (2.0 * PI) + 1.0);
  } else {
    d = 2.0 * abs(q.x - 0.5);
  }
  return 1.0 - hstep(e - soft, e, d);
#endif
}

void fs() {
  vec2 uv = v_uv;
  vec2 pos = gl_FragCoord.xy;
  float k = L.t.w;
  // Derivatives first, in uniform control flow.
  vec2 fx = dFdx(uv);
  vec2 fy = dFdy(uv);
  vec2 dims = vec2(textureSize(ty, 0));
  g_smooth = max(length(fx * dims), length(fy * dims)) > 1.2 && k < 1.5;
  g_fa = 0.25 * (fx + fy);
  g_fb = 0.25 * (fx - fy);

  // 1. The unflipped coordinate, for the vignette.
  vec2 uv0 = uv;
  // 2. Flip.
  if (L.misc.x > 0.5) uv.x = 1.0 - uv.x;
  if (L.misc.y > 0.5) uv.y = 1.0 - uv.y;
  // 3. Crop: a hard edge on the flipped coordinate.
  float a = 1.0;
  if (uv.x < L.crop.x || uv.y < L.crop.y || uv.x > 1.0 - L.crop.z || uv.y > 1.0 - L.crop.w) a = 0.0;
  // 4. Pixelate: the centre of the coordinate's cell.
#if ZINVO_FX_PIXELATE
  if (L.f0.z > 0.0) uv = (floor(uv / L.f0.zw) + 0.5) * L.f0.zw;
#endif
  // 5. Base colour: disc blur of 1 + 32 taps on the golden angle, or one tap.
  vec4 c;
#if ZINVO_FX_DISC_BLUR
  if (L.f0.x > 0.0) {
    vec4 sum = src(uv);
    float wsum = 1.0;
    for (int i = 0; i < 32; ++i) {
      float fk = float(i) + 0.5;
      float r = sqrt(fk / 32.0);
      float ang = fk * GOLDEN_ANGLE;
      float w = exp(-2.2 * r * r);
      sum += src(uv + vec2(cos(ang), sin(ang)) * r * L.f0.xy) * w;
      wsum += w;
    }
    c = sum / wsum;
  } else {
    c = tap(uv);
  }
#else
  c = tap(uv);
#endif
  // 6. Zoom blur: c and 15 taps toward the centre.
#if ZINVO_FX_ZOOM_BLUR
  if (L.f2.z > 0.0) {
    vec4 sum = c;
    for (int i = 1; i <= 15; ++i) {
      float s = 1.0 - L.f2.z * 0.4 * float(i) / 15.0;
      sum += src((uv - 0.5) * s + 0.5);
    }
    c = sum / 16.0;
  }
#endif
  // 7. RGB split.
#if ZINVO_FX_RGB_SPLIT
  if (L.f2.x != 0.0 || L.f2.y != 0.0) {
    vec4 r = tap(uv + L.f2.xy);
    vec4 b = tap(uv - L.f2.xy);
    c = vec4(r.r, c.g, b.b, max(max(r.a, c.a), b.a));
  }
#endif
  // 8. Sharpen against the four neighbours.
#if ZINVO_FX_SHARPEN
  if (L.c3.w > 0.0) {
    vec2 px = 1.0 / dims;
    vec4 nb = 0.25 * (src(uv + vec2(px.x, 0.0)) + src(uv - vec2(px.x, 0.0)) +
                      src(uv + vec2(0.0, px.y)) + src(uv - vec2(0.0, px.y)));
    c = c + (c - nb) * L.c3.w;
  }
#endif
  // 9. Glow: 24 taps of what lies above the threshold.
#if ZINVO_FX_GLOW
  if (L.f1.x > 0.0) {
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    for (int i = 0; i < 24; ++i) {
      float fk = float(i) + 0.5;
      float r = sqrt(fk / 24.0);
      float ang = fk * GOLDEN_ANGLE;
      float w = exp(-2.0 * r * r);
      vec4 s = src(uv + vec2(cos(ang), sin(ang)) * r * L.f1.yz);
      sum += max(s.rgb - L.f1.w * s.a, vec3(0.0)) * w;
      wsum += w;
    }
    c.rgb += (sum / wsum) * L.f1.x * 2.0;
  }
#endif
  // 10. Un-premultiply.
  float ca = clamp(c.a, 0.0, 1.0);
  vec3 rgb = c.rgb / max(ca, 0.0001);
  // 11. Chroma key on the distance in the (Cb, Cr) plane.
#if ZINVO_FX_KEY
  if (L.k1.z > 0.5) {
    const vec3 B = vec3(-0.1146, -0.3854, 0.5);
    const vec3 R = vec3(0.5, -0.4542, -0.0458);
    vec3 key = L.k0.rgb;
    float d = distance(vec2(dot(rgb, B), dot(rgb, R)), vec2(dot(key, B), dot(key, R)));
    float tol = L.k0.w * 0.45;
    float soft = L.k1.x * 0.35 + 0.002;
    a *= hstep(tol, tol + soft, d);
    float spill = (1.0 - hstep(tol, tol + 3.0 * soft + 0.1, d)) * L.k1.y;
    rgb = mix(rgb, vec3(luma(rgb)), spill);
  }
#endif
  // 12. Grade.
  rgb = grade(rgb, uv0, pos);
  // 13. Opacity and mask; premultiplied out.
  float alpha = clamp(a * ca * L.t.z * mask_at(pos), 0.0, 1.0);
  o_color = vec4(rgb * alpha, alpha);
}
#endif
)glsl";

// Module "nv12". Binding: group 0 binding 0 the canvas texture sampled
// through the sampler at binding 1 (texture unit 0).
const std::string_view kNv12Glsl = R"glsl(
layout(binding = 0) uniform sampler2D canvas;

const float KR = 0.2126;  // ITU-R BT.709
const float KB = 0.0722;

#ifdef ZINVO_VERTEX
layout(location = 0) out vec2 v_uv;

// One triangle covering the target.
void vs() {
  int i = gl_VertexID;
  float x = float((i & 1) * 4 - 1);
  float y = float((i >> 1) * 4 - 1);
  gl_Position = vec4(x, y, 0.0, 1.0);
  v_uv = vec2(x * 0.5 + 0.5, 0.5 - y * 0.5);
}
#endif

#ifdef ZINVO_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

// Luma of the stored (non-linear) colour; alpha ignored.
float luma709(vec3 c) { return KR * c.r + (1.0 - KR - KB) * c.g + KB * c.b; }

// The Y target has the canvas's size, so each pixel reads its own canvas
// pixel: a fetch gives the texel a linear sample at its centre gives, for less
// work per fragment on a software rasteriser.
void fs_y() {
  vec3 c = texelFetch(canvas, ivec2(gl_FragCoord.xy), 0).rgb;
  float l = luma709(c);
  o_color = vec4(0.0627451 + 0.8588235 * l, 0.0, 0.0, 1.0);  // 16/255 + 219/255 * L
}

// Each texel's centre falls between four canvas pixels, so the linear sample
// is their box average.
void fs_uv() {
  vec3 c = texture(canvas, v_uv).rgb;
  float l = luma709(c);
  float cb = (c.b - l) / (2.0 * (1.0 - KB));
  float cr = (c.r - l) / (2.0 * (1.0 - KR));
  o_color = vec4(0.5019608 + 0.8784314 * cb, 0.5019608 + 0.8784314 * cr, 0.0, 1.0);  // 128/255 + 224/255 * C
}
#endif
)glsl";

}  // namespace zinvo::shaders
