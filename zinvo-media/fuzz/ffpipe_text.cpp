// Fuzzes the readers of the ffmpeg children's text: ffprobe's JSON report,
// the showinfo time, colour and picture lines, the audio child's block and
// layout lines, the remover of the input's name and the y4m stream header. None
// may crash; the report gives streams only of the kinds its parsed text
// names (escapes decoded, the first of a repeated key), the show
// filters' readers take only lines that start with the run's own tag, an
// accepted header must describe a picture within the size limits, an
// accepted block line has a rate, and the name's remover gives the same
// text however the text is cut into pieces.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zinvo/engine/json.hpp"
#include "zinvo/media/ffpipe.hpp"

namespace {

// Whether the report, parsed as JSON, has a stream whose codec_type (the
// first of that key) is `type`: what the text means, whatever escapes spell it.
bool names_stream(std::string_view text, std::string_view type) {
  using zinvo::json::Value;
  zinvo::json::Reader reader(text);
  Value root;
  if (!reader.read_value(root) || !reader.finish() || root.kind != Value::Kind::Object) return false;
  const auto first = [](const Value& object, std::string_view key) -> const Value* {
    for (const auto& m : object.members)
      if (m.key == key) return &m.value;
    return nullptr;
  };
  const Value* streams = first(root, "streams");
  if (!streams || streams->kind != Value::Kind::Array) return false;
  for (const Value& st : streams->items) {
    if (st.kind != Value::Kind::Object) continue;
    const Value* t = first(st, "codec_type");
    if (t && t->kind == Value::Kind::String && t->string == type) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = zinvo::ffpipe::lossy_utf8(bytes);
  const auto probe = zinvo::ffpipe::parse_probe_report(bytes);
  if ((probe.ten_bit || probe.rgb || probe.width || probe.video_end != 0.0) && !probe.video) std::abort();
  if (probe.video && !names_stream(text, "video")) std::abort();
  if (probe.audio && !names_stream(text, "audio")) std::abort();
  if (!(probe.duration >= 0.0) || !std::isfinite(probe.start)) std::abort();

  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // The show filter's time and colour lines count only under their run's
    // own tag.
    if (zinvo::ffpipe::showinfo_time(line, "t1") && !line.starts_with("[showinfo@t1 @ ")) std::abort();
    if (zinvo::ffpipe::showinfo_color(line, "t1", probe.color) && !line.starts_with("[showinfo@t1 @ "))
      std::abort();
    if (const auto p = zinvo::ffpipe::showinfo_picture(line, "t1");
        p && (!line.starts_with("[showinfo@t1 @ ") || p->width == 0 || p->height == 0 || p->pix_fmt.empty() ||
              (p->sar_num == 0) != (p->sar_den == 0)))
      std::abort();
    if (zinvo::ffpipe::ashowinfo_layout(line, "t1") && !line.starts_with("[ashowinfo@t1 @ ")) std::abort();
  }

  // The name is the text's first line (at most 64 bytes), removed from the
  // rest given whole and given in two pieces cut where the first byte says.
  if (size > 1) {
    const std::string_view name = bytes.substr(0, std::min(bytes.find('\n'), std::size_t{64}));
    const std::string_view body = bytes.substr(name.size());
    std::string whole, cut;
    zinvo::ffpipe::NameRemover a{std::string(name)}, b{std::string(name)};
    a.feed(body, whole);
    a.finish(whole);
    const std::size_t at = static_cast<unsigned char>(bytes[0]) % (body.size() + 1);
    b.feed(body.substr(0, at), cut);
    b.feed(body.substr(at), cut);
    b.finish(cut);
    if (whole != cut || whole.size() > body.size()) std::abort();
    if ((name.empty() || body.find(name) == std::string_view::npos) && whole != body) std::abort();
  }

  if (auto h = zinvo::ffpipe::parse_y4m_header(text)) {
    if (h->width == 0 || h->height == 0 || h->width > zinvo::ffpipe::kMaxY4mSide ||
        h->height > zinvo::ffpipe::kMaxY4mSide ||
        std::uint64_t{h->width} * h->height > zinvo::ffpipe::kMaxY4mSamples)
      std::abort();
    if (h->depth != 8 && h->depth != 10) std::abort();
  }
  for (std::string_view rest = text; !rest.empty();) {
    const auto nl = rest.find('\n');
    if (auto b = zinvo::ffpipe::ashowinfo_block(rest.substr(0, nl), "t1"); b && b->rate == 0) std::abort();
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  return 0;
}
