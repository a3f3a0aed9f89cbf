// Tiny sample media for the source tests, made on first use by Debian's
// ffmpeg program in this test process's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zinvo/testing/support.hpp"

namespace zinvo::testing {

// The sample called `name` (see the table in sample()), made once.
inline std::filesystem::path sample(const std::string& name) {
  static const std::filesystem::path dir = make_temp_dir("media-samples");
  static std::map<std::string, std::filesystem::path> made;
  if (auto it = made.find(name); it != made.end()) return it->second;

  const std::string pattern = "testsrc2=size=64x48:rate=25";
  const std::vector<std::string> tone44 = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};
  std::vector<std::string> args;
  const auto add = [&](std::vector<std::string> more) { args.insert(args.end(), more.begin(), more.end()); };
  if (name == "h264_aac.mp4") {  // 1 s of video with a mono 44.1 kHz tone
    add({"-f", "lavfi", "-i", pattern}), add(tone44);
    add({"-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  } else if (name == "hevc10.mkv") {
    add({"-f", "lavfi", "-i", pattern, "-t", "0.4", "-c:v", "libx265", "-x265-params", "log-level=error",
         "-pix_fmt", "yuv420p10le"});
  } else if (name == "vp9.webm") {
    add({"-f", "lavfi", "-i", pattern, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4",
         "-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
  } else if (name == "prores.mov") {  // 4:2:2 10-bit with stereo 44.1 kHz PCM
    add({"-f", "lavfi", "-i", pattern, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "0.4",
         "-c:v", "prores_ks", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-ac", "2"});
  } else if (name == "video_only.mp4") {
    add({"-f", "lavfi", "-i", pattern, "-t", "0.4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  } else if (name == "mono44.wav") {  // 1 s, sine of amplitude 1/8
    add(tone44), add({"-t", "1", "-c:a", "pcm_f32le"});
  } else if (name == "stereo48.wav") {
    add({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "0.5", "-ac", "2", "-c:a", "pcm_f32le"});
  } else if (name == "vfr.mkv") {  // frames 0..5 every 40 ms, then every 80 ms
    add({"-f", "lavfi", "-i", pattern, "-t", "0.4", "-vf", "setpts=N/25/TB+gte(N\\,5)*(N-5)/25/TB", "-fps_mode",
         "passthrough", "-c:v", "libx264", "-preset", "ultrafast"});
  } else if (name == "odd.mkv") {  // 65x49, lossless
    add({"-f", "lavfi", "-i", "testsrc=size=65x49:rate=25", "-t", "0.2", "-c:v", "ffv1", "-pix_fmt", "yuv420p"});
  } else if (name == "gray.mkv") {  // flat mid grey, lossless
    add({"-f", "lavfi", "-i", "color=c=0x808080:size=64x48:rate=25", "-t", "0.2", "-c:v", "ffv1", "-pix_fmt",
         "yuv420p"});
  } else if (name == "full10.mkv") {  // full-range 10-bit, lossless
    add({"-f", "lavfi", "-i", pattern, "-t", "0.2", "-c:v", "ffv1", "-pix_fmt", "yuv420p10le", "-color_range", "pc"});
  } else if (name == "bt601.mp4") {
    add({"-f", "lavfi", "-i", pattern, "-t", "0.2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-colorspace", "smpte170m", "-color_primaries", "bt470bg", "-color_trc", "iec61966-2-1"});
  } else if (name == "still.png") {
    add({"-f", "lavfi", "-i", pattern, "-frames:v", "1"});
  } else if (name == "cover.mp3") {  // audio with an attached cover picture
    add(tone44), add({"-i", sample("still.png").string(), "-t", "0.5", "-map", "0", "-map", "1", "-c:a",
                      "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic"});
  } else if (name == "notmedia.dat") {
    write_file(dir / name, "hello world, this is not media\n");
    return made[name] = dir / name;
  } else if (name == "truncated.mkv") {  // the first half of a 2 s file
    std::string bytes = read_file(sample("long.mkv"));
    write_file(dir / name, bytes.substr(0, bytes.size() / 2));
    return made[name] = dir / name;
  } else if (name == "long.mkv") {
    add({"-f", "lavfi", "-i", pattern}), add(tone44);
    add({"-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "flac"});
  } else {
    ADD_FAILURE() << "no sample named " << name;
    return {};
  }
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto path = dir / name;
  argv.push_back(path.string());
  const ProcessResult r = run_process(argv);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  return made[name] = path;
}

// A file that Debian's ffmpeg makes from `args`, with the output path last:
// `name` in a folder of this test process kept for `folder`, made once
// however often it is asked for. A failing ffmpeg fails the test.
inline std::filesystem::path made_by_ffmpeg(const std::string& folder, const std::string& name,
                                            const std::vector<std::string>& args) {
  static std::map<std::string, std::filesystem::path> dirs, files;
  const std::string key = folder + "/" + name;
  if (auto it = files.find(key); it != files.end()) return it->second;
  auto [dir, fresh] = dirs.try_emplace(folder);
  if (fresh) dir->second = make_temp_dir(folder);
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back((dir->second / name).string());
  const ProcessResult r = run_process(argv);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  return files[key] = dir->second / name;
}

// Seconds at which the left channel of 48 kHz stereo starts to sound after
// at least 0.3 s of quiet (the first sound counts too).
inline std::vector<double> onsets(const std::vector<float>& stereo) {
  std::vector<double> at;
  std::size_t quiet = 48000;
  for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
    if (std::abs(stereo[2 * i]) > 0.05f) {
      if (quiet >= 14400) at.push_back(static_cast<double>(i) / 48000.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return at;
}

// An ffprobe report as the ffmpeg pipe asks for it: each stream's members
// (JSON text without its braces, "codec_type" first) and the format's.
inline std::string probe_report(const std::vector<std::string>& streams,
                                const std::string& format = "") {
  std::string text = "{\n    \"programs\": [\n\n    ],\n    \"streams\": [";
  for (std::size_t i = 0; i < streams.size(); ++i)
    text += (i ? "," : "") + std::string("\n        {\"index\": ") + std::to_string(i) + ", " +
            streams[i] + "}";
  return text + "\n    ],\n    \"format\": {" + format + "}\n}\n";
}

}  // namespace zinvo::testing
