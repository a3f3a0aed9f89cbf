// The table against ffmpeg's own reading (see against_ffmpeg.hpp): the
// measures, the one parameterised test, and the rows of plain files that
// every other row's kind is a variation of.
#include "against_ffmpeg.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>

#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo::testing::against_ffmpeg {

namespace fs = std::filesystem;

// The test looks for this path to decide whether to skip, and ffmpeg() below runs the same one, so
// a copy found only through PATH counts as no ffmpeg.
const char* const kFfmpeg = "/usr/bin/ffmpeg";

// Channel 0 has 300 Hz, channel 1 500 Hz, channel 5 1300 Hz. All are multiples of 100 Hz, so each
// makes a whole number of cycles in the half second that tone_db measures, and the tones of other
// channels sum to nothing there. A new spacing must keep that.
double tone_hz(std::size_t channel) { return 300.0 + 200.0 * static_cast<double>(channel); }

// One sine a channel, with `|` between the channels' expressions. Each has amplitude 0.1 (-20
// dBFS), so six of them folded together with weights of at most 1 stay under full scale. The
// frequency is written as an integer, which loses nothing for the values tone_hz gives.
std::vector<std::string> tones_input(std::size_t channels, const std::string& layout, double seconds, int rate) {
  std::string exprs;
  for (std::size_t k = 0; k < channels; ++k)
    exprs += (k ? "|" : "") + std::string("0.1*sin(2*PI*") + std::to_string(static_cast<int>(tone_hz(k))) + "*t)";
  std::string src = "aevalsrc=" + exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
  if (!layout.empty()) src += ":c=" + layout;
  return {"-f", "lavfi", "-i", src};
}

// Picture 15 of every 25 is bright (luma 235 against 32), which at 25 pictures a second is 0.6 s
// into each second; the 1 kHz beep sounds from 0.6 to 0.64 s, the length of that one picture.
// Flash and beep thus start together, which the sync check relies on. The commas inside the
// expressions are escaped so that ffmpeg's filter parser does not split the chain at them.
std::vector<std::string> flashes_and_beeps(double seconds, int tone_rate) {
  const std::string d = std::to_string(seconds);
  return {"-f", "lavfi", "-i",
          "color=c=0x202020:s=64x48:r=25:d=" + d + ",format=yuv420p,geq=lum='if(eq(mod(N\\,25)\\,15)\\,235\\,32)':cb=128:cr=128",
          "-f", "lavfi", "-i",
          "aevalsrc='if(between(mod(t\\,1)\\,0.6\\,0.64)\\,0.5*sin(2*PI*1000*t)\\,0)':s=" + std::to_string(tone_rate) +
              ":d=" + d};
}

// The first kind that applies wins: a patch, then a cut, then joined parts, then the plain file. A
// patched or cut row is made from `make`, and its `parts` are not read. Prefixes go before the
// name so that its extension stays at the end.
fs::path row_file(const Row& row) {
  if (row.patch) {
    std::string bytes = read_file(made_by_ffmpeg("against-ffmpeg", "unpatched-" + row.name, row.make));
    row.patch(bytes);
    // The cut comes after the patch, so the patch sees the whole file and the share is of the
    // patched size.
    if (row.keep_share > 0.0)
      bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * row.keep_share));
    const fs::path file = make_temp_dir("against-ffmpeg-patched") / row.name;
    write_file(file, bytes);
    return file;
  }
  if (row.keep_share > 0.0) {
    const std::string bytes = read_file(made_by_ffmpeg("against-ffmpeg", "whole-" + row.name, row.make));
    const fs::path file = make_temp_dir("against-ffmpeg-cut") / row.name;
    write_file(file, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * row.keep_share)));
    return file;
  }
  if (row.parts.empty()) return made_by_ffmpeg("against-ffmpeg", row.name, row.make);
  std::string bytes;
  // The pieces are joined byte for byte, as `cat` does, with no remuxing: time stamps and headers
  // of the later pieces stay as they were coded. The index in front keeps the pieces of one row
  // apart.
  for (std::size_t i = 0; i < row.parts.size(); ++i)
    bytes += read_file(made_by_ffmpeg("against-ffmpeg", std::to_string(i) + "-" + row.name, row.parts[i]));
  const fs::path file = make_temp_dir("against-ffmpeg-joined") / row.name;
  write_file(file, bytes);
  return file;
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, so "5.1.flac"
// becomes "5_1_flac". Names within one suite must still differ after this, since duplicates are
// refused. The cast is needed because isalnum is undefined for negative char values.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string n;
  for (const char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

namespace {

// A failed run is recorded with ffmpeg's own messages but does not stop the test, so callers still
// get whatever output there was and must cope with a short or empty one.
ProcessResult ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {kFfmpeg, "-v", "error", "-nostdin"});
  ProcessResult r = run_process(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// ---------------------------------------------------------------- pictures

struct Rgb {
  // Both stay 0, and `px` empty, when a picture could not be had; psnr then returns 0 and
  // flat_levels -1.
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> px;  // R, G, B a pixel
};

// (Kr, Kb) of a matrix code point, as the renderer takes them: BT.601 for
// 5 and 6, SMPTE 240M for 7, BT.2020 for 9 and 10, BT.709 otherwise.
std::pair<double, double> luma_weights(std::uint8_t matrix) {
  switch (matrix) {
    case 5: case 6: return {0.299, 0.114};
    case 7: return {0.212, 0.087};
    case 9: case 10: return {0.2627, 0.0593};
    default: return {0.2126, 0.0722};
  }
}

// The cache's picture `index` in RGB by its own colour description (chroma
// taken from the nearest sample).
Rgb cache_picture(const ContainerReader& reader, std::size_t index = 0) {
  Rgb out;
  const ContainerVideo& v = *reader.meta().video;
  PlanarFrame16 pic;
  EXPECT_LT(index, v.frames);
  const auto coded = reader.frame(index);
  EXPECT_TRUE(coded);
  // An empty picture is returned here, since the expectations above record a failure without
  // leaving the function.
  if (!coded || !pic.decode(*coded, 0)) return out;
  out.width = pic.width, out.height = pic.height;
  const auto [kr, kb] = luma_weights(v.color.matrix);
  // Samples are brought to the 8-bit scale first, so that one set of offsets serves every depth:
  // `unit` is 1 for 8 bits and 1023/255, about 4.01, for 10.
  const double top = static_cast<double>((1 << v.depth) - 1), unit = top / 255.0;
  const auto [cw, ch] = pic.plane_sizes[1];
  for (std::size_t y = 0; y < pic.height; ++y)
    for (std::size_t x = 0; x < pic.width; ++x) {
      // The chroma position is scaled by the plane sizes instead of halved, so it holds for any
      // subsampling. With 144 luma rows and 72 chroma rows, row 143 reads chroma row 71.
      // Multiplying before dividing matters in integer arithmetic.
      const std::size_t c = (y * ch / pic.height) * cw + x * cw / pic.width;
      double Y = pic.planes[0][y * pic.width + x] / unit, U = pic.planes[1][c] / unit, V = pic.planes[2][c] / unit;
      // Limited range puts luma 16 at 0 and 235 at 1, and chroma 16 to 240 at -0.5 to 0.5; full
      // range uses all 255 steps for both.
      if (v.color.full_range) Y /= 255.0, U = (U - 128.0) / 255.0, V = (V - 128.0) / 255.0;
      else Y = (Y - 16.0) / 219.0, U = (U - 128.0) / 224.0, V = (V - 128.0) / 224.0;
      // Red and blue follow from the colour differences; green is then solved from Y = Kr R + Kg G
      // + Kb B, with Kg = 1 - Kr - Kb.
      const double r = Y + 2.0 * (1.0 - kr) * V, b = Y + 2.0 * (1.0 - kb) * U;
      const double g = (Y - kr * r - kb * b) / (1.0 - kr - kb);
      for (const double s : {r, g, b})
        out.px.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(s * 255.0), 0L, 255L)));
    }
  return out;
}

// ffmpeg's first picture of the file after `chain`, in RGB.
Rgb ffmpeg_picture(const fs::path& file, const std::string& chain, std::size_t width, std::size_t height) {
  // The capital V selects video streams that are not attached pictures, so cover art is never
  // taken for the film.
  std::vector<std::string> args = {"-i", file.string(), "-map", "0:V:0", "-frames:v", "1"};
  if (!chain.empty()) args.insert(args.end(), {"-vf", chain});
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const ProcessResult r = ffmpeg(args);
  Rgb out;
  // The expected size is the cache's, so a cache of other dimensions than ffmpeg's picture fails
  // here, before any colours are compared.
  if (r.out.size() != width * height * 3) {
    ADD_FAILURE() << "ffmpeg's picture has " << r.out.size() << " bytes, not " << width << "x" << height << "x3";
    return out;
  }
  out.width = width, out.height = height;
  out.px.assign(r.out.begin(), r.out.end());
  return out;
}

// The lowest PSNR of the three colours, in dB.
double psnr(const Rgb& a, const Rgb& b) {
  // 0 dB is below any useful threshold, so missing or mismatched pictures fail the caller's check.
  if (a.px.size() != b.px.size() || a.px.empty()) return 0.0;
  // 99 dB stands for identical pictures, whose PSNR would be infinite.
  double worst = 99.0;
  for (int k = 0; k < 3; ++k) {
    double sum = 0;
    for (std::size_t i = k; i < a.px.size(); i += 3) {
      const double d = static_cast<double>(a.px[i]) - b.px[i];
      sum += d * d;
    }
    // The mean is over one colour's samples, a third of the bytes. A mean square error of 65.025,
    // about 8 levels, gives 30 dB.
    const double mse = sum / static_cast<double>(a.px.size() / 3);
    worst = std::min(worst, mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse));
  }
  return worst;
}

// The largest difference in any of R, G and B between the two pictures
// over the pixels where `theirs` is flat (its 5x5 neighbourhood within 2
// levels in each colour); -1 for pictures of different sizes.
int flat_levels(const Rgb& ours, const Rgb& theirs) {
  if (ours.px.size() != theirs.px.size() || ours.width != theirs.width || theirs.width < 5 || theirs.height < 5)
    return -1;
  const std::size_t w = theirs.width, h = theirs.height;
  int worst = 0;
  // The two outermost rows and columns are left out because their neighbourhood would reach
  // outside the picture. Adding to y and x, not subtracting from the unsigned sizes, avoids
  // wrapping.
  for (std::size_t y = 2; y + 2 < h; ++y)
    for (std::size_t x = 2; x + 2 < w; ++x) {
      // Flatness is judged on ffmpeg's picture alone, so an error in ours cannot exclude its own
      // pixel from the comparison.
      bool flat = true;
      for (int k = 0; k < 3 && flat; ++k) {
        int lo = 255, hi = 0;
        for (std::size_t dy = y - 2; dy <= y + 2; ++dy)
          for (std::size_t dx = x - 2; dx <= x + 2; ++dx) {
            const int v = theirs.px[(dy * w + dx) * 3 + k];
            lo = std::min(lo, v), hi = std::max(hi, v);
          }
        flat = hi - lo <= 2;
      }
      if (!flat) continue;
      for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(int(ours.px[(y * w + x) * 3 + k]) - int(theirs.px[(y * w + x) * 3 + k])));
    }
  return worst;
}

// ---------------------------------------------------------------- sound

std::vector<float> cache_sound(const ContainerReader& reader) {
  const auto& a = reader.meta().audio;
  // A cache without sound gives an empty vector.
  std::vector<float> stereo(a ? a->frames * a->channels : 0);
  if (!stereo.empty()) reader.read_audio(0, stereo);
  return stereo;
}

// ffmpeg's fold of the audio stream it picks (the only one, or the one with
// the most channels: never a track that carries no sound) to 48 kHz
// stereo, as `-ac 2` does it, with the weights scaled to stay within full
// scale (as its fold to integer samples is, and ours is); or through
// `reference` first.
std::vector<float> ffmpeg_stereo(const fs::path& file, const std::string& reference = "") {
  const std::string fold = "aresample=osr=48000:rematrix_maxval=1,aformat=sample_fmts=flt:channel_layouts=stereo";
  // `reference` runs before the fold, so whatever it yields still ends as 48 kHz stereo floats,
  // the form tone_db reads.
  const ProcessResult r = ffmpeg({"-i", file.string(), "-vn", "-sn", "-dn", "-af",
                                  reference.empty() ? fold : reference + "," + fold, "-f", "f32le", "-"});
  std::vector<float> out(r.out.size() / sizeof(float));
  // The output arrives as bytes, so it is copied into floats; a trailing partial sample is dropped
  // by the division above.
  std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
  return out;
}

// The level in dBFS of the tone at `hz` on one side of 48 kHz stereo, over
// half a second from `at` seconds (a whole number of its cycles).
double tone_db(const std::vector<float>& stereo, int side, double hz, double at) {
  // Correlates the samples with a complex wave at `hz`: its phase does not matter, and twice the
  // mean magnitude is the amplitude. A sine of 0.1 reads -20 dBFS.
  const auto from = static_cast<std::size_t>(std::lround(at * 48000.0));
  const std::size_t n = 24000;
  // Sound too short for the window reads as the same -200 dB that the floor of 1e-10 below gives
  // for silence.
  if (stereo.size() < 2 * (from + n)) return -200.0;
  std::complex<double> sum;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<double>(stereo[2 * (from + i) + side]) *
           std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(from + i) / 48000.0);
  const double amplitude = 2.0 * std::abs(sum) / static_cast<double>(n);
  return 20.0 * std::log10(std::max(amplitude, 1e-10));
}

// The longest run of digital silence (both sides 0) in 48 kHz stereo
// between its first and last sound, in milliseconds.
double longest_hole_ms(const std::vector<float>& stereo) {
  std::size_t longest = 0, run = 0;
  bool sounded = false;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    if (stereo[i] != 0.0f || stereo[i + 1] != 0.0f) {
      // A run counts only once sound follows it, and only if sound came before, so silence at the
      // start and end is left out. 4800 silent frames between two sounds make 100 ms.
      if (sounded) longest = std::max(longest, run);
      sounded = true;
      run = 0;
    } else {
      ++run;
    }
  }
  return static_cast<double>(longest) * 1000.0 / 48000.0;
}

// ---------------------------------------------------------------- counts

std::uint64_t ffmpeg_frames(const fs::path& file, std::uint32_t num, std::uint32_t den) {
  // The fps filter resamples to the cache's own rate, and framecrc then writes one line a picture,
  // with header lines starting with `#`.
  const ProcessResult r = ffmpeg({"-i", file.string(), "-map", "0:V:0", "-vf",
                                  "fps=" + std::to_string(num) + "/" + std::to_string(den), "-f", "framecrc", "-"});
  std::uint64_t n = 0;
  for (std::size_t at = 0; at < r.out.size();) {
    // A last line without a newline is closed by the end of the output.
    const std::size_t nl = std::min(r.out.find('\n', at), r.out.size());
    if (nl > at && r.out[at] != '#') ++n;
    at = nl + 1;
  }
  return n;
}

// Seconds at which the cache's pictures flash (a frame much brighter than
// the one before it).
std::vector<double> flashes(const ContainerReader& reader) {
  const ContainerVideo& v = *reader.meta().video;
  std::vector<double> at;
  // Starting at the brightest level keeps a bright first picture from counting as a flash.
  double before = 255.0;
  PlanarFrame16 pic;
  for (std::uint64_t i = 0; i < v.frames; ++i) {
    const auto coded = reader.frame(i);
    if (!coded || !pic.decode(*coded, 2)) break;
    double sum = 0;
    for (const std::uint16_t s : pic.planes[0]) sum += s;
    // The mean is scaled to 8 bits so that the step of 100 holds at any depth; the flashes here
    // rise from 32 to 235.
    const double mean = sum / static_cast<double>(pic.planes[0].size()) / static_cast<double>(1 << (v.depth - 8));
    // Picture 15 at 25/1 gives 0.6 s.
    if (mean > before + 100.0) at.push_back(static_cast<double>(i) * v.fps_den / v.fps_num);
    before = mean;
  }
  return at;
}

}  // namespace

// For each back end the row names, the file is opened, transcoded losslessly and read back from
// the cache, so differences come from the reading and not from compression. The row's optional
// fields then choose which measures are compared with ffmpeg. A failed ASSERT ends the whole test,
// leaving later back ends unread; a failed EXPECT lets the rest run.
TEST_P(AgainstFfmpeg, BothBackEndsReadTheFileAsFfmpegDoes) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const Row& row = GetParam();
  const fs::path file = row_file(row);
  ASSERT_TRUE(fs::exists(file));
  const fs::path dir = make_temp_dir("against-ffmpeg-caches");
  for (const Backends backend : {kInProcess, kPipe, kDefault}) {
    if (!(row.backends & backend)) continue;
    SCOPED_TRACE(backend == kInProcess ? "in-process reader" : backend == kPipe ? "ffmpeg pipe" : "default path");
    std::string stand_in = row.pipe_ffmpeg;
    if (!row.pipe_ffmpeg_script.empty() || !row.pipe_ffprobe_script.empty()) {
      // Both launchers are put side by side under the programs' usual names. A row that replaces
      // only ffprobe still needs an ffmpeg beside it, so a launcher that just passes its arguments
      // on is written.
      stand_in = (dir / "ffmpeg").string();
      write_file(stand_in, row.pipe_ffmpeg_script.empty() ? "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n"
                                                          : row.pipe_ffmpeg_script);
      fs::permissions(stand_in, fs::perms::owner_all);
      if (!row.pipe_ffprobe_script.empty()) {
        write_file(dir / "ffprobe", row.pipe_ffprobe_script);
        fs::permissions(dir / "ffprobe", fs::perms::owner_all);
      }
    }
    // Declared outside the `if` so that the setting lasts through both opening and transcoding,
    // and ends with this pass of the loop.
    std::optional<ScopedEnv> program;
    if (backend != kInProcess && !stand_in.empty()) program.emplace("ZINVO_FFMPEG", stand_in.c_str());
    // Starts as an error, because a default-made result would hold a null source and look opened.
    MediaResult<std::unique_ptr<MediaSource>> source = std::unexpected(MediaError::msg("not opened"));
    if (backend == kInProcess) {
      if (auto s = MfSource::open(file)) source = std::move(*s);
      else source = std::unexpected(s.error());
    } else if (backend == kPipe) {
      if (auto s = FfmpegSource::open(file)) source = std::move(*s);
      else source = std::unexpected(s.error());
    } else {
      source = probe_media(file);
    }
    const fs::path out = dir / (backend == kInProcess ? "in-process.znv" : backend == kPipe ? "pipe.znv" : "default.znv");
    MediaResult<TranscodeResult> done = std::unexpected(MediaError::msg("not read"));
    const ProgressFn on = [](const TranscodeProgress&) { return true; };
    if (source && backend == kDefault) done = transcode_media(*source, file, out, Quality::lossless(), on);
    else if (source) done = transcode_to_cache(**source, file, out, Quality::lossless(), on);
    if (!row.error.empty()) {
      // The failure may come from opening or from transcoding. If both succeed the message is
      // empty, which cannot contain the expected text, so the row fails. The checks below need a
      // cache and are skipped.
      const std::string message = source ? (done ? std::string() : done.error().message()) : source.error().message();
      EXPECT_NE(message.find(row.error), std::string::npos) << "said: " << message;
      continue;
    }
    ASSERT_TRUE(source) << source.error();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->ended_early, row.ends_early);
    if (!row.note.empty()) {
      const std::string note = transcode_note(*done, (*source)->probe().duration);
      EXPECT_NE(note.find(row.note), std::string::npos) << "said: " << note;
    }
    auto reader = ContainerReader::open(out);
    ASSERT_TRUE(reader) << reader.error();
    const ContainerMeta& meta = (*reader)->meta();

    if (row.depth) {
      ASSERT_TRUE(meta.video);
      EXPECT_EQ(meta.video->depth, *row.depth);
    }
    if (row.picture_db) {
      ASSERT_TRUE(meta.video);
      // `picture_frame` applies to the cache only; ffmpeg's side is the first picture of the
      // reference. A row with a later frame, such as 30 in a joined file, therefore needs a still
      // image like the colour bars.
      const Rgb ours = cache_picture(**reader, row.picture_frame);
      const fs::path reference =
          row.picture_reference.empty()
              ? file
              : made_by_ffmpeg("against-ffmpeg", "reference-" + row.name, row.picture_reference);
      const Rgb theirs = ffmpeg_picture(reference, row.picture_chain, ours.width, ours.height);
      EXPECT_GE(psnr(ours, theirs), *row.picture_db)
          << "cache colours " << int(meta.video->color.matrix) << "/" << int(meta.video->color.primaries) << "/"
          << int(meta.video->color.transfer) << (meta.video->color.full_range ? " full" : " limited");
      if (row.picture_levels) {
        const int levels = flat_levels(ours, theirs);
        // Without this, the -1 for pictures that cannot be compared would pass the upper limit.
        EXPECT_GE(levels, 0);
        EXPECT_LE(levels, *row.picture_levels);
      }
    }
    if (row.channel_db) {
      const std::vector<float> ours = cache_sound(**reader), theirs = ffmpeg_stereo(file, row.channel_reference);
      ASSERT_TRUE(meta.audio);
      ASSERT_EQ(meta.audio->channels, 2);
      for (const double at : row.channel_times)
        for (std::size_t k = 0; k < row.channels; ++k)
          for (const int side : {0, 1}) {
            // Each channel has its own tone, so its level on each side shows where the fold put
            // that channel and with what weight.
            const double want = tone_db(theirs, side, tone_hz(k), at), got = tone_db(ours, side, tone_hz(k), at);
            SCOPED_TRACE("channel " + std::to_string(k) + (side ? " right" : " left") + " from " +
                         std::to_string(at) + " s");
            // Below -50 dB ffmpeg has in effect left the channel out of this side. Comparing such
            // levels in dB would mean nothing, so ours only has to be quiet as well.
            if (want < -50.0) EXPECT_LT(got, -40.0) << "ffmpeg: " << want << " dB";
            else EXPECT_NEAR(got, want, *row.channel_db);
          }
    }
    if (row.counts) {
      if (meta.video) {
        const std::uint64_t want = ffmpeg_frames(file, meta.video->fps_num, meta.video->fps_den);
        // The tolerance is added on either side in turn, never subtracted, as the counts are
        // unsigned.
        EXPECT_LE(meta.video->frames, want + row.frames_tolerance) << "ffmpeg: " << want;
        EXPECT_GE(meta.video->frames + row.frames_tolerance, want) << "ffmpeg: " << want;
      }
      if (row.fps) {
        ASSERT_TRUE(meta.video);
        EXPECT_NEAR(static_cast<double>(meta.video->fps_num) / std::max<std::uint32_t>(meta.video->fps_den, 1),
                    *row.fps, 1e-6);
      }
      // A row states `seconds` where ffmpeg's decoded length is not the right measure, as for a
      // time stamp gap that its decode leaves out. Otherwise the floats are divided by two sides
      // and 48000.
      const double want = row.seconds ? *row.seconds : static_cast<double>(ffmpeg_stereo(file).size()) / 2.0 / 48000.0;
      const double got = meta.audio ? static_cast<double>(meta.audio->frames) / 48000.0 : 0.0;
      EXPECT_NEAR(got, want, row.seconds_tolerance);
    }
    if (row.hole_ms) EXPECT_LE(longest_hole_ms(cache_sound(**reader)), *row.hole_ms);
    if (row.sync_ms) {
      ASSERT_TRUE(meta.video && meta.audio);
      const std::vector<double> seen = flashes(**reader), heard = onsets(cache_sound(**reader));
      ASSERT_FALSE(seen.empty());
      // Flashes and beeps are paired by index, so the counts must agree before any times are
      // compared.
      ASSERT_EQ(seen.size(), heard.size());
      for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR((heard[i] - seen[i]) * 1000.0, 0.0, *row.sync_ms) << "flash " << i << " at " << seen[i] << " s";
    }
  }
}

// Plain files: what each kind of check holds for files that were read well
// before (each of the other tables varies one of these).
const Row kPlainRows[] = {
    {.name = "bt709.mp4",
     .make = {"-f", "lavfi", "-i", "smptehdbars=size=256x144:rate=25", "-t", "0.2", "-c:v", "libx264", "-preset",
              "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
              "-color_trc", "bt709"},
     .picture_db = 30.0,
     .depth = 8},
    {.name = "bt601.mp4",
     .make = {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25", "-t", "0.2", "-c:v", "libx264", "-preset",
              "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_primaries",
              "smpte170m", "-color_trc", "smpte170m"},
     .picture_db = 30.0},
    {.name = "5.1.flac", .make = [] {
       // The list is built in a lambda called on the spot, since the encoder's arguments have to
       // be appended to the generated input.
       auto a = tones_input(6, "5.1");
       a.insert(a.end(), {"-c:a", "flac"});
       return a;
     }(),
     .channel_db = 0.1, .channels = 6},
    {.name = "pal.mkv",
     .make = [] {
       // 44.1 kHz sound makes this row cover the conversion to 48 kHz too, while flashes and beeps
       // must stay within 10 ms, a quarter of one picture's 40 ms.
       auto a = flashes_and_beeps(4.0, 44100);
       a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"});
       return a;
     }(),
     .counts = true, .sync_ms = 10.0},
    {.name = "join.ts", .parts = {
       [] { auto a = flashes_and_beeps(3.0); a.insert(a.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}); return a; }(),
       [] { auto a = flashes_and_beeps(3.0); a.insert(a.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}); return a; }(),
       [] { auto a = flashes_and_beeps(3.0); a.insert(a.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}); return a; }()},
     .counts = true, .sync_ms = 10.0},
};

// The test body above is written once; each table of rows instantiates it under its own prefix,
// here Plain.
INSTANTIATE_TEST_SUITE_P(Plain, AgainstFfmpeg, ::testing::ValuesIn(kPlainRows), row_name);

}  // namespace zinvo::testing::against_ffmpeg
