// Where a stream's probed length ends, as both media back ends judge a read
// that stops short of it (a file cut short): the tolerance of that end, the
// reading of Matroska's DURATION tag, a track's length, and of a WAV file's
// header, and the verdict over the streams that only the file's duration
// bounds.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace zinvo {

// A stream may end this long before its probed end and still count as read
// to its end (rounded stamps, a last block without a duration, a last
// picture held longer than the others, the file's duration where the
// stream states none of its own).
inline constexpr double kEndTolerance = 0.5;  // seconds

// The file's duration `duration` as seconds from its start `start`, in the
// format ffmpeg names `format`: Matroska's segment duration counts from the
// segment's time 0, not from its first stamp, so a file whose stamps start
// late (a live stream recorded part way, stamps shifted) states its end
// there.
inline double duration_from_start(std::string_view format, double duration, double start) {
  return format == "matroska,webm" && start > 0.0 && duration > start ? duration - start : duration;
}

// "HH:MM:SS.fraction", as Matroska's DURATION tag holds a track's length;
// nothing for any other text.
inline std::optional<double> clock_time(std::string_view text) {
  double total = 0.0;
  int parts = 0;
  while (true) {
    const std::string_view part = text.substr(0, text.find(':'));
    double v = 0.0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v) ||
        v < 0.0)
      return std::nullopt;
    total = total * 60.0 + v;
    if (++parts == 3 || part.size() == text.size()) break;
    text.remove_prefix(part.size() + 1);
  }
  if (parts != 3 || text.find(':') != std::string_view::npos) return std::nullopt;
  return total;
}

// Where a track whose DURATION tag says `tag` ends, in seconds from the
// file's start `file_start`: never past the file's own duration
// `file_duration` (from its start; 0 when not known), since a muxer may overstate the tag
// and the segment's duration is written once the file is whole. Nothing for
// a tag that is no length or ends before the file starts.
inline std::optional<double> tagged_end(std::string_view tag, double file_start, double file_duration) {
  const auto d = clock_time(tag);
  if (!d || *d <= file_start) return std::nullopt;
  return file_duration > 0.0 ? std::min(*d - file_start, file_duration) : *d - file_start;
}

// The seconds of sound a WAV file's header states, as ffmpeg's demuxer
// reads them: the samples of its data chunk (its size over the fmt chunk's
// block size) for PCM samples, else the fact chunk's count of samples, over
// the fmt chunk's rate; its chunks within the file's first 64 KiB. Nothing
// for a file that is no RIFF WAVE file (RF64 states its sizes elsewhere),
// for compressed sound without a fact chunk, and for a data size of 0 or
// 0xFFFFFFFF, which a writer that cannot seek back leaves for "up to the
// end" (ffmpeg's demuxer takes them so too).
inline std::optional<double> wav_stated_seconds(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(65536, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  const auto le = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(head[at + static_cast<std::size_t>(k)]);
    return v;
  };
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  std::uint32_t format = 0, rate = 0, block = 0, samples = 0;
  for (std::size_t at = 12; at + 8 <= head.size();) {
    const std::string_view id(head.data() + at, 4);
    const std::uint32_t size = le(at + 4, 4);
    if (id == "fmt " && size >= 16 && at + 24 <= head.size()) {
      format = le(at + 8, 2), rate = le(at + 12, 4), block = le(at + 20, 2);
      // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format's first two bytes.
      if (format == 0xFFFE && size >= 40 && at + 34 <= head.size()) format = le(at + 32, 2);
    }
    if (id == "fact" && size >= 4 && at + 12 <= head.size()) samples = le(at + 8, 4);
    if (id == "data") {
      if (rate == 0 || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
      // PCM, IEEE float, A-law and mu-law: whole samples of `block` bytes.
      if ((format == 1 || format == 3 || format == 6 || format == 7) && block > 0)
        return static_cast<double>(size / block) / rate;
      if (samples > 0) return static_cast<double>(samples) / rate;
      return std::nullopt;
    }
    at += 8 + std::uint64_t{size} + (size & 1);
  }
  return std::nullopt;
}

// The ends of a file's streams as read, for the streams whose only probed
// end is the file's duration (no length of their own stated): such a stream
// may stop well before it, as pictures that stop before the sound, while
// another stream reaches it; the file is cut only when none does.
struct StreamEnds {
  bool short_of_file = false;  // such a stream stopped more than kEndTolerance short
  bool reached_file = false;   // a stream, of any kind, read to the file's end
  // A stream whose read ended at `end` (seconds from the file's start), of
  // a file `file_end` long (0 when not known); `by_file`: the stream has no
  // length of its own, and the file's end is what it is judged by.
  void ended(double end, double file_end, bool by_file) {
    if (file_end <= 0.0) return;
    if (end >= file_end - kEndTolerance) reached_file = true;
    else if (by_file) short_of_file = true;
  }
  bool cut() const { return short_of_file && !reached_file; }
};

}  // namespace zinvo
