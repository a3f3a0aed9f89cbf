// Speech-model download against a loopback HTTPS server (Python's http.server
// with a certificate authority made by the test): success with progress,
// HTTP errors, truncated bodies, hash and format checks, stop while stalled,
// redirects, proxy variables, and the caption job's handling of a stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "zinvo/media/caption.hpp"
#include "zinvo/testing/support.hpp"

// Exercises the model download and the caption job over real TLS. The suite setup makes a
// certificate authority, a server certificate and a small model file, starts the Python server as
// a child process and waits for its port. A test selects a behaviour by the route it hands to
// serve(), which replaces the model server for the whole process, and then calls download(), which
// blocks and collects the progress events. Tests share that setting, the model files and the
// environment, so SetUp() must run again before a download inside a loop that has to start from
// nothing.
extern char** environ;

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using zinvo::testing::run_process;

// Routes: /m/ full file; /slow/ in ten pieces 60 ms apart; /nolen/ without
// Content-Length; /slownolen/ both; /short/ half the announced body; /stall/ 4 KiB then
// silence; /stallhead/ silence before the headers; /plain/ redirect to
// http://; /hop/ redirect to /m/; /loop/ redirects forever; /html/ a page
// that is no model; anything else 404.
constexpr const char* kServer = R"PY(
import http.server, ssl, sys, time, os
root = sys.argv[1]
data = open(os.path.join(root, 'model.bin'), 'rb').read()
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        parts = self.path.split('/')
        route = parts[1] if len(parts) > 2 else ''
        port = self.server.server_address[1]
        if route in ('plain', 'hop', 'loop'):
            target = {'plain': 'http://127.0.0.1:%d/m/x' % port,
                      'hop': '/m/x', 'loop': '/loop/x'}[route]
            self.send_response(302); self.send_header('Location', target)
            self.send_header('Content-Length', '0'); self.end_headers(); return
        if route == 'html':
            body = b'<html>sign in first</html>'
            self.send_response(200); self.send_header('Content-Length', str(len(body)))
            self.end_headers(); self.wfile.write(body); return
        if route == 'stallhead':
            time.sleep(30); return
        if route not in ('m', 'slow', 'nolen', 'slownolen', 'short', 'stall'):
            self.send_error(404); return
        self.send_response(200)
        if route not in ('nolen', 'slownolen'):
            self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        if route in ('slow', 'slownolen'):
            step = (len(data) + 9) // 10
            for i in range(0, len(data), step):
                self.wfile.write(data[i:i+step]); self.wfile.flush(); time.sleep(0.06)
        elif route == 'short':
            self.wfile.write(data[:len(data)//2]); self.wfile.flush()
            self.close_connection = True
        elif route == 'stall':
            self.wfile.write(data[:4096]); self.wfile.flush(); time.sleep(30)
        else:
            self.wfile.write(data)
class S(http.server.ThreadingHTTPServer):
    daemon_threads = True
srv = S(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(root, 'srv.pem'), os.path.join(root, 'srv.key'))
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(os.path.join(root, 'port.tmp'), 'w') as f: f.write(str(srv.server_address[1]))
os.rename(os.path.join(root, 'port.tmp'), os.path.join(root, 'port'))
srv.serve_forever()
)PY";

// A file that passes the model format check: the ggml magic, a plausible
// header, a one-value mel filter bank, no vocabulary, and one tensor "x" of
// random 32-bit floats, about `size` bytes in all (at least 85).
std::string fake_model_bytes(std::size_t size) {
  // The fixed part is 81 bytes: twelve header words (48), two filter bank sizes (8), one filter
  // value (4), the vocabulary count (4), four tensor words (16) and the name (1). A size of 1001
  // gives 230 floats and exactly 1001 bytes; 300000 gives 74979 floats and 299997 bytes, because
  // the division rounds down. A size below 81 would wrap around, the type being unsigned.
  const std::size_t floats = (size - 81) / 4;
  std::string s;
  // Appends the four bytes in the machine's own order, which is little-endian on the usual
  // platforms. The format test patches single bytes by offset and relies on that order and on the
  // sequence of the fields.
  const auto put = [&](std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  for (std::uint32_t v : {0x67676d6cu, 51864u, 1500u, 384u, 6u, 4u, 448u, 384u, 6u, 4u, 80u, 1u})
    put(v);
  put(1);  // mel bands
  put(1);  // FFT bins
  put(0);  // the one filter value
  put(0);  // no vocabulary
  put(1);  // tensor: one dimension,
  put(1);  // a name of one byte,
  put(0);  // 32-bit floats,
  put(static_cast<std::uint32_t>(floats));
  s += 'x';
  // The fixed seed makes the contents the same on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < floats * 4; ++i) s += static_cast<char>(rng());
  return s;
}

// Both spellings of each variable, since either can steer a transfer. SetUp() and TearDown() clear
// them all, so neither the caller's environment nor an earlier case decides where a download goes.
const char* kProxyVars[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                            "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

// Expensive things, the certificates and the server process, are made once for the suite and kept
// in static members; the model files and proxy variables are reset for each test.
class ModelDownload : public ::testing::Test {
 protected:
  // The order matters: the authority's key must exist before it can sign the server's certificate,
  // and the model, certificate and key files must be in place before the server starts, as it
  // loads them at once.
  static void SetUpTestSuite() {
    dir_ = new fs::path(zinvo::testing::make_temp_dir("https"));
    const fs::path& d = *dir_;
    const auto ssl = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "/usr/bin/openssl");
      const auto r = run_process(args);
      ASSERT_EQ(r.status, 0) << r.err;
    };
    // Elliptic-curve keys are quick to generate. The -nodes option leaves them without a
    // passphrase, so that the server can load its key without anyone to type one.
    const std::string ec = "ec", curve = "ec_paramgen_curve:prime256v1";
    ssl({"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout",
         (d / "ca.key").string(), "-out", (d / "ca.pem").string(), "-days", "2", "-subj",
         "/CN=zinvo test ca", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    ssl({"req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", (d / "srv.key").string(),
         "-out", (d / "srv.csr").string(), "-subj", "/CN=127.0.0.1"});
    zinvo::testing::write_file(d / "ext.cnf",
                               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    ssl({"x509", "-req", "-in", (d / "srv.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
         (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "srv.pem").string(), "-days", "2",
         "-extfile", (d / "ext.cnf").string()});
    zinvo::testing::write_file(d / "model.bin", fake_model_bytes(300000));
    zinvo::testing::write_file(d / "server.py", kServer);
    // The digest comes from a separate program, so the hash check under test is compared with an
    // independent result. The tool prints 64 hex digits first and the file name after them.
    const auto sum = run_process({"/usr/bin/sha256sum", (d / "model.bin").string()});
    ASSERT_EQ(sum.status, 0);
    sha_ = new std::string(sum.out.substr(0, 64));

    // These strings own the characters that argv points to and must outlive the spawn call. The
    // casts are needed because posix_spawnp takes pointers to non-const characters.
    const std::string script = (d / "server.py").string(), root = d.string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(root.c_str()), nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "python3", nullptr, nullptr, argv, environ), 0);
    // A loaded machine can take seconds to start Python: wait up to 30 s.
    for (int i = 0; i < 1200 && !fs::exists(d / "port"); ++i)
      std::this_thread::sleep_for(milliseconds(25));
    ASSERT_TRUE(fs::exists(d / "port")) << "the test server did not start";
    // The server writes the number to port.tmp and renames it to port, so once the file exists it
    // holds the whole number and cannot be read half written.
    port_ = std::stoi(zinvo::testing::read_file(d / "port"));
  }

  static void TearDownTestSuite() {
    // The guard matters: pid_ is -1 until a server was started, and kill(-1, ...) would signal
    // every process the user may signal. Waiting afterwards reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The setting outlives the suite, so it is put back before later tests can be pointed at a
    // server that is gone.
    set_model_server(default_model_server());
    delete dir_;
    delete sha_;
  }

  void SetUp() override {
    // If the suite setup gave up early, port_ is still 0 and each test ends here instead of
    // failing later on a connection error.
    ASSERT_GT(port_, 0);
    for (const char* v : kProxyVars) ::unsetenv(v);
    std::error_code ec;
    // A model already in place makes download_model return without a transfer, so all three are
    // removed. A file that is not there is no error for fs::remove.
    for (int i = 0; i < 3; ++i) {
      fs::remove(model_path(static_cast<SpeechModel>(i)), ec);
    }
  }
  void TearDown() override {
    for (const char* v : kProxyVars) ::unsetenv(v);
  }

  // The trailing slash is required: the server takes a route only from a path with a second slash,
  // so "/m/x" splits into "", "m" and "x", while "/m" would get a 404.
  static std::string base(const std::string& route) {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + route + "/";
  }
  // Whether anything of a download of `m` lies beside its file: a staged
  // "{model file}.{pid}-{n}-{hex}.part".
  static bool staged_left(SpeechModel m) {
    // The error code keeps a directory that does not exist from throwing; the loop is then skipped
    // and the answer is false. The finished model never matches, since the name must go on after a
    // dot and end in ".part".
    const fs::path model = model_path(m);
    std::error_code ec;
    for (fs::directory_iterator it(model.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(model.filename().string() + ".") && name.ends_with(".part")) return true;
    }
    return false;
  }
  // Serves every model from `route`, all pinned to the served file's hash
  // (or to `pin` when given).
  static void serve(const std::string& route, std::optional<std::string> pin = std::nullopt) {
    // One file stands in for every model, so all digests get the same value and a test may pick
    // whichever model it likes. A different pin makes a complete, undamaged transfer fail the hash
    // check.
    ModelServer s;
    s.base_url = base(route);
    for (auto& h : s.sha256) h = pin.value_or(*sha_);
    s.ca_file = (*dir_ / "ca.pem").string();
    set_model_server(s);
  }

  struct Run {
    std::expected<void, std::string> result;
    std::vector<float> fractions;  // stage-1 progress in order
  };
  // The default flag is created anew on each call, so a stop set in one run cannot reach the next.
  static Run download(SpeechModel m, CancelFlag stop = std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = job_channel();
    // The download runs to its end on this thread while its events queue up in the channel; only
    // then are they drained. An event of another kind or stage counts as a failure.
    Run run{download_model(m, ModelProgress{tx, stop}), {}};
    while (auto e = rx.try_recv()) {
      const auto* p = e->get<JobEvent::CaptionProgress>();
      EXPECT_NE(p, nullptr);
      if (p) {
        EXPECT_EQ(p->stage, 1);
        run.fractions.push_back(p->fraction);
      }
    }
    return run;
  }

  // Null, -1 and 0 mean "not set up yet"; SetUp() and TearDownTestSuite() rely on these values
  // after a partial setup.
  static inline fs::path* dir_ = nullptr;
  static inline std::string* sha_ = nullptr;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
};

TEST_F(ModelDownload, SlowDownloadReportsRisingProgressAndPutsTheVerifiedFileInPlace) {
  serve("slow");
  const Run run = download(SpeechModel::BaseEn);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_TRUE(model_present(SpeechModel::BaseEn));
  EXPECT_FALSE(staged_left(SpeechModel::BaseEn));
  EXPECT_EQ(zinvo::testing::read_file(model_path(SpeechModel::BaseEn)),
            zinvo::testing::read_file(*dir_ / "model.bin"));
  // The route sends ten pieces of up to 30000 bytes, so reports are spread over time. The count is
  // kept low because a busy machine may merge some of them.
  ASSERT_GE(run.fractions.size(), 3u);  // about 600 ms of data: several reports, then 1.0
  EXPECT_EQ(run.fractions.back(), 1.0f);
  for (std::size_t i = 1; i < run.fractions.size(); ++i)
    EXPECT_GE(run.fractions[i], run.fractions[i - 1]);
  // The first report already counts received bytes; there is no leading zero when the length is
  // known.
  EXPECT_GT(run.fractions.front(), 0.0f);
  EXPECT_LT(run.fractions.front(), 1.0f);

  // In place now: a second call downloads nothing and sends nothing.
  serve("missing");
  // This route answers 404, so any request would turn the result into an error: success with no
  // fractions shows that the server was not asked.
  const Run again = download(SpeechModel::BaseEn);
  EXPECT_TRUE(again.result);
  EXPECT_TRUE(again.fractions.empty());
}

TEST_F(ModelDownload, WithoutLengthEveryReportIsZeroUntilTheFinalOne) {
  for (const char* route : {"m", "hop", "nolen", "slownolen"}) {
    SCOPED_TRACE(route);
    // Without this, the model from the previous route would still be in place, the download would
    // return at once and the list of fractions would be empty.
    SetUp();
    serve(route);
    const Run run = download(SpeechModel::TinyEn);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_TRUE(model_present(SpeechModel::TinyEn));
    ASSERT_FALSE(run.fractions.empty());
    EXPECT_EQ(run.fractions.back(), 1.0f);
    // The suffix matches both "nolen" and "slownolen". With no announced length there is no
    // fraction to compute, so only the last report, sent on completion, may differ from zero.
    if (std::string_view(route).ends_with("nolen")) {
      for (std::size_t i = 0; i + 1 < run.fractions.size(); ++i)
        EXPECT_EQ(run.fractions[i], 0.0f) << i;
    }
    // A quick transfer may send nothing but the final report and leave the loop above with nothing
    // to compare; the slow one has to yield at least two zeros before it.
    if (std::string_view(route) == "slownolen") {
      EXPECT_GE(run.fractions.size(), 3u);
    }
  }
}

TEST_F(ModelDownload, EmptyModelFileCountsAsAbsentAndIsReplaced) {
  // A file of no bytes exists but must not pass for a model, or the download would be skipped and
  // the empty file kept.
  zinvo::testing::write_file(model_path(SpeechModel::SmallEn), "");
  EXPECT_FALSE(model_present(SpeechModel::SmallEn));
  serve("m");
  const Run run = download(SpeechModel::SmallEn);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(fs::file_size(model_path(SpeechModel::SmallEn)), fs::file_size(*dir_ / "model.bin"));
}

TEST_F(ModelDownload, FailuresLeaveNoModelInPlace) {
  struct Case {
    const char* route;
    std::optional<std::string> pin;
    const char* text;  // a piece of the error text
  };
  // The cases fail at different stages: the HTTP status, the redirect rules, the body, the hash,
  // and last the format check. In "short" the server announces 299997 bytes and sends 149998.
  const Case cases[] = {
      {"missing", std::nullopt, "model download failed: The requested URL returned error: 404"},
      {"plain", std::nullopt, "model download failed: "},  // redirect to http:// refused
      {"loop", std::nullopt, "model download failed: Maximum (10) redirects followed"},
      {"short", std::nullopt, "transfer closed with"},  // body read error
      {"m", std::string(64, '0'), "model download failed: SHA-256 of the file does not match"},
      {"html", std::string(), "model download failed: speech model file is too short"},  // no pin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    SetUp();
    serve(c.route, c.pin);
    const Run run = download(SpeechModel::TinyEn);
    ASSERT_FALSE(run.result);
    // Only a piece of the text is compared, as the rest can hold details such as byte counts.
    EXPECT_NE(run.result.error().find(c.text), std::string::npos) << run.result.error();
    EXPECT_FALSE(model_present(SpeechModel::TinyEn));
    EXPECT_FALSE(staged_left(SpeechModel::TinyEn));
  }
}

TEST_F(ModelDownload, ServerWithAnUntrustedCertificateFails) {
  // No ca_file is given here, unlike in serve(), so the handshake with the same server has no
  // authority to rely on.
  ModelServer s;
  s.base_url = base("m");
  set_model_server(s);  // system authorities only: the test's is unknown
  const Run run = download(SpeechModel::TinyEn);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().rfind("model download failed: ", 0), 0u) << run.result.error();
  EXPECT_FALSE(staged_left(SpeechModel::TinyEn));
}

TEST(ModelServer, EveryModelHasItsPublishedDigest) {
  // The digests are spelled out here rather than taken from the code under test, so an accidental
  // edit to the table shows up. The index is the model's enum value.
  const ModelServer s = default_model_server();
  EXPECT_EQ(s.sha256[0], "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f");
  EXPECT_EQ(s.sha256[1], "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002");
  EXPECT_EQ(s.sha256[2], "0d57184d34ae7d736e5bb2db5bf83debe730bd53dcefa235a0979b9dcfd33fb3");
}

TEST(ModelFile, FormatCheckWalksTheWholeFile) {
  const fs::path dest = zinvo::testing::make_temp_dir("notmodel") / "x.bin";
  // With 1001 bytes the length works out exactly, 81 + 4 * 230, so the cases below that drop or
  // add a single byte differ from a valid file by just that byte.
  const std::string good = fake_model_bytes(1001);
  zinvo::testing::write_file(dest, good);
  EXPECT_TRUE(check_model_file(dest));

  std::string no_heads = good;
  // Bytes 16 to 19 are the fifth header word, which is 6; clearing its low bytes makes it 0.
  no_heads[16] = no_heads[17] = 0;  // audio heads 0
  std::string huge_vocab = good;
  // The count at bytes 60 to 63 becomes 0x7f7f7f, over eight million entries in a file of 1001
  // bytes.
  huge_vocab[60] = huge_vocab[61] = huge_vocab[62] = '\x7f';  // vocabulary count past the file
  std::string long_tensor = good;
  long_tensor[76] = '\x7f';  // element count past the file
  const std::pair<const char*, std::string> bad[] = {
      {"not a model", "<html>not a model</html>"},
      {"header only", good.substr(0, 48)},
      {"no heads", no_heads},
      {"cut in the data", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"vocabulary", huge_vocab},
      {"tensor size", long_tensor},
  };
  for (const auto& [what, bytes] : bad) {
    zinvo::testing::write_file(dest, bytes);
    EXPECT_FALSE(check_model_file(dest)) << what;
  }
}

TEST_F(ModelDownload, StopEndsAStalledTransferWithinASecond) {
  // The two routes stall at different points: after 4 KiB of the body, when part of a file may
  // have been staged, and before any header has arrived. The server stays silent for 30 s, so a
  // prompt end can only come from the flag.
  for (const char* route : {"stall", "stallhead"}) {
    SCOPED_TRACE(route);
    SetUp();
    serve(route);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    steady_clock::time_point stopped_at;
    std::thread stopper([&] {
      std::this_thread::sleep_for(milliseconds(400));
      // The time is taken before the flag is set, so the measured span covers the whole reaction.
      // The main thread reads it only after the join, which makes the unguarded variable sound.
      stopped_at = steady_clock::now();
      stop->store(true);
    });
    const Run run = download(SpeechModel::TinyEn, stop);
    const auto ended = steady_clock::now();
    // The join has to come before the ASSERT lines: they return on failure, and destroying a
    // thread that is still joinable ends the program.
    stopper.join();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "stopped");
    EXPECT_LT(ended - stopped_at, milliseconds(1000));
    EXPECT_FALSE(staged_left(SpeechModel::TinyEn));
    EXPECT_FALSE(model_present(SpeechModel::TinyEn));
  }
}

TEST_F(ModelDownload, ProxyFromTheEnvironmentAndItsExceptions) {
  // Port 9 on loopback has no listener: going through that proxy fails.
  const std::string dead = "http://127.0.0.1:9";
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    bool ok;
  };
  // A dead proxy makes the route visible: success means the server was reached directly, failure
  // that the proxy was used. The http_proxy case expects even this https address to go through it.
  const Case cases[] = {
      {{}, true},
      {{{"HTTPS_PROXY", dead}}, false},
      {{{"all_proxy", dead}}, false},
      {{{"http_proxy", dead}}, false},
      {{{"HTTPS_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}}, true},
      {{{"HTTPS_PROXY", dead}, {"no_proxy", "localhost,127.0.0.1"}}, true},
      // NO_PROXY wins over no_proxy.
      {{{"HTTPS_PROXY", dead}, {"NO_PROXY", "example.org"}, {"no_proxy", "127.0.0.1"}}, false},
  };
  serve("m");
  for (const Case& c : cases) {
    // Clears the previous case's variables as well as its model; a leftover exception or proxy
    // would otherwise change the next outcome.
    SetUp();
    std::string label;
    for (const auto& [k, v] : c.env) {
      ::setenv(k, v.c_str(), 1);
      label += std::string(k) + "=" + v + " ";
    }
    SCOPED_TRACE(label);
    const Run run = download(SpeechModel::TinyEn);
    EXPECT_EQ(static_cast<bool>(run.result), c.ok) << (run.result ? "" : run.result.error());
    // Both conditions are needed: if a case expected to fail succeeds, there is no error to read,
    // and error() may not be called.
    if (!c.ok && !run.result) {
      EXPECT_EQ(run.result.error().rfind("model download failed: ", 0), 0u);
    }
  }
}

TEST_F(ModelDownload, CaptionJobStoppedDuringTheDownloadEndsDone) {
  serve("stall");
  auto [tx, rx] = job_channel();
  CaptionJob job;
  job.tx = tx;
  job.project = Project::new_project("p", Settings{});
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  job.range_start = 30;
  job.range_end = 60;
  job.model = 0;
  // The flag is shared, and this copy is taken before the job is moved into the worker, after
  // which job.cancel can no longer be used.
  const CancelFlag cancel = job.cancel;
  std::thread worker([j = std::move(job)]() mutable { run_caption_job(std::move(j)); });
  std::this_thread::sleep_for(milliseconds(400));
  cancel->store(true);
  worker.join();
  tx = JobSender();
  std::vector<JobEvent> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  // At least two, as the first event must be progress and the last the end; it also guards front()
  // and back(), which need a list that is not empty.
  ASSERT_GE(events.size(), 2u);
  ASSERT_NE(events.front().get<JobEvent::CaptionProgress>(), nullptr);
  EXPECT_EQ(events.front().get<JobEvent::CaptionProgress>()->stage, 0);
  // A stop during the download closes the job as done, not as failed, and the event carries the
  // job's own start, 30.
  const auto* done = events.back().get<JobEvent::CaptionDone>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->range_start, 30);
  for (const JobEvent& e : events) EXPECT_EQ(e.get<JobEvent::CaptionFailed>(), nullptr);
  EXPECT_FALSE(staged_left(SpeechModel::TinyEn));
}

TEST_F(ModelDownload, CaptionJobPassesADownloadFailureOnUnchanged) {
  serve("missing");
  auto [tx, rx] = job_channel();
  CaptionJob job{tx, Project::new_project("p", Settings{}),
                 {}, std::make_shared<std::atomic<bool>>(false),
                 0,  30,
                 1};
  // Runs on this thread, since a 404 ends the download without any stop being needed.
  run_caption_job(std::move(job));
  std::optional<JobEvent> last;
  while (auto e = rx.try_recv()) last = std::move(e);
  ASSERT_TRUE(last);
  const auto* failed = last->get<JobEvent::CaptionFailed>();
  ASSERT_NE(failed, nullptr);
  // The whole text is compared, so a prefix or rewording added by the caption job would show.
  EXPECT_EQ(failed->error, "model download failed: The requested URL returned error: 404");
}

}  // namespace
}  // namespace zinvo
