// The research commands: `train` (coefficient-width histogram), `analyze`
// (band statistics of one clip) and `wbench` (lifting routine timings). They
// print only after all input has been measured and write no files.
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "commands.hpp"
#include "planes.hpp"
#include "stop.hpp"
#include "zinvo/cli/params.hpp"
#include "zinvo/cli/y4m.hpp"
#include "zinvo/codec/research.hpp"

namespace zinvo::cli {
namespace {

// Calls `measure` on up to `limit` frames of the clip at `path`.
template <typename Measure>
Outcome for_frames(const std::string& path, std::uint64_t limit, Measure measure) {
  auto input = open_y4m(path);
  if (!input) return std::unexpected(input.error());
  if (auto ok = check_frame_format(input->format); !ok)
    return std::unexpected(ok.error().message());
  std::vector<std::uint8_t> bytes;
  // A stop signal ends the command between frames, before it prints.
  for (std::uint64_t n = 0; n < limit && next_y4m_frame(*input, bytes); ++n) {
    if (stop_requested()) return cancelled();
    // The planes are a copy of the frame's bytes, and source_of only points into them. `measure`
    // must therefore be done with its SourcePlanes when it returns; the next pass makes new ones.
    const OwnedPlanes planes = y4m_frame_planes(bytes, input->format);
    if (auto ok = measure(input->format, source_of(planes, input->format)); !ok) return ok;
  }
  // A stop can also end the last read, which makes next_y4m_frame return false as at the end of
  // the file. Without this second look the command would go on to print figures from part of the
  // clip.
  if (stop_requested()) return cancelled();
  report_cut_short(*input);
  return {};
}

Outcome run_train(const CliSettings& s) {
  research::WidthHist hist{};
  for (const std::string& path : s.positional) {
    // At most 2 frames of each file are used: s.frames of 1 gives 1, and 300 gives 2. All files
    // add to the same histogram.
    auto ok = for_frames(path, std::min<std::uint64_t>(s.frames, 2),
                         [&](const FrameFormat& f, const SourcePlanes& p) {
                           // Each frame is gathered five times, once for each q from 0 to 4, into
                           // the same table.
                           for (unsigned q = 0; q < 5; ++q)
                             if (auto g = research::gather_width_hist(f, p, q, hist); !g)
                               return Outcome(std::unexpected(g.error()));
                           return Outcome{};
                         });
    if (!ok) return ok;
  }
  // The table is printed as Rust source. Its 17 by 17 type is fixed text while the rows come from
  // `hist`, so a change to WidthHist's size must be made here too.
  std::printf("pub const WIDTH_HIST: [[u64; 17]; 17] = [\n");
  for (const auto& row : hist) {
    std::printf("    [");
    for (std::size_t w = 0; w < row.size(); ++w)
      std::printf("%s%llu", w ? ", " : "", static_cast<unsigned long long>(row[w]));
    std::printf("],\n");
  }
  std::printf("];\n");
  return {};
}

Outcome run_analyze(const CliSettings& s) {
  if (s.positional.empty()) return std::unexpected(std::string("missing input"));
  std::array<research::BandStats, 4> totals{};
  double frames = 0;
  // Only the first path is measured, and at most 3 of its frames.
  auto ok = for_frames(s.positional[0], std::min<std::uint64_t>(s.frames, 3),
                       [&](const FrameFormat& f, const SourcePlanes& p) {
                         auto stats = research::analyze_frame(f, p, s.quality);
                         if (!stats) return Outcome(std::unexpected(stats.error()));
                         for (unsigned k = 0; k < 4; ++k) totals[k] += (*stats)[k];
                         // The sums grow over the frames and are divided at print time, so this
                         // counts only frames whose analysis succeeded.
                         frames += 1;
                         return Outcome{};
                       });
  if (!ok) return ok;

  // Kilobytes per frame of a bit sum; 0 when no frame was measured.
  const auto kb = [&](double bits) { return frames > 0 ? bits / 8 / 1024 / frames : 0.0; };
  // The order here is the order of the last seven headings below; the rows are printed by index,
  // so the two must change together. With 2 frames, 819200 bits are 50.0 KB per frame.
  const auto kb_columns = [&](const research::BandStats& b) {
    return std::array<double, 7>{kb(b.current), kb(b.widths), kb(b.entropy0), kb(b.signmag4),
                                 kb(b.zz2),     kb(b.zz8),    kb(b.rice)};
  };
  std::printf("%5s %9s %6s %9s %9s %9s %9s %9s %9s %9s\n", "band", "coefs", "nz%", "current",
              "widths", "entropy0", "signmag4", "zz2", "zz8", "rice");
  research::BandStats all;
  for (unsigned k = 0; k < 4; ++k) all += totals[k];
  // With no frames the band rows are left out, while the summary lines and the total are still
  // printed, with zeros from kb.
  if (frames > 0) {
    static const char* const kNames[] = {"LL", "L1", "L2", "L3"};
    for (unsigned k = 0; k < 4; ++k) {
      const research::BandStats& b = totals[k];
      const auto c = kb_columns(b);
      // The nz% column is taken from the sums, so the frame count cancels out; a band without
      // coefficients shows 0.0 rather than dividing by zero.
      std::printf("%5s %9.0f %5.1f%% %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", kNames[k],
                  b.coefs / frames, b.coefs > 0 ? 100 * b.nonzero / b.coefs : 0.0, c[0], c[1], c[2],
                  c[3], c[4], c[5], c[6]);
    }
  }
  std::printf(
      "width schemes KB: run8 %.1f  run4 %.1f  run16 %.1f  row+run8 %.1f  zero-run8 %.1f  "
      "run8+pred0-direct %.1f\n",
      kb(all.run8), kb(all.run4), kb(all.run16), kb(all.row_run8), kb(all.zero_run8),
      kb(all.run8_pred0_direct));
  std::printf(
      "width predictors (unary KB / ctx-entropy KB): above %.1f/%.1f  max(a,l) %.1f/%.1f  avg(a,l) "
      "%.1f/%.1f  "
      "nbhd %.1f/%.1f  wavg %.1f/%.1f\n",
      kb(all.unary_above), kb(all.ctx_above), kb(all.unary_max), kb(all.ctx_max), kb(all.unary_avg),
      kb(all.ctx_avg), kb(all.unary_nbhd), kb(all.ctx_nbhd), kb(all.unary_wavg), kb(all.ctx_wavg));
  const auto t = kb_columns(all);
  std::printf("%5s %9s %6s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f   (KB/frame)\n", "total", "",
              "", t[0], t[1], t[2], t[3], t[4], t[5], t[6]);
  return {};
}

Outcome run_wbench(const CliSettings&) {
  static constexpr std::size_t kSizes[][2] = {{512, 64}, {256, 32}, {64, 8}, {32, 4}};
  for (const auto& [w, h] : kSizes) {
    if (stop_requested()) return cancelled();  // between sizes, none printed after it
    const research::LiftingTimes t = research::bench_wavelet_plane(w, h);
    // Both lines of a size are printed here, after the look at the flag: a
    // stop during the timing prints neither.
    if (stop_requested()) return cancelled();
    const auto& s = t.steps;
    // Step timings go to stderr and pass timings to stdout, so redirecting stdout keeps just the
    // one line per size.
    std::fprintf(stderr,
                 "   unupdate %.3f update %.3f unpredict %.3f predict %.3f | in-place-odd %.3f "
                 "separate %.3f\n",
                 s[0], s[1], s[2], s[3], s[4], s[5]);
    std::fflush(stderr);
    const auto& p = t.passes;
    std::printf("%4zux%-3zu ns/sample  fwd_cols %.3f  inv_cols %.3f  fwd_row %.3f  inv_row %.3f\n",
                w, h, p[0], p[1], p[2], p[3]);
    // Flushed for each size, so that finished results reach a pipe before the next timing starts.
    std::fflush(stdout);
  }
  return {};
}

}  // namespace

CommandFn train_command() { return run_train; }
CommandFn analyze_command() { return run_analyze; }
CommandFn wbench_command() { return run_wbench; }

}  // namespace zinvo::cli
