// Peak memory of reading oversized project texts, as a multiple of the text's
// size: a clip whose "trans" holds 500,000 or 2,000,000 kinds (6 and 24 MB), a
// 20 MB project name, and a 200 MB text whose name decodes to 100 MB. Each
// read runs in a child process, whose peak resident size starts at the
// parent's resident size, so the counters hold only what the reading added.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "zinvo/engine/project_file.hpp"
#include "zinvo/testing/proc_status.hpp"

namespace {

// A document around one track whose single clip holds `count` kinds in
// "trans", each written `"Dissolve", ` (12 bytes).
std::string trans_document(std::size_t count) {
  std::string text =
      R"({"name":"p","settings":[1920,1080,30,1],"media":[],"tracks":[{"id":1,"kind":"Video",)"
      R"("name":"V1","clips":[{"id":2,"media":0,"start":0,"len":30,"src_in":0,"props":{},"trans":[)";
  text.reserve(text.size() + count * 12 + 100);
  for (std::size_t i = 0; i < count; ++i) text += i + 1 < count ? "\"Dissolve\", " : "\"Dissolve\"";
  text += R"(]}],"mute":false,"lock":false,"hide":false}],"next_id":3})";
  return text;
}

// A document whose project name is `body` as written between the quotes.
std::string name_document(const std::string& body) {
  return "{\"name\":\"" + body +
         R"(","settings":[1920,1080,30,1],"media":[],"tracks":[],"next_id":1})";
}

using zinvo::testing::status_kb;

struct ChildResult {
  long added_kb = -1;  // peak resident size minus the size at the start
  double seconds = 0;
  bool refused = false;
};

// Reads `text` in a child process and reports what the read added to the
// peak resident size.
ChildResult read_in_child(const std::string& text) {
  malloc_trim(0);  // freed pages handed back, so the child's growth shows
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildResult r;
    const long base = status_kb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    auto project = zinvo::project_from_json(text);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.refused = !project.has_value();
    r.added_kb = status_kb("VmHWM:") - base;
    if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  ChildResult r;
  if (pid < 0 || read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return r;
}

void report(benchmark::State& state, const std::string& text) {
  ChildResult r;
  for (auto _ : state) {
    r = read_in_child(text);
    if (r.added_kb < 0) state.SkipWithError("the child process gave no figure");
  }
  const double file_mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["file_MiB"] = file_mb;
  state.counters["peak_added_MiB"] = static_cast<double>(r.added_kb) / 1024.0;
  state.counters["peak_per_file"] = static_cast<double>(r.added_kb) / 1024.0 / file_mb;
  state.counters["read_s"] = r.seconds;
  state.counters["refused"] = r.refused ? 1 : 0;
}

void BM_ReadTrans(benchmark::State& state) {
  const std::string text = trans_document(static_cast<std::size_t>(state.range(0)));
  report(state, text);
}
BENCHMARK(BM_ReadTrans)->Arg(500'000)->Arg(2'000'000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReadLongName(benchmark::State& state) {
  const std::string text = name_document(std::string(20'000'000, 'a'));
  report(state, text);
}
BENCHMARK(BM_ReadLongName)->Iterations(1)->Unit(benchmark::kSecond);

// 100,000,000 escaped tabs (200 MB written, 100 MB decoded).
void BM_ReadEscapedName(benchmark::State& state) {
  std::string body;
  body.reserve(200'000'000);
  for (int i = 0; i < 100'000'000; ++i) body += "\\t";
  const std::string text = name_document(body);
  body = {};
  report(state, text);
}
BENCHMARK(BM_ReadEscapedName)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
