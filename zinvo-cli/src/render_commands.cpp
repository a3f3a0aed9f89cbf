// render-frame: one timeline frame of a container file, composited on the
// headless GPU and written as PNG; and the project those commands build from
// container files.
#include "render_commands.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands.hpp"
#include "stop.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/sink.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo::cli {

namespace {

namespace fs = std::filesystem;

// The file name as UTF-8, invalid bytes replaced by U+FFFD; empty when the
// path ends in no normal component ("dir/", "..", ".").
std::string display_name(const fs::path& path) {
  const std::string raw = path.filename().string();
  if (raw.empty() || raw == "." || raw == "..") return {};
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto b0 = static_cast<unsigned char>(raw[i]);
    // The lead byte gives the sequence length from its top bits: 110 means 2, 1110 means 3, 11110
    // means 4. A continuation byte (10xxxxxx) or 0xF8 and above gives 0 and is replaced below.
    std::size_t len = b0 < 0x80         ? 1
                      : (b0 >> 5) == 6  ? 2
                      : (b0 >> 4) == 14 ? 3
                      : (b0 >> 3) == 30 ? 4
                                        : 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is passed over, so a good character right after a broken start survives: E2
      // 41 gives U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

Outcome render_frame(const CliSettings& s) {
  if (s.positional.size() < 3) print_usage_and_exit();
  const std::string& input = s.positional[0];
  const std::string& output = s.positional[2];
  // Read before the GPU is set up, so a mistyped number fails at once. A negative frame is a valid
  // number here and goes to the compositor as it is.
  const auto frame = parse_frame_number(s.positional[1]);
  if (!frame) return std::unexpected(std::string("bad frame"));

  auto gpu = init_headless_gpu();
  if (!gpu) return std::unexpected(gpu.error());
  std::printf("GPU: %s\n", gpu->description.c_str());
  std::fflush(stdout);

  auto built = project_from_files(std::span(&input, 1));
  if (!built) return std::unexpected(built.error());
  const std::uint32_t width = built->project.settings.width;
  const std::uint32_t height = built->project.settings.height;
  // Reached by a video one pixel wide or high as well, because project_from_files rounds 1 down to
  // 0.
  if (width == 0 || height == 0) {
    return std::unexpected(std::string("picture is empty (") + std::to_string(width) + "x" +
                           std::to_string(height) + ")");
  }

  auto compositor = Compositor::create(gpu->device, gpu->queue);
  if (!compositor) return std::unexpected(compositor.error().message);
  auto canvas = Canvas::create(gpu->device, width, height);
  if (!canvas) return std::unexpected(canvas.error().message);
  auto encoder = gpu->device.create_command_encoder();

  // The clock starts after the GPU objects exist, so the total covers decoding, upload, drawing
  // and the read-back, but no setup and no PNG encoding.
  const auto t0 = std::chrono::steady_clock::now();
  const RenderStats stats =
      compositor->render(built->project, built->media, *frame, *canvas, encoder);
  // A picture without the layers that failed is not the frame: no PNG.
  if (stats.failed > 0)
    return std::unexpected("frame " + std::to_string(*frame) + ": " + std::to_string(stats.failed) +
                           " layer(s) could not be decoded");
  auto submitted = gpu->queue.submit(encoder.finish());
  if (!submitted) return std::unexpected(submitted.error().message);
  auto picture = read_texture_rgba(gpu->device, gpu->queue, canvas->texture);
  if (!picture) return std::unexpected(picture.error());
  const double total_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("rendered frame %lld: %llu layer(s), decode %.2f ms, upload %.2f ms, total %.2f ms\n",
              static_cast<long long>(*frame), static_cast<unsigned long long>(stats.layers),
              stats.decode_ms, stats.upload_ms, total_ms);
  std::fflush(stdout);

  // The picture is encoded (loading the still-image module) before the
  // output is touched, then written through a staged file: a failure leaves
  // an earlier picture, a link or a device at the output path as it was.
  auto png = encode_png(*picture, width, height);
  if (!png) return std::unexpected(png.error());
  if (auto written = write_whole_file(output, *png, cli_output_options()); !written)
    return std::unexpected(file_error_text(written.error()));
  return {};
}

}  // namespace

std::optional<std::int64_t> parse_frame_number(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // from_chars takes a minus but no plus, so the sign is taken off here and only a minus is put
  // back.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Also refuses a second sign: "+-5" is "-5" after the first is removed, which from_chars alone
  // would accept.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative value fits.
  std::string signed_text;
  if (negative) signed_text.push_back('-');
  signed_text.append(digits);
  std::int64_t value = 0;
  const auto r =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Out of range ends here: 9223372036854775808 is refused, while the same digits with a minus are
  // the lowest 64-bit value and pass.
  if (r.ec != std::errc{} || r.ptr != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::expected<FilesProject, std::string> project_from_files(std::span<const std::string> paths) {
  if (paths.empty()) return std::unexpected(std::string("no input files"));
  Settings settings;
  {
    // The first file is opened once just for the format, since the project needs its settings
    // before any media is added; the loop opens it again like the others.
    auto first = ContainerReader::open(paths.front());
    if (!first) return std::unexpected(first.error().message());
    const auto& video = (*first)->meta().video;
    if (!video) return std::unexpected(std::string("first file has no video"));
    // Clearing the lowest bit rounds down to even: 1921 becomes 1920, and 1080 stays.
    settings.width = video->width & ~1u;
    settings.height = video->height & ~1u;
    settings.fps_num = video->fps_num;
    settings.fps_den = video->fps_den;
  }  // this reader is closed here
  FilesProject out{Project::new_project("cli", settings), {}};
  Project& project = out.project;
  std::int64_t at = 0;
  // Only the first file must have video; later ones are not checked for it here, and their own
  // size and rate do not change the settings.
  for (const std::string& text : paths) {
    const fs::path path(text);
    auto reader = ContainerReader::open(path);
    if (!reader) return std::unexpected(reader.error().message());
    // A path given twice gets two ids, and so two media entries, two readers and two places on the
    // timeline.
    const std::uint32_t id = project.next_id++;
    Media media = media_from_cache(id, path, path, **reader);
    media.name = display_name(path);
    media.is_image = false;
    project.media.push_back(std::move(media));
    out.media[id] = *reader;
    project.add_media_clips(id, at, true, 0, true, 2);
    // The next file starts where the whole project now ends, not where one clip of this file does,
    // so it follows the longer of them: with an end of 100, the next clips begin at frame 100.
    at = project.end_frame();
  }
  return out;
}

CommandFn render_frame_command() { return &render_frame; }

}  // namespace zinvo::cli
