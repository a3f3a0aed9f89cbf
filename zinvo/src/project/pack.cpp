// Packed projects: the writer, the checked reader and unpacker, and the
// background save thread.
#include "zinvo/app/pack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "file_util.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/engine/json.hpp"
#include "zinvo/engine/project_file.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {

namespace fs = std::filesystem;
using fileio::Fd;

namespace {

// Unpacking has no progress to report, so the kernel copies an entry in
// large steps; through memory this would still be one block at a time.
constexpr std::size_t kKernelCopyBytes = std::size_t{1} << 30;

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

bool has_znv_extension(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == ".znv";
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

std::uint64_t get_le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= std::uint64_t{p[k]} << (8 * k);
  return v;
}

// A 64-bit hash of a byte stream given in pieces of any length (eight-byte
// words through a multiply-rotate mix, the tail and the length folded in at
// the end). Not meant to withstand a crafted collision: it tells an entry
// whose content changed from the one unpacked before.
class ContentHash {
 public:
  void add(std::span<const unsigned char> bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    while (pending_n_ > 0 && pending_n_ < 8 && i < bytes.size()) pending_[pending_n_++] = bytes[i++];
    if (pending_n_ == 8) {
      mix(load(pending_));
      pending_n_ = 0;
    }
    for (; i + 8 <= bytes.size(); i += 8) mix(load(bytes.data() + i));
    for (; i < bytes.size(); ++i) pending_[pending_n_++] = bytes[i];
  }
  std::uint64_t value() const {
    std::uint64_t h = h_;
    unsigned char tail[8] = {};
    std::memcpy(tail, pending_, pending_n_);
    h ^= load(tail) * kP3;
    h ^= length_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
  }

 private:
  static constexpr std::uint64_t kP1 = 0x9e3779b185ebca87ull, kP2 = 0xc2b2ae3d27d4eb4full,
                                 kP3 = 0x165667b19e3779f9ull;
  static std::uint64_t load(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
  }
  void mix(std::uint64_t w) { h_ = std::rotl(h_ ^ (w * kP2), 31) * kP1; }

  std::uint64_t h_ = 0x27d4eb2f165667c5ull, length_ = 0;
  unsigned char pending_[8] = {};
  std::size_t pending_n_ = 0;
};

// Collects small writes into one block; large data goes straight through.
class BlockWriter {
 public:
  explicit BlockWriter(int fd) : fd_(fd) { buf_.reserve(kPackBlockBytes); }

  std::expected<void, std::string> put(std::string_view bytes) {
    if (buf_.size() + bytes.size() > kPackBlockBytes)
      if (auto f = flush(); !f) return f;
    if (bytes.size() >= kPackBlockBytes) return fileio::write_all(fd_, bytes.data(), bytes.size());
    buf_.append(bytes);
    return {};
  }
  std::expected<void, std::string> flush() {
    if (buf_.empty()) return {};
    auto r = fileio::write_all(fd_, buf_.data(), buf_.size());
    buf_.clear();
    return r;
  }

 private:
  int fd_;
  std::string buf_;
};

// The archive as a stream of checked reads: every read and skip is measured
// against the bytes the file had when it was opened.
class ArchiveInput {
 public:
  static std::expected<ArchiveInput, std::string> open(const fs::path& path) {
    auto fd = fileio::open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(fileio::sys_error(errno));
    ArchiveInput in;
    in.fd_ = std::move(*fd);
    in.stat_ = st;
    in.size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // A small archive needs no more buffer than its own size.
    in.cap_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(kPackBlockBytes, std::max<std::uint64_t>(in.size_, 1)));
    in.buf_ = std::make_unique_for_overwrite<unsigned char[]>(in.cap_);
    return in;
  }

  std::uint64_t remaining() const { return size_ - pos_; }
  std::uint64_t position() const { return pos_; }
  const struct stat& file_stat() const { return stat_; }

  // The content hash of the next n bytes, read from the file without moving
  // the stream: a skip or a copy of the same bytes follows.
  std::expected<std::uint64_t, std::string> hash_ahead(std::uint64_t n) {
    if (n > remaining()) return std::unexpected(std::string(kPackTruncated));
    ContentHash hash;
    auto block = std::make_unique_for_overwrite<unsigned char[]>(kPackBlockBytes);
    for (std::uint64_t done = 0; done < n;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kPackBlockBytes));
      const ssize_t got = ::pread(fd_.get(), block.get(), want, static_cast<off_t>(pos_ + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(fileio::sys_error(errno));
      if (got == 0) return std::unexpected(std::string(kPackTruncated));  // shrank since open
      hash.add({block.get(), static_cast<std::size_t>(got)});
      done += static_cast<std::uint64_t>(got);
    }
    return hash.value();
  }

  std::expected<void, std::string> read(void* out, std::size_t n) {
    if (n > remaining()) return std::unexpected(std::string(kPackTruncated));
    auto* dst = static_cast<unsigned char*>(out);
    while (n > 0) {
      if (at_ == len_)
        if (auto f = fill(); !f) return f;
      const std::size_t take = std::min(n, len_ - at_);
      std::memcpy(dst, buf_.get() + at_, take);
      at_ += take, pos_ += take, dst += take, n -= take;
    }
    return {};
  }

  std::expected<std::uint64_t, std::string> read_le(int bytes) {
    unsigned char b[8];
    if (auto r = read(b, static_cast<std::size_t>(bytes)); !r) return std::unexpected(r.error());
    return get_le(b, bytes);
  }

  std::expected<void, std::string> skip(std::uint64_t n) {
    if (n > remaining()) return std::unexpected(std::string(kPackTruncated));
    const std::size_t buffered = std::min<std::uint64_t>(n, len_ - at_);
    at_ += buffered, pos_ += buffered, n -= buffered;
    if (n == 0) return {};
    if (::lseek(fd_.get(), static_cast<off_t>(n), SEEK_CUR) < 0)
      return std::unexpected(fileio::sys_error(errno));
    pos_ += n;
    return {};
  }

  // Copies the next n bytes into `out`: what the buffer holds, then the
  // rest straight from the file.
  std::expected<void, std::string> copy_to(int out, std::uint64_t n) {
    if (n > remaining()) return std::unexpected(std::string(kPackTruncated));
    const std::size_t take = std::min<std::uint64_t>(n, len_ - at_);
    if (auto w = fileio::write_all(out, buf_.get() + at_, take); !w) return w;
    at_ += take, pos_ += take, n -= take;
    if (n == 0) return {};
    auto copied = fileio::copy_data(fd_.get(), out, n, kKernelCopyBytes);
    if (!copied) return std::unexpected(copied.error());
    if (*copied < n) return std::unexpected(std::string(kPackTruncated));  // shrank since open
    pos_ += n;
    return {};
  }

 private:
  std::expected<void, std::string> fill() {
    auto got =
        fileio::read_up_to(fd_.get(), buf_.get(), std::min<std::uint64_t>(cap_, remaining()));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(std::string(kPackTruncated));  // shrank since open
    at_ = 0, len_ = *got;
    return {};
  }

  Fd fd_;
  struct stat stat_ {};
  std::uint64_t size_ = 0, pos_ = 0;
  std::unique_ptr<unsigned char[]> buf_;
  std::size_t cap_ = 0, at_ = 0, len_ = 0;
};

// The hash of an open file's first n bytes, read from its start.
std::expected<std::uint64_t, std::string> hash_file(int fd, std::uint64_t n) {
  ContentHash hash;
  auto block = std::make_unique_for_overwrite<unsigned char[]>(kPackBlockBytes);
  for (std::uint64_t done = 0; done < n;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kPackBlockBytes));
    const ssize_t got = ::pread(fd, block.get(), want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fileio::sys_error(errno));
    if (got == 0) return std::unexpected(std::string(kPackTruncated));
    hash.add({block.get(), static_cast<std::size_t>(got)});
    done += static_cast<std::uint64_t>(got);
  }
  return hash.value();
}

// What an unpack recorded beside its file: the entry's size and content
// hash, the unpacked file as it was written (inode and modification time,
// so that a file changed or replaced since is not taken for it), and the
// archive and offset the entry came from (while the archive is the same
// file, unchanged, the entry is known without reading it again).
struct UnpackRecord {
  std::uint64_t size = 0, hash = 0;
  std::uint64_t file_ino = 0, file_mtime_s = 0, file_mtime_ns = 0;
  std::uint64_t archive_dev = 0, archive_ino = 0, archive_size = 0;
  std::uint64_t archive_mtime_s = 0, archive_mtime_ns = 0, offset = 0;

  friend bool operator==(const UnpackRecord&, const UnpackRecord&) = default;
  bool same_archive(const UnpackRecord& o) const {
    return archive_dev == o.archive_dev && archive_ino == o.archive_ino &&
           archive_size == o.archive_size && archive_mtime_s == o.archive_mtime_s &&
           archive_mtime_ns == o.archive_mtime_ns && offset == o.offset;
  }
};

constexpr std::string_view kRecordTag = "zinvo-unpacked-1";

// ".{file name}.sum" beside the unpacked file: unpacked names begin with the
// media id's digits, so no entry's file takes this name.
fs::path record_path(const fs::path& target) {
  std::string name(".");
  name += target.filename().string();
  name += ".sum";
  return target.parent_path() / name;
}

void set_file_fields(UnpackRecord& r, const struct stat& st) {
  r.file_ino = st.st_ino;
  r.file_mtime_s = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  r.file_mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

void set_archive_fields(UnpackRecord& r, const ArchiveInput& in) {
  const struct stat& st = in.file_stat();
  r.archive_dev = st.st_dev;
  r.archive_ino = st.st_ino;
  r.archive_size = static_cast<std::uint64_t>(st.st_size);
  r.archive_mtime_s = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  r.archive_mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  r.offset = in.position();
}

std::optional<UnpackRecord> read_record(const fs::path& target) {
  auto text = fileio::read_side_file(record_path(target), 4096);
  if (!text) return std::nullopt;
  UnpackRecord r;
  char tag[32] = {};
  unsigned long long v[12];
  if (std::sscanf(text->c_str(), "%31s %llu %llx %llu %llu %llu %llu %llu %llu %llu %llu %llu", tag,
                  &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                  &v[10]) != 12 ||
      kRecordTag != tag)
    return std::nullopt;
  std::uint64_t* fields[] = {&r.size,        &r.hash,        &r.file_ino,         &r.file_mtime_s,
                             &r.file_mtime_ns, &r.archive_dev, &r.archive_ino,      &r.archive_size,
                             &r.archive_mtime_s, &r.archive_mtime_ns, &r.offset};
  for (std::size_t k = 0; k < std::size(fields); ++k) *fields[k] = v[k];
  return r;
}

// Written after the file is in place; a record that is lost or torn only
// makes the next open unpack again.
void write_record(const fs::path& target, const UnpackRecord& r) {
  char text[384];
  const int n = std::snprintf(
      text, sizeof text, "%s %llu %016llx %llu %llu %llu %llu %llu %llu %llu %llu %llu\n",
      std::string(kRecordTag).c_str(), static_cast<unsigned long long>(r.size),
      static_cast<unsigned long long>(r.hash), static_cast<unsigned long long>(r.file_ino),
      static_cast<unsigned long long>(r.file_mtime_s),
      static_cast<unsigned long long>(r.file_mtime_ns),
      static_cast<unsigned long long>(r.archive_dev),
      static_cast<unsigned long long>(r.archive_ino),
      static_cast<unsigned long long>(r.archive_size),
      static_cast<unsigned long long>(r.archive_mtime_s),
      static_cast<unsigned long long>(r.archive_mtime_ns),
      static_cast<unsigned long long>(r.offset));
  if (n <= 0) return;
  // A side file of the unpack folder: never waited on (a FIFO planted at
  // its name is refused at once), never written through a link, and left
  // alone when it is no regular file.
  const fs::path path = record_path(target);
  auto fd = open_side_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return;
  if (!fileio::write_all(fd->get(), text, static_cast<std::size_t>(n))) {
    fd->reset();
    ::unlink(path.c_str());
  }
}

// Whether the unpacked file at `target` holds the bytes of the entry of
// `size` bytes at the archive's position: it is the regular file an unpack
// recorded, unchanged since, and either the archive is the same unchanged
// file it came from or the entry's content hash equals the recorded one.
// Refreshes the record's archive fields when the hash decided.
std::expected<bool, std::string> unpacked_matches(ArchiveInput& in, std::uint64_t size,
                                                  const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != size)
    return false;
  auto record = read_record(target);
  if (!record || record->size != size) return false;
  UnpackRecord now = *record;
  set_file_fields(now, st);
  if (now != *record) return false;  // changed or replaced since it was unpacked
  set_archive_fields(now, in);
  if (now.same_archive(*record)) return true;
  auto hash = in.hash_ahead(size);
  if (!hash) return std::unexpected(hash.error());
  if (*hash != record->hash) return false;
  write_record(target, now);
  return true;
}

// Writes an unpacked entry under a unique temporary name beside `target`
// and renames it over the target, then records its size, content hash and
// origin beside it. An editor that still has the old file mapped keeps
// reading the old inode; truncating in place would pull its pages away. A
// target that exists and is not a regular file (a planted link, FIFO or
// folder) is refused and left alone.
std::expected<void, std::string> unpack_entry(ArchiveInput& in, std::uint64_t size,
                                              const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(target.string() + " is not a regular file");
  // Left by an open that was killed.
  reclaim_stale_files(target.parent_path(), target.filename().string() + ".", ".part");
  UnpackRecord record;
  record.size = size;
  set_archive_fields(record, in);
  auto created = create_temporary(target.parent_path(), target.filename().string(), ".part");
  if (!created) return std::unexpected(file_error_text(created.error()));
  const fs::path temp = created->path;
  Fd fd = std::move(created->fd);
  auto written = in.copy_to(fd.get(), size);
  if (written) {
    // Hashed from the written file, which the page cache still holds: the
    // copy itself may have run in the kernel.
    if (auto hash = hash_file(fd.get(), size))
      record.hash = *hash;
    else
      written = std::unexpected(hash.error());
  }
  if (written && ::close(fd.release()) != 0)
    written = std::unexpected(fileio::sys_error(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0)
    written = std::unexpected(fileio::sys_error(errno));
  if (!written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  forget_temporary(temp);
  if (!written) return written;
  if (::lstat(target.c_str(), &st) == 0) {
    set_file_fields(record, st);
    write_record(target, record);
  }
  return written;
}

}  // namespace

// ---------------------------------------------------------------- choosing and writing

std::vector<PackEntry> collect_pack_media(std::span<const Media> media) {
  std::vector<PackEntry> out;
  for (const Media& m : media) {
    PackEntry e;
    e.media_id = m.id;
    if (is_existing_file(m.source)) {
      e.path = m.source;
      e.is_container = has_znv_extension(m.source);
    } else if (is_existing_file(m.cache)) {
      e.path = m.cache;
      e.is_container = true;
    } else {
      continue;
    }
    std::error_code ec;
    const auto size = fs::file_size(e.path, ec);
    e.size = ec ? 0 : size;
    out.push_back(std::move(e));
  }
  return out;
}

std::uint64_t pack_media_bytes(std::span<const PackEntry> entries) {
  std::uint64_t sum = 0;
  for (const PackEntry& e : entries) sum += e.size;
  return sum;
}

std::expected<void, std::string> write_packed_project(const fs::path& dest, const Project& project,
                                                      const PackProgress& progress) {
  const std::vector<PackEntry> entries = collect_pack_media(project.media);
  const std::uint64_t total = std::max<std::uint64_t>(pack_media_bytes(entries), 1);
  auto text = project_to_json(project);
  if (!text) return std::unexpected(text.error());

  // "{name}.{pid}-{n}-{hex}.part": two saves of the same project never
  // share a staging file; those of killed saves are removed first. A failed
  // save removes its own (the OutputFile's destructor).
  auto out = OutputFile::create(dest, {.suffix = ".part", .durable = true});
  if (!out) return std::unexpected(file_error_text(out.error()));
  BlockWriter w(out->fd());

  std::string head(kPackMagic);
  put_le(head, text->size(), 8);
  if (auto r = w.put(head); !r) return r;
  if (auto r = w.put(*text); !r) return r;
  head.clear();
  put_le(head, entries.size(), 4);
  if (auto r = w.put(head); !r) return r;

  std::uint64_t done = 0;
  for (const PackEntry& e : entries) {
    const fs::path file = e.path.filename();
    std::string name = file.empty() ? std::string("media") : ffpipe::lossy_utf8(file.native());
    if (name.size() > 0xFFFF) return std::unexpected(e.path.string() + ": name too long");
    head.clear();
    put_le(head, e.media_id, 4);
    put_le(head, name.size(), 2);
    head += name;
    head.push_back(e.is_container ? 1 : 0);
    put_le(head, e.size, 8);
    if (auto r = w.put(head); !r) return r;
    if (auto r = w.flush(); !r) return r;  // the data blocks go straight to the file

    // Only a regular file is read, and its open never waits (a FIFO put in
    // the media's place since it was chosen is refused).
    auto in = fileio::open_regular_file(e.path);
    if (!in) return std::unexpected(in.error());
    ::posix_fadvise(in->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto copied =
        fileio::copy_data(in->get(), out->fd(), e.size, kPackBlockBytes, [&](std::size_t len) {
          done += len;
          if (progress) progress(done, total);
        });
    if (!copied) return std::unexpected(copied.error());
    if (*copied < e.size) return std::unexpected(e.path.string() + " shrank while packing");
  }
  if (auto r = w.flush(); !r) return r;
  if (auto committed = out->commit(); !committed)
    return std::unexpected(file_error_text(committed.error()));
  return {};
}

// ---------------------------------------------------------------- reading

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

fs::path unpack_dir_for(const fs::path& archive) {
  const fs::path cache = media_cache_dir();
  const fs::path base =
      cache.has_parent_path() ? cache.parent_path() / "unpacked" : fs::temp_directory_path();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a64(ffpipe::lossy_utf8(archive.native()))));
  return base / hex;
}

std::expected<std::string, std::string> unpack_file_name(std::uint32_t id,
                                                         std::string_view stored_name) {
  if (stored_name.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("a media name in the packed project holds a NUL byte"));
  const std::string name = ffpipe::lossy_utf8(stored_name);
  const std::size_t cut = name.find_last_of("\\/:");
  std::string out =
      std::to_string(id) + "-" + (cut == std::string::npos ? name : name.substr(cut + 1));
  if (out.size() > 255)
    return std::unexpected(std::string("a media name in the packed project is too long"));
  return out;
}

std::expected<UnpackedProject, std::string> read_packed_project(const fs::path& archive,
                                                                const fs::path& unpack_dir) {
  auto opened = ArchiveInput::open(archive);
  if (!opened) return std::unexpected(opened.error());
  ArchiveInput& in = *opened;

  char magic[11];
  if (auto r = in.read(magic, sizeof magic); !r) return std::unexpected(r.error());
  if (std::string_view(magic, sizeof magic) != kPackMagic)
    return std::unexpected(std::string("not a packed project"));

  auto n = in.read_le(8);
  if (!n) return std::unexpected(n.error());
  if (*n > in.remaining()) return std::unexpected(std::string(kPackTruncated));
  if (*n > fileio::kMaxDocumentBytes)
    return std::unexpected(std::string("the project text is larger than 256 MiB"));
  std::string text(static_cast<std::size_t>(*n), '\0');
  if (auto r = in.read(text.data(), text.size()); !r) return std::unexpected(r.error());
  if (!json::valid_utf8(text))
    return std::unexpected(std::string("the project text is not valid UTF-8"));
  auto parsed = project_from_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::string().swap(text);

  UnpackedProject result{std::move(*parsed), 0};
  auto count = in.read_le(4);
  if (!count) return std::unexpected(count.error());
  bool dir_made = false;

  for (std::uint64_t k = 0; k < *count; ++k) {
    unsigned char head[6];
    if (auto r = in.read(head, sizeof head); !r) return std::unexpected(r.error());
    const auto id = static_cast<std::uint32_t>(get_le(head, 4));
    std::string stored(get_le(head + 4, 2), '\0');
    if (auto r = in.read(stored.data(), stored.size()); !r) return std::unexpected(r.error());
    unsigned char flag = 0;
    if (auto r = in.read(&flag, 1); !r) return std::unexpected(r.error());
    auto size = in.read_le(8);
    if (!size) return std::unexpected(size.error());
    if (*size > in.remaining()) return std::unexpected(std::string(kPackTruncated));
    auto file_name = unpack_file_name(id, stored);
    if (!file_name) return std::unexpected(file_name.error());

    auto media = std::find_if(result.project.media.begin(), result.project.media.end(),
                              [&](const Media& m) { return m.id == id; });
    if (media == result.project.media.end() || ContainerReader::open(media->cache) ||
        is_existing_file(media->source)) {
      if (auto r = in.skip(*size); !r) return std::unexpected(r.error());
      continue;
    }

    if (!dir_made) {
      if (auto r = fileio::make_private_dirs(unpack_dir); !r) return std::unexpected(r.error());
      dir_made = true;
    }
    const fs::path target = unpack_dir / *file_name;
    auto matches = unpacked_matches(in, *size, target);
    if (!matches) return std::unexpected(matches.error());
    if (*matches) {
      if (auto r = in.skip(*size); !r) return std::unexpected(r.error());
    } else {
      if (auto r = unpack_entry(in, *size, target); !r) return std::unexpected(r.error());
      ++result.written;
    }
    media->source = target;
    if (flag == 1) media->cache = target;
  }
  return result;
}

std::expected<UnpackedProject, std::string> read_packed_project(const fs::path& archive) {
  return read_packed_project(archive, unpack_dir_for(archive));
}

// ---------------------------------------------------------------- background save

void pack_save_worker(Sender<PackMsg> tx, fs::path dest, Project project) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  const auto report = [&](std::uint64_t done, std::uint64_t total) {
    const auto now = Clock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() <= 80) return;
    last = now;
    tx.send(PackMsg{PackMsg::Progress{done, total}});
  };
  auto written = write_packed_project(dest, project, report);
  if (written)
    tx.send(PackMsg{PackMsg::Done{}});
  else
    tx.send(PackMsg{PackMsg::Failed{std::move(written.error())}});
}

std::expected<PackSave, std::string> start_pack_save(const fs::path& dest, const Project& project) {
  auto [tx, rx] = channel<PackMsg>();
  auto started = try_spawn_thread(
      "zinvo-pack", [tx = std::move(tx), dest, copy = clone_project(project)]() mutable {
        pack_save_worker(std::move(tx), std::move(dest), std::move(copy));
      });
  if (!started) return std::unexpected(started.error());
  PackSave save;
  save.receiver = std::move(rx);
  save.path = dest;
  save.snapshot = clone_project(project);
  save.total_bytes = pack_media_bytes(collect_pack_media(project.media));
  return save;
}

namespace {

// Applies one message; true when it ended the save.
bool apply(PackSave& save, PackMsg msg, PackOutcome& out) {
  if (const auto* p = msg.get<PackMsg::Progress>()) {
    save.progress = static_cast<float>(static_cast<double>(p->done) /
                                       static_cast<double>(std::max<std::uint64_t>(p->total, 1)));
    return false;
  }
  if (msg.get<PackMsg::Done>()) {
    out.state = PackOutcome::State::Done;
    return true;
  }
  out.state = PackOutcome::State::Failed;
  out.error = std::move(std::get<PackMsg::Failed>(msg.kind).error);
  return true;
}

PackOutcome lost() { return {PackOutcome::State::Failed, std::string(kPackLost)}; }

}  // namespace

PackOutcome poll_pack_save(PackSave& save) {
  PackOutcome out;
  while (auto msg = save.receiver.try_recv())
    if (apply(save, std::move(*msg), out)) return out;
  return save.receiver.disconnected() ? lost() : out;
}

PackOutcome wait_pack_save(PackSave& save) {
  PackOutcome out;
  for (;;) {
    if (auto msg = save.receiver.recv_for(std::chrono::milliseconds(500))) {
      if (apply(save, std::move(*msg), out)) return out;
    } else if (save.receiver.disconnected()) {
      return lost();
    }
  }
}

std::string pack_saved_status(std::uint64_t total_bytes) {
  char text[96];
  std::snprintf(text, sizeof text, "Saved with media included (%.0f MB)",
                static_cast<double>(total_bytes) / 1'000'000.0);
  return text;
}

std::string pack_failed_status(std::string_view error) {
  return "Could not save: " + std::string(error);
}

}  // namespace zinvo
