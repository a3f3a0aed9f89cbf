// Peak memory and time of opening a project with 1, 1,000 and 20,000 media
// entries in the editor, all naming one 2 s 160x96 clip with sound and its
// cache container (made at start by the ffmpeg program and the import's
// transcode, in a fresh home). Each open runs in a child process that starts
// the GPU and an editor, draws three frames, resets its peak resident size
// to the present one (/proc/self/clear_refs), opens the project with
// Editor::open_project_file and draws frames until the thumbnails it asked
// for have arrived (at least ten). Counters:
//   added_MiB      peak resident size the open and the frames added
//   over_one_MiB   added_MiB minus that of a project with one entry (same run)
//   per_media_KiB  over_one_MiB per entry beyond the first
//   open_s         time of open_project_file
//   frame_ms       mean time of the last ten frames
//   readers        distinct container readers in the editor's media map
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/process.hpp"
#include "offscreen_editor.hpp"
#include "zinvo/testing/proc_status.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zinvo_bench_project_open_memory";
  return dir;
}

// A fresh home for the preferences, the autosaves and the media cache.
void fresh_home() {
  static const bool done = [] {
    bench::use_fresh_home(bench_dir(), true);
    return true;
  }();
  (void)done;
}

// Runs `body` in a child process and returns its exit status (-1 when it
// could not start or was ended by a signal). The parent starts no thread, so
// that every child begins with a whole process.
template <class Body>
int in_child(Body&& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The clip and its cache container, made once; the clip's path.
const fs::path& clip() {
  static const fs::path path = [] {
    fresh_home();
    const fs::path source = bench_dir() / "clip.mp4";
    const int made = in_child([&] {
      const std::vector<std::string> argv = {
          "/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x96:r=30:d=2",
          "-f", "lavfi", "-i", "sine=f=440:d=2:sample_rate=48000", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source.string()};
      const auto fail = [](const std::string& what) {
        std::fprintf(stderr, "making the clip: %s\n", what.c_str());
        return 1;
      };
      auto child = process::spawn(argv);
      if (!child) return fail(child.error().message());
      auto status = child->wait();
      if (!status || *status != 0) return fail("ffmpeg failed");
      auto media = probe_media(source);
      if (!media) return fail(media.error().message());
      auto done = transcode_media(*media, source, cache_path(source), Quality::high(),
                                  [](const TranscodeProgress&) { return true; });
      return done ? 0 : fail(done.error().message());
    });
    if (made != 0) return fs::path();
    return source;
  }();
  return path;
}

// A project of `count` media entries naming the clip and its cache.
fs::path write_project(std::size_t count) {
  const fs::path source = clip();
  const std::string cache = cache_path(source).string();
  std::string text = R"({"name":"p","settings":[1920,1080,30,1],"media":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i + 1) + R"(,"name":"clip )" + std::to_string(i + 1) +
            R"(","source":")" + source.string() + R"(","cache":")" + cache +
            R"(","video":{"width":160,"height":96,"fps_num":30,"fps_den":1,"frames":60,)"
            R"("depth":8},"audio":{"frames":96256},"duration":2.0,"is_image":false})";
  }
  const std::string n = std::to_string(count);
  text += R"(],"tracks":[{"id":)" + std::to_string(count + 1) +
          R"(,"kind":"Video","name":"V1","clips":[],"mute":false,"lock":false,"hide":false},)"
          R"({"id":)" + std::to_string(count + 2) +
          R"(,"kind":"Audio","name":"A1","clips":[],"mute":false,"lock":false,"hide":false}],)"
          R"("next_id":)" + std::to_string(count + 3) + "}";
  const fs::path path = bench_dir() / ("p" + n + ".zinvo");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

using zinvo::testing::status_kb;

struct OpenResult {
  long added_kb = -1;
  double open_s = 0, frame_ms = 0;
  std::size_t media = 0, readers = 0;
};

using Window = bench::OffscreenEditor;

// Opens the project at `path` in a child process and reports what it cost.
OpenResult open_in_child(const fs::path& path) {
  // No settings of an earlier child: its recent list would reopen a project.
  std::error_code ec;
  fs::remove(bench_dir() / "settings.json", ec);
  fs::remove_all(bench_dir() / "autosave", ec);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const int status = in_child([&] {
    close(fds[0]);
    OpenResult r;
    {
      Window w;
      for (int i = 0; i < 3; ++i) w.frame();
      Editor& e = *w.editor;
      malloc_trim(0);
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again here
      const long base = status_kb("VmRSS:");
      using Clock = std::chrono::steady_clock;
      const auto t0 = Clock::now();
      e.open_project_file(path);
      r.open_s = std::chrono::duration<double>(Clock::now() - t0).count();
      Clock::time_point last_ten = Clock::now();
      for (int i = 0; i < 600 && (i < 10 || !e.thumbs.pending.empty()); ++i) {
        if (!e.thumbs.pending.empty()) usleep(5000);
        w.frame();
      }
      last_ten = Clock::now();
      for (int i = 0; i < 10; ++i) w.frame();
      r.frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - last_ten).count() / 10;
      r.added_kb = status_kb("VmHWM:") - base;
      r.media = e.project.media.size();
      std::set<const void*> readers;
      for (const auto& [id, reader] : e.media_map) readers.insert(reader.get());
      r.readers = readers.size();
    }
    const bool sent = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    return sent ? 0 : 1;
  });
  close(fds[1]);
  OpenResult r;
  if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r) || status != 0) r = {};
  close(fds[0]);
  return r;
}

void BM_OpenProject(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  if (clip().empty()) {
    state.SkipWithError("the clip or its cache could not be made");
    return;
  }
  const fs::path path = write_project(count);
  const fs::path one = write_project(1);
  OpenResult r, base;
  for (auto _ : state) {
    r = open_in_child(path);
    if (count > 1) base = open_in_child(one);
    if (r.added_kb < 0 || r.media != count || (count > 1 && base.added_kb < 0))
      state.SkipWithError("the child process gave no figure");
  }
  state.counters["media"] = static_cast<double>(r.media);
  state.counters["readers"] = static_cast<double>(r.readers);
  state.counters["added_MiB"] = static_cast<double>(r.added_kb) / 1024.0;
  state.counters["open_s"] = r.open_s;
  state.counters["frame_ms"] = r.frame_ms;
  if (count > 1) {
    const double over = static_cast<double>(r.added_kb - base.added_kb);
    state.counters["over_one_MiB"] = over / 1024.0;
    state.counters["per_media_KiB"] = over / static_cast<double>(count - 1);
  }
}
BENCHMARK(BM_OpenProject)
    ->Arg(1)
    ->Arg(1'000)
    ->Arg(20'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zinvo
