// Speech models: the models folder, the model table, the presence test and
// the HTTPS download with libcurl (checked before the file is put in place).
// The options are set through the table below, not the header's type-checking
// macros, which name the functions directly.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "zinvo/codec/file_io.hpp"
#include "zinvo/engine/dl_table.hpp"
#include "zinvo/media/caption.hpp"
#include "zinvo/media/ingest.hpp"

namespace fs = std::filesystem;

namespace zinvo {

namespace {

constexpr std::array<std::string_view, kSpeechModelCount> kModelNames = {
    "ggml-tiny.en.bin", "ggml-base.en.bin", "ggml-small.en.bin"};

// Published SHA-256 of the model files on the default server (base.en is
// 147,964,211 bytes, small.en 487,614,201 bytes).
constexpr std::array<std::string_view, kSpeechModelCount> kModelSha256 = {
    "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f",
    "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002",
    "0d57184d34ae7d736e5bb2db5bf83debe730bd53dcefa235a0979b9dcfd33fb3",
};

std::mutex g_server_lock;
ModelServer& server_setting() {
  static ModelServer server = default_model_server();
  return server;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The proxy from the environment, in this order of precedence.
const char* env_proxy() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    if (const char* v = std::getenv(name)) return v;
  return nullptr;
}

const char* env_no_proxy() {
  if (const char* v = std::getenv("NO_PROXY")) return v;
  return std::getenv("no_proxy");
}

// libcurl, opened with dlopen at the first download rather than linked, so
// that the programs start without it and the libraries behind it. Its ABI
// has kept the major version 4 since 2006.
// clang-format off
#define ZINVO_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup) \
  X(curl_easy_getinfo) \
  X(curl_easy_init) \
  X(curl_easy_setopt) \
  X(curl_easy_strerror) \
  X(curl_global_init) \
  X(curl_multi_add_handle) \
  X(curl_multi_cleanup) \
  X(curl_multi_info_read) \
  X(curl_multi_init) \
  X(curl_multi_perform) \
  X(curl_multi_poll) \
  X(curl_multi_remove_handle)
// clang-format on

struct CurlApi {
#define ZINVO_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  ZINVO_CURL_FUNCTIONS(ZINVO_CURL_MEMBER)
#undef ZINVO_CURL_MEMBER
};
CurlApi lcurl;

std::expected<void, std::string> open_curl() {
  auto lib = dl::open("libcurl.so.4");
  if (!lib) return std::unexpected(lib.error());
  CurlApi api;
#define ZINVO_CURL_RESOLVE(name) \
  if (auto ok = dl::resolve(*lib, #name, api.name); !ok) return ok;
  ZINVO_CURL_FUNCTIONS(ZINVO_CURL_RESOLVE)
#undef ZINVO_CURL_RESOLVE
  lcurl = api;
  lcurl.curl_global_init(CURL_GLOBAL_DEFAULT);
  return {};
}

// Loads libcurl and starts it, once (a function-local static, initialised by
// the first caller); later calls return the first outcome.
std::expected<void, std::string> curl_global() {
  static const std::expected<void, std::string> outcome = open_curl();
  return outcome;
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  fs::path dest;
  std::optional<OutputFile> file;  // staged beside dest once the body starts
  bool body_started = false;       // the part file was created
  int write_errno = 0;             // errno of a failed create or write
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // Content-Length, 0 when unknown
  std::chrono::steady_clock::time_point last;
  const DownloadProgressFn* progress = nullptr;
  bool stop = false;  // a progress report answered "stop"

  bool open_part() {
    body_started = true;
    auto made = OutputFile::create(dest);
    if (!made) {
      write_errno = made.error().kind == CodecError::Kind::Io ? made.error().io.value() : EINVAL;
      return false;
    }
    file = std::move(*made);
    return true;
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!t.body_started) {
    curl_off_t length = -1;
    if (lcurl.curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0)
      t.total = static_cast<std::uint64_t>(length);
    if (!t.open_part()) return CURL_WRITEFUNC_ERROR;
  }
  if (!t.file) return CURL_WRITEFUNC_ERROR;
  if (bytes > 0) {
    if (auto w = t.file->write({std::span(reinterpret_cast<const std::uint8_t*>(data), bytes)});
        !w) {
      t.write_errno = w.error().io.value() ? w.error().io.value() : EIO;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  t.received += bytes;
  const auto now = std::chrono::steady_clock::now();
  if (now - t.last >= std::chrono::milliseconds(100)) {
    t.last = now;
    const float fraction = t.total > 0
                               ? std::min(static_cast<float>(static_cast<double>(t.received) /
                                                             static_cast<double>(t.total)),
                                          1.0f)
                               : 0.0f;
    if (*t.progress && !(*t.progress)(fraction)) {
      t.stop = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return bytes;
}

struct CurlHandles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~CurlHandles() {
    if (multi && easy) lcurl.curl_multi_remove_handle(multi, easy);
    if (easy) lcurl.curl_easy_cleanup(easy);
    if (multi) lcurl.curl_multi_cleanup(multi);
  }
};

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::optional<SpeechModel> speech_model_from_byte(std::uint8_t value) {
  if (value < kSpeechModelCount) return static_cast<SpeechModel>(value);
  return std::nullopt;
}

std::string_view model_file_name(SpeechModel model) {
  const auto i = static_cast<std::size_t>(model);
  return i < kSpeechModelCount ? kModelNames[i] : kModelNames[0];
}

fs::path models_dir() {
  // media_cache_dir creates the product folder (mode 0700) on the way.
  const fs::path dir = media_cache_dir().parent_path() / "models";
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

fs::path model_path(SpeechModel model) {
  return models_dir() / std::string(model_file_name(model));
}

bool model_present(SpeechModel model) {
  std::error_code ec;
  const auto size = fs::file_size(model_path(model), ec);
  return !ec && size != 0;
}

ModelServer default_model_server() {
  ModelServer s;
  s.base_url = std::string(kDefaultModelServer);
  for (std::size_t i = 0; i < kSpeechModelCount; ++i) s.sha256[i] = std::string(kModelSha256[i]);
  return s;
}

ModelServer model_server() {
  std::lock_guard lock(g_server_lock);
  return server_setting();
}

void set_model_server(ModelServer server) {
  std::lock_guard lock(g_server_lock);
  server_setting() = std::move(server);
}

bool ModelProgress::stopped() const { return stop && stop->load(); }

bool ModelProgress::report(float fraction) const {
  if (tx) tx.send(JobEvent::CaptionProgress{1, fraction});
  return !stopped();
}

std::expected<std::string, std::string> file_sha256(const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file_error_text(file.error()));
  std::FILE* f = ::fdopen(file->get(), "rb");
  if (!f) return std::unexpected(errno_text(errno));
  file->release();  // the stream owns the descriptor now
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0)
    EVP_DigestUpdate(ctx, buf.data(), got);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(ctx, md, &md_len);
  EVP_MD_CTX_free(ctx);
  if (failed) return std::unexpected(errno_text(err));
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < md_len; ++i) {
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return hex;
}

std::expected<void, std::string> check_model_file(const fs::path& path) {
  // The header of a whisper ggml file: the magic "ggml" as a little-endian
  // 32-bit word, then eleven 32-bit hyperparameters: vocabulary, audio
  // context, audio width, audio heads, audio layers, text context, text
  // width, text heads, text layers, mel bands, weight type.
  const auto file = open_for_reading(path);
  struct stat st {};
  if (!file || ::fstat(file->get(), &st) != 0)
    return std::unexpected("speech model file cannot be opened");
  const auto file_size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  // Reads exactly `n` bytes at `offset`.
  const auto read_at = [&](std::uint64_t offset, void* dst, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      const ssize_t got = ::pread(file->get(), static_cast<char*>(dst) + done, n - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  std::uint32_t magic = 0;
  std::int32_t h[11] = {};
  if (!read_at(0, &magic, 4) || !read_at(4, h, sizeof h))
    return std::unexpected("speech model file is too short");
  if (magic != 0x67676d6cu) return std::unexpected("speech model file is not a ggml whisper model");
  const auto in_range = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v >= lo && v <= hi;
  };
  const bool ok =
      in_range(h[0], 1, 1 << 20) && in_range(h[1], 1, 1 << 16) && in_range(h[2], 1, 1 << 16) &&
      in_range(h[3], 1, 1024) && in_range(h[4], 1, 1024) && in_range(h[5], 1, 1 << 16) &&
      in_range(h[6], 1, 1 << 16) && in_range(h[7], 1, 1024) && in_range(h[8], 1, 1024) &&
      in_range(h[9], 1, 1024) && h[2] % h[3] == 0 && h[6] % h[7] == 0;
  if (!ok) return std::unexpected("speech model file has an implausible header");

  // The rest is walked record by record, so that a cut or damaged file is
  // refused before the recogniser reads it (whisper.cpp keeps the memory of
  // a load that fails half-way). Every length is checked against the bytes
  // that are left before it is used.
  std::uint64_t at = 48;
  const auto left = [&] { return file_size - at; };
  const auto read_i32 = [&](std::int32_t& v) {
    if (left() < 4 || !read_at(at, &v, 4)) return false;
    at += 4;
    return true;
  };
  const auto skip = [&](std::uint64_t bytes) {
    if (left() < bytes) return false;
    at += bytes;
    return true;
  };
  const std::unexpected<std::string> cut("speech model file is cut short or damaged");
  std::int32_t n_mel = 0, n_fft = 0, n_vocab = 0;
  if (!read_i32(n_mel) || !read_i32(n_fft) || !in_range(n_mel, 0, 1024) ||
      !in_range(n_fft, 0, 1 << 16) || !skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * 4))
    return cut;
  if (!read_i32(n_vocab) || !in_range(n_vocab, 0, 1 << 20)) return cut;
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::int32_t len = 0;
    if (!read_i32(len) || !in_range(len, 0, 1 << 16) || !skip(std::uint64_t(len))) return cut;
  }
  int tensors = 0;
  while (left() > 0) {
    std::int32_t n_dims = 0, name_len = 0, type = 0;
    if (!read_i32(n_dims) || !read_i32(name_len) || !read_i32(type) || !in_range(n_dims, 1, 4) ||
        !in_range(name_len, 1, 1024))
      return cut;
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < n_dims; ++d) {
      std::int32_t ne = 0;
      if (!read_i32(ne) || !in_range(ne, 1, 1 << 30)) return cut;
      elements *= std::uint64_t(ne);
      if (elements > (std::uint64_t{1} << 36)) return cut;
    }
    if (!skip(std::uint64_t(name_len))) return cut;
    // Bytes of the data by weight type: 32- and 16-bit floats, and the
    // 32-element blocks of the common quantised types. Other types end the
    // walk: their files are accepted as far as they were checked.
    std::uint64_t bytes = 0;
    switch (type) {
      case 0:
        bytes = elements * 4;
        break;
      case 1:
        bytes = elements * 2;
        break;
      case 2:
        bytes = elements / 32 * 18;
        break;  // q4_0
      case 3:
        bytes = elements / 32 * 20;
        break;  // q4_1
      case 6:
        bytes = elements / 32 * 22;
        break;  // q5_0
      case 7:
        bytes = elements / 32 * 24;
        break;  // q5_1
      case 8:
        bytes = elements / 32 * 34;
        break;  // q8_0
      default:
        return {};
    }
    if (!skip(bytes)) return cut;
    ++tensors;
  }
  if (tensors == 0) return std::unexpected("speech model file holds no weights");
  return {};
}

std::expected<void, std::string> download_file(const std::string& url, const fs::path& dest,
                                               const std::string& sha256,
                                               const std::string& ca_file,
                                               const DownloadProgressFn& progress,
                                               const DownloadStopFn& stop) {
  if (auto ok = curl_global(); !ok)
    return std::unexpected("model download failed: cannot start the HTTPS client: " + ok.error());
  CurlHandles h;
  h.easy = lcurl.curl_easy_init();
  h.multi = lcurl.curl_multi_init();
  if (!h.easy || !h.multi)
    return std::unexpected("model download failed: cannot start the HTTPS client");

  Transfer t;
  t.curl = h.easy;
  t.dest = dest;
  t.progress = &progress;
  t.last = std::chrono::steady_clock::now();

  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = h.easy;
  lcurl.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  lcurl.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lcurl.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lcurl.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  lcurl.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");  // no redirect to plain HTTP
  lcurl.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lcurl.curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  lcurl.curl_easy_setopt(
      c, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  lcurl.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lcurl.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) lcurl.curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  lcurl.curl_easy_setopt(c, CURLOPT_TIMEOUT, 600L);    // whole request, body included
  lcurl.curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);  // statuses of 400 and above
  lcurl.curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  lcurl.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lcurl.curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The proxy is set explicitly (an empty value means none), so libcurl's
  // own reading of the environment never applies.
  const char* proxy = env_proxy();
  lcurl.curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy : "");
  if (const char* no_proxy = env_no_proxy()) lcurl.curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy);

  lcurl.curl_multi_add_handle(h.multi, c);
  // Driven through the multi interface so that a stop request is seen every
  // 100 ms even while the server sends nothing.
  int running = 1;
  bool stopped = false;
  CURLcode result = CURLE_OK;
  while (running > 0) {
    if (lcurl.curl_multi_perform(h.multi, &running) != CURLM_OK) break;
    if (t.stop || (stop && stop())) {
      stopped = true;
      break;
    }
    if (running > 0) lcurl.curl_multi_poll(h.multi, nullptr, 0, 100, nullptr);
  }
  int left = 0;
  while (CURLMsg* msg = lcurl.curl_multi_info_read(h.multi, &left))
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  if (t.stop) stopped = true;

  // A stop or any failure from here on drops the staged file, leaving
  // nothing beside the model.
  if (stopped) return std::unexpected("stopped");
  if (t.write_errno != 0) return std::unexpected(errno_text(t.write_errno));
  if (result != CURLE_OK) {
    const std::string text =
        errbuf[0] ? std::string(errbuf) : std::string(lcurl.curl_easy_strerror(result));
    if (!t.body_started) return std::unexpected("model download failed: " + text);
    return std::unexpected(text);  // the body failed while streaming
  }
  // An empty body: an empty part file.
  if (!t.body_started && !t.open_part()) return std::unexpected(errno_text(t.write_errno));

  // Checks before the file goes into place; a file that fails is dropped.
  const fs::path part = t.file->temp();
  const auto reject = [&](std::string why) -> std::expected<void, std::string> {
    return std::unexpected("model download failed: " + why);
  };
  if (t.total > 0 && t.received != t.total)
    return reject("received " + std::to_string(t.received) + " bytes of " +
                  std::to_string(t.total));
  if (auto ok = check_model_file(part); !ok) return reject(ok.error());
  if (!sha256.empty()) {
    auto digest = file_sha256(part);
    if (!digest) return reject(digest.error());
    if (!is_hex_digest(sha256) || *digest != sha256)
      return reject("SHA-256 of the file does not match");
  }

  if (auto done = t.file->commit(); !done) return std::unexpected(file_error_text(done.error()));
  if (progress) progress(1.0f);  // the answer about stopping is ignored here
  return {};
}

std::expected<void, std::string> download_model(SpeechModel model, const ModelProgress& progress) {
  if (model_present(model)) return {};
  const ModelServer server = model_server();
  const auto i = static_cast<std::size_t>(model);
  const std::string url = server.base_url + std::string(model_file_name(model));
  return download_file(
      url, model_path(model), i < kSpeechModelCount ? server.sha256[i] : std::string(),
      server.ca_file, [&](float f) { return progress.report(f); },
      [&] { return progress.stopped(); });
}

}  // namespace zinvo
