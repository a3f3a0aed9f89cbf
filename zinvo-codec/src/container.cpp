// Container writer (4 MiB buffer, header written last) and reader (read-only
// memory map, validated header and indexes).
#include "zinvo/codec/container.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "text_util.hpp"

namespace zinvo {
namespace {

// Writes a container as a 512-byte header, frame and audio payloads in call order, then the frame
// index, the audio index and the peaks, and reads it back through a memory map. A writer runs from
// create through the add calls to finish, which appends the indexes, seeks to the front and
// replaces the zeroed placeholder with the real header. A failed append is kept in failed_, and
// later add calls and finish return it. The reader checks the index entries against the file
// length in open, so frame, peaks and read_audio can slice the map without checking offsets again.
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kSourceBytes = 384;
// Appends of at least this many bytes skip the write buffer.
constexpr std::size_t kDirectBytes = 256 * 1024;

// Stores the low n bytes of v, lowest first, whatever the host order: put(p, 0x1234, 2) writes
// 0x34, 0x12. Higher bytes of v are dropped, so callers must know that the value fits.
void put(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  // The byte is widened to 64 bits first; shifting a plain int by 32 or more would be undefined.
  for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}
// Copying the bytes keeps the exact bit pattern, where a cast would convert the value: 1.0f gives
// 0x3F800000, not 1.
std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float bits_float(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Call it directly after the failing system call, before anything else can change errno.
CodecError last_io() { return CodecError::from_errno(errno); }

// a + b, or nothing when it overflows 64 bits.
std::optional<std::uint64_t> add64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
// a * b, or nothing on overflow: 2^60 index entries of 16 bytes would need 2^64 bytes and give
// nothing.
std::optional<std::uint64_t> mul64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- map

std::expected<MappedFile, CodecError> MappedFile::open(const std::filesystem::path& path,
                                                       bool keep_file) {
  // Only a regular file, opened without waiting on a FIFO or a device.
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const int fd = file->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_io());
  MappedFile m;
  // mmap refuses a length of zero, so an empty file leaves the map null with size 0 and still
  // opens; ContainerReader::open then rejects it by its length.
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return std::unexpected(last_io());
    m.data_ = static_cast<const std::uint8_t*>(p);
    m.size_ = static_cast<std::size_t>(st.st_size);
  }
  // The mapping stays valid without the descriptor.
  if (keep_file) m.fd_ = file->release();
  return m;
}

// Fills the whole of `out` or fails. pread takes an explicit position and leaves the descriptor's
// own offset alone, so concurrent reads through one map object do not disturb each other.
std::expected<void, CodecError> MappedFile::read(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) const {
  if (fd_ < 0) return std::unexpected(CodecError::unsupported("reads of an unkept file"));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_io());
    // End of file before `out` is full, for example because the file shrank after it was mapped.
    if (n == 0) return std::unexpected(CodecError::truncated());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void MappedFile::release(std::span<const std::uint8_t> range) const {
  if (range.empty() || range.data() < data_ || range.data() + range.size() > data_ + size_) return;
  // Only pages that lie wholly inside the range: the pages at its ends may
  // hold bytes of its neighbours, which other readers may be using now.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(range.data());
  // The start is rounded up and the end down. With 4096-byte pages, a range from address 5000 of
  // 10000 bytes gives first = 8192 and last = 12288, so one page is released; a range without a
  // whole page gives first >= last and releases nothing.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + range.size()) / page * page;
  // Unwritten pages of a read-only private file map are read again from the
  // file; a refusal only leaves the pages resident.
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The source is left with a null map and descriptor -1, so its destructor neither unmaps nor
// closes what now belongs to this object.
MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      fd_(std::exchange(o.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    this->~MappedFile();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

// The map stays usable afterwards, but read() fails with "unsupported". Setting -1 also keeps the
// destructor from closing the same number again; a repeated call does nothing.
void MappedFile::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

// ---------------------------------------------------------------- writer

std::expected<ContainerWriter, CodecError> ContainerWriter::create(const std::filesystem::path& path,
                                                                   ContainerMeta meta, OutputOptions options) {
  // add_audio divides by the channel count, so zero must not get past this point.
  if (meta.audio && (meta.audio->channels < 1 || meta.audio->channels > 8))
    return std::unexpected(CodecError::unsupported("audio channel count"));
  // The header is written last, at the front: the output must seek.
  options.seekable = true;
  auto file = OutputFile::create(path, options);
  if (!file) return std::unexpected(file.error());
  ContainerWriter w;
  w.meta_ = std::move(meta);
  w.file_ = std::move(*file);
  w.buffer_.reserve(kBufferBytes);
  // The zeros push the first payload byte to offset 512. Until finish replaces them, the reader's
  // magic check refuses the file.
  w.buffer_.assign(kHeaderBytes, 0);  // placeholder for the header
  return w;
}

ContainerWriter::ContainerWriter(ContainerWriter&& o) noexcept { *this = std::move(o); }

ContainerWriter& ContainerWriter::operator=(ContainerWriter&& o) noexcept {
  if (this != &o) {
    meta_ = std::move(o.meta_);
    file_ = std::move(o.file_);
    buffer_ = std::move(o.buffer_);
    frame_index_ = std::move(o.frame_index_);
    audio_index_ = std::move(o.audio_index_);
    peaks_ = std::move(o.peaks_);
    pos_ = o.pos_;
    audio_frames_ = o.audio_frames_;
    std::copy(std::begin(o.peak_max_), std::end(o.peak_max_), peak_max_);
    peak_count_ = o.peak_count_;
    failed_ = o.failed_;
  }
  return *this;
}

ContainerWriter::~ContainerWriter() = default;

std::expected<void, CodecError> ContainerWriter::flush() {
  if (buffer_.empty()) return {};
  auto r = file_.write({buffer_});
  // The buffer is emptied even when the write failed, so its bytes are not retried; callers must
  // treat the error as final, which they do by setting failed_.
  buffer_.clear();
  return r;
}

// Queues bytes in file order but does not move pos_; add_frame and add_audio advance it themselves
// once the append has succeeded.
std::expected<void, CodecError> ContainerWriter::append(const void* data, std::size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // A block this large (a coded frame) goes to the file from where it lies,
  // in one call with what is buffered before it, instead of being copied
  // through the buffer.
  if (len >= kDirectBytes) {
    auto r = file_.write({buffer_, {p, len}});
    buffer_.clear();
    return r;
  }
  // Flushing first keeps the buffer within the capacity reserved in create, so the insert need not
  // reallocate. A block that gets here is below 256 KiB and fits an empty buffer.
  if (buffer_.size() + len > kBufferBytes) {
    if (auto r = flush(); !r) return r;
  }
  buffer_.insert(buffer_.end(), p, p + len);
  return {};
}

std::expected<void, CodecError> ContainerWriter::add_frame(std::span<const std::uint8_t> frame) {
  if (failed_) return std::unexpected(*failed_);
  if (file_.fd() < 0) return std::unexpected(CodecError::from_errno(EBADF));
  if (!meta_.video) return std::unexpected(CodecError::unsupported("file has no video stream"));
  // The index stores a frame's size in four bytes.
  if (frame.size() > UINT32_MAX) return std::unexpected(CodecError::unsupported("coded frame too large"));
  if (auto r = append(frame.data(), frame.size()); !r) {
    failed_ = r.error();
    return r;
  }
  // The entry takes pos_ before it advances, which is where this frame begins. It is added only
  // after the append succeeded, so the index never names bytes that were refused.
  frame_index_.push_back({pos_, static_cast<std::uint32_t>(frame.size())});
  pos_ += frame.size();
  return {};
}

// Adds a second index entry for the same bytes: the frame count grows by one while no payload is
// written and pos_ stays. Before the first frame there is nothing to repeat and the call succeeds
// without effect.
std::expected<void, CodecError> ContainerWriter::repeat_last_frame() {
  if (failed_) return std::unexpected(*failed_);
  if (!frame_index_.empty()) frame_index_.push_back(frame_index_.back());
  return {};
}

std::expected<void, CodecError> ContainerWriter::add_audio(std::span<const float> samples) {
  if (failed_) return std::unexpected(*failed_);
  if (file_.fd() < 0) return std::unexpected(CodecError::from_errno(EBADF));
  if (!meta_.audio) return std::unexpected(CodecError::unsupported("file has no audio stream"));
  const std::size_t c = meta_.audio->channels;
  // Samples are interleaved and only whole audio frames are stored: 7 samples at 2 channels give n
  // = 3, and the last sample is left out.
  const std::size_t n = samples.size() / c;
  if (n == 0) return {};
  if (n > UINT32_MAX) return std::unexpected(CodecError::unsupported("audio block too long"));
  // x86-64 stores f32 little-endian already.
  if (auto r = append(samples.data(), n * c * sizeof(float)); !r) {
    failed_ = r.error();
    return r;
  }
  // first_frame is the running total before this block, so chunks are in ascending order without
  // gaps, which the binary search in read_audio relies on.
  audio_index_.push_back({audio_frames_, pos_, static_cast<std::uint32_t>(n)});
  pos_ += 4 * n * c;
  audio_frames_ += n;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < c; ++k) {
      const float a = std::fabs(samples[i * c + k]);
      if (a > peak_max_[k]) peak_max_[k] = a;  // NaN never raises the peak
    }
    // The count carries over between calls, so peak groups do not follow block borders: a first
    // block of 300 frames completes one group and leaves 44 frames pending.
    if (++peak_count_ == 256) flush_peaks();
  }
  return {};
}

void ContainerWriter::flush_peaks() {
  const std::size_t c = meta_.audio ? meta_.audio->channels : 0;
  for (std::size_t k = 0; k < c; ++k) {
    const float v = std::round(std::min(peak_max_[k], 1.0f) * 255.0f);  // halves away from zero
    peaks_.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)));
    peak_max_[k] = 0.0f;
  }
  peak_count_ = 0;
}

std::expected<ContainerMeta, CodecError> ContainerWriter::finish() {
  if (failed_) return std::unexpected(*failed_);
  if (file_.fd() < 0) return std::unexpected(CodecError::from_errno(EBADF));
  // Drops the buffered bytes, discards the output and records the error, so that no later call can
  // go on with a half-written file.
  const auto fail = [&](CodecError e) {
    buffer_.clear();
    file_.discard();
    failed_ = e;
    return std::unexpected(e);
  };
  // A last group of fewer than 256 frames still gets its peaks. This must come before the block
  // below is sized from peaks_.size().
  if (meta_.audio && peak_count_ != 0) flush_peaks();
  const std::uint64_t V = pos_, F = frame_index_.size(), A = audio_index_.size();
  std::vector<std::uint8_t> block(16 * F + 24 * A + peaks_.size());
  std::uint8_t* p = block.data();
  for (const FrameEntry& e : frame_index_) {
    put(p, e.offset, 8);
    put(p + 8, e.size, 4);
    put(p + 12, 0, 4);
    p += 16;
  }
  for (const AudioChunk& e : audio_index_) {
    put(p, e.first_frame, 8);
    put(p + 8, e.offset, 8);
    put(p + 16, e.frames, 4);
    put(p + 20, 0, 4);
    p += 24;
  }
  std::copy(peaks_.begin(), peaks_.end(), p);
  if (auto r = append(block.data(), block.size()); !r) return fail(r.error());

  // The counts come from what was really added, repeats included, and replace those the caller
  // passed to create.
  if (meta_.video) meta_.video->frames = F;
  if (meta_.audio) meta_.audio->frames = audio_frames_;

  std::uint8_t h[kHeaderBytes] = {};
  std::memcpy(h, "ZINVOMV1", 8);
  put(h + 8, kHeaderBytes, 4);
  // Bit 0 marks video and bit 1 audio, so a file with both has 3. The reader looks at the fields
  // of a stream only when its bit is set.
  put(h + 12, (meta_.video ? 1u : 0u) | (meta_.audio ? 2u : 0u), 4);
  if (const auto& v = meta_.video) {
    put(h + 16, v->width, 4);
    put(h + 20, v->height, 4);
    h[24] = static_cast<std::uint8_t>(v->chroma);
    h[25] = v->depth;
    h[26] = v->color.matrix;
    h[27] = v->color.full_range ? 1 : 0;
    h[28] = v->color.transfer;
    h[29] = v->color.primaries;
    put(h + 32, v->fps_num, 4);
    put(h + 36, v->fps_den, 4);
    put(h + 40, v->frames, 8);
    put(h + 120, float_bits(v->quality), 4);
  }
  if (const auto& a = meta_.audio) {
    put(h + 48, a->rate, 4);
    put(h + 52, a->channels, 2);
    put(h + 54, 1, 2);
    put(h + 56, a->frames, 8);
  }
  put(h + 64, V, 8);
  // The three tables follow the payload directly: with F = 10 and A = 2 the audio index starts at
  // V + 160 and the peaks at V + 208. These sums must match the order in which the block was
  // filled.
  put(h + 72, V + 16 * F, 8);
  put(h + 80, A, 4);
  put(h + 88, V + 16 * F + 24 * A, 8);
  put(h + 96, peaks_.size(), 8);
  put(h + 104, meta_.source_size, 8);
  put(h + 112, meta_.source_mtime, 8);
  // A longer source is cut at 384 bytes, which reach exactly to the header's end. A shorter one is
  // ended by the zeros already in h; one of full length has no terminator, hence strnlen in the
  // reader.
  std::memcpy(h + 128, meta_.source.data(), std::min(meta_.source.size(), kSourceBytes));

  // The tail must reach the file before the seek, or it would be written over the front.
  if (auto r = flush(); !r) return fail(r.error());
  if (::lseek(file_.fd(), 0, SEEK_SET) != 0) return fail(last_io());
  buffer_.assign(h, h + kHeaderBytes);
  if (auto r = flush(); !r) return fail(r.error());
  if (auto r = file_.commit(); !r) {
    failed_ = r.error();
    return std::unexpected(*failed_);
  }
  failed_ = CodecError::from_errno(EBADF);  // spent
  return meta_;
}

// ---------------------------------------------------------------- reader

namespace {

// Reads `count` entries of `size` bytes each from `offset` of the mapped
// file with reads of its descriptor, a block at a time, and hands each to
// `take`, which may refuse it.
template <class Take>
std::expected<void, CodecError> read_entries(const MappedFile& file, std::uint64_t offset,
                                             std::uint64_t count, std::size_t size, Take&& take) {
  constexpr std::uint64_t kBlock = 4096;
  // The block holds at most 4096 entries, 96 KiB for the audio index, however large the count is.
  // With a count of zero nothing is read.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(count, kBlock)) * size);
  for (std::uint64_t done = 0; done < count;) {
    const auto n = static_cast<std::size_t>(std::min(count - done, kBlock));
    const std::span<std::uint8_t> part = std::span(block).first(n * size);
    if (auto ok = file.read(offset + done * size, part); !ok) return ok;
    for (std::size_t i = 0; i < n; ++i) {
      if (auto ok = take(done + i, part.data() + i * size); !ok) return ok;
    }
    done += n;
  }
  return {};
}

}  // namespace

std::expected<std::shared_ptr<const ContainerReader>, CodecError> ContainerReader::open(
    const std::filesystem::path& path, FrameReads reads) {
  // The header and the indexes are read from the descriptor, not through the
  // map: a page touched through a map counts in the process's resident size
  // for each map of it (with the pages the kernel maps around it), so many
  // readers of one file, or of many files, would each hold the first and the
  // last pages of their file. Opening faults in nothing; frames, peaks and
  // audio are read through the map when they are used.
  auto map = MappedFile::open(path, true);
  if (!map) return std::unexpected(map.error());
  const std::uint64_t file_len = map->bytes().size();
  if (file_len < kHeaderBytes) return std::unexpected(CodecError::truncated());
  std::uint8_t h[kHeaderBytes];
  if (auto ok = map->read(0, h); !ok) return std::unexpected(ok.error());
  if (std::memcmp(h, "ZINVOMV1", 8) != 0) return std::unexpected(CodecError::bad_magic());
  const std::uint32_t flags = static_cast<std::uint32_t>(get(h + 12, 4));

  std::shared_ptr<ContainerReader> r(new ContainerReader());
  ContainerMeta& m = r->meta_;
  if (flags & 1) {
    // Checked before the cast below, so that Chroma never holds a value outside its enumerators.
    if (h[24] >= 3) return std::unexpected(CodecError::corrupt("chroma"));
    ContainerVideo v;
    v.width = static_cast<std::uint32_t>(get(h + 16, 4));
    v.height = static_cast<std::uint32_t>(get(h + 20, 4));
    // Our own guard: callers size pictures from these fields.
    if (v.width < 1 || v.width > 32768 || v.height < 1 || v.height > 32768)
      return std::unexpected(CodecError::corrupt("video dimensions"));
    v.chroma = static_cast<Chroma>(h[24]);
    v.depth = h[25];
    // The header bytes are not taken in ascending order: finish stores transfer at 28 and
    // primaries at 29, and both places must change together.
    v.color = {h[26], h[29], h[28], h[27] != 0};
    v.fps_num = static_cast<std::uint32_t>(get(h + 32, 4));
    v.fps_den = static_cast<std::uint32_t>(get(h + 36, 4));
    v.frames = get(h + 40, 8);
    v.quality = bits_float(static_cast<std::uint32_t>(get(h + 120, 4)));
    m.video = v;
  }
  if (flags & 2) {
    ContainerAudio a;
    a.rate = static_cast<std::uint32_t>(get(h + 48, 4));
    a.channels = static_cast<std::uint16_t>(get(h + 52, 2));
    a.frames = get(h + 56, 8);
    m.audio = a;
  }
  m.source_size = get(h + 104, 8);
  m.source_mtime = get(h + 112, 8);
  const auto* src = reinterpret_cast<const char*>(h + 128);
  m.source = utf8_lossy(std::string_view(src, strnlen(src, kSourceBytes)));

  const std::uint64_t F = m.video ? m.video->frames : 0;
  const std::uint64_t A = get(h + 80, 4);
  const std::uint64_t vi = get(h + 64, 8), ai = get(h + 72, 8), po = get(h + 88, 8), pl = get(h + 96, 8);
  const auto v_len = mul64(F, 16);
  const auto v_end = v_len ? add64(vi, *v_len) : std::nullopt;
  // A comes from four bytes, so 24 * A stays below 2^37 and needs no checked multiplication,
  // unlike F, which is a full 64-bit value.
  const auto a_end = add64(ai, 24 * A);
  const auto p_end = add64(po, pl);
  if (!v_end || !a_end || !p_end) return std::unexpected(CodecError::corrupt("index"));
  // Sums that overflow were reported as corrupt above; a table that merely ends past the file
  // counts as truncated.
  if (*v_end > file_len || *a_end > file_len || *p_end > file_len) return std::unexpected(CodecError::truncated());

  using Step = std::expected<void, CodecError>;
  // Resizing is left until after the length check: 16 * F bytes are known to lie in the file, so a
  // false count cannot ask for more memory than the file's size justifies.
  r->frame_index_.resize(F);
  auto frames = read_entries(*map, vi, F, 16, [&](std::uint64_t i, const std::uint8_t* e) {
    FrameEntry fe{get(e, 8), static_cast<std::uint32_t>(get(e + 8, 4))};
    // This check is what lets frame() cut its span out of the map without testing the offset.
    const auto end = add64(fe.offset, fe.size);
    if (!end || *end > file_len) return Step(std::unexpected(CodecError::corrupt("frame offset")));
    r->frame_index_[i] = fe;
    return Step();
  });
  if (!frames) return std::unexpected(frames.error());
  const std::uint64_t bpf = m.audio ? 4u * m.audio->channels : 0;
  r->audio_index_.resize(A);
  auto chunks = read_entries(*map, ai, A, 24, [&](std::uint64_t i, const std::uint8_t* e) {
    AudioChunk c{get(e, 8), get(e + 8, 8), static_cast<std::uint32_t>(get(e + 16, 4))};
    const auto end = add64(c.offset, std::uint64_t{c.frames} * bpf);
    if (!end || *end > file_len) return Step(std::unexpected(CodecError::corrupt("audio offset")));
    r->audio_index_[i] = c;
    return Step();
  });
  if (!chunks) return std::unexpected(chunks.error());
  r->peaks_offset_ = po;
  r->peaks_len_ = pl;
  // In this mode frames are reached through the map only, and read_frame fails with "unsupported";
  // otherwise the reader keeps one descriptor open for its lifetime.
  if (reads == FrameReads::kMap) map->close_file();
  r->map_ = std::move(*map);
  return std::shared_ptr<const ContainerReader>(std::move(r));
}

// The span points into the map and is valid only as long as the reader lives. An index past the
// end gives nothing.
std::optional<std::span<const std::uint8_t>> ContainerReader::frame(std::uint64_t i) const {
  if (i >= frame_index_.size()) return std::nullopt;
  return bytes().subspan(frame_index_[i].offset, frame_index_[i].size);
}

// Repeated frames share their bytes, so this drops the pages of the repeats too; using them later
// reads those pages from the file again.
void ContainerReader::release_frame(std::uint64_t i) const {
  if (auto coded = frame(i)) map_.release(*coded);
}

// Copies the frame through the descriptor without touching the map. The result is the front part
// of `out`: a 600-byte frame read into 1000 bytes returns the first 600. An index past the end and
// a buffer that is too small both report truncation.
std::expected<std::span<const std::uint8_t>, CodecError> ContainerReader::read_frame(
    std::uint64_t i, std::span<std::uint8_t> out) const {
  if (i >= frame_index_.size() || out.size() < frame_index_[i].size)
    return std::unexpected(CodecError::truncated());
  const std::span<std::uint8_t> coded = out.first(frame_index_[i].size);
  if (auto ok = map_.read(frame_index_[i].offset, coded); !ok) return std::unexpected(ok.error());
  return coded;
}

// A frame carries its own format, and a caller may have sized its picture from the container's. A
// parse error is passed on first; then a difference in size, chroma or depth is refused.
std::expected<FrameHeader, CodecError> check_frame_header(std::span<const std::uint8_t> frame,
                                                          const ContainerVideo& video) {
  auto h = FrameHeader::parse(frame);
  if (!h) return h;
  if (h->format.width != video.width || h->format.height != video.height ||
      h->format.chroma != video.chroma || h->format.depth != video.depth)
    return std::unexpected(CodecError::corrupt("frame size differs from the container"));
  return h;
}

std::span<const std::uint8_t> ContainerReader::peaks() const {
  return bytes().subspan(peaks_offset_, peaks_len_);
}

void ContainerReader::read_audio(std::uint64_t start, std::span<float> out) const {
  // Everything starts as silence, so gaps between chunks, positions past the last chunk and a
  // leftover partial frame need no further handling.
  std::fill(out.begin(), out.end(), 0.0f);
  if (!meta_.audio || meta_.audio->channels == 0) return;
  const std::uint64_t c = meta_.audio->channels;
  const std::uint64_t n = out.size() / c;
  if (n == 0 || audio_index_.empty()) return;
  // The chunk starting at `start`, else the last one before it, else the first.
  auto it = std::lower_bound(audio_index_.begin(), audio_index_.end(), start,
                             [](const AudioChunk& a, std::uint64_t v) { return a.first_frame < v; });
  // With chunks starting at 0 and 1000 and start = 300, the search finds the chunk at 1000, and
  // the step back gives the one that holds frame 300.
  if (it == audio_index_.end() || it->first_frame != start) it = it == audio_index_.begin() ? it : it - 1;
  std::uint64_t p = start, d = 0;
  const std::uint8_t* base = bytes().data();
  // p is the position in the recording and d the number of output frames settled so far; they
  // advance together, so p - d stays equal to start.
  for (; d < n && it != audio_index_.end();) {
    if (p < it->first_frame) {
      const std::uint64_t g = std::min(n - d, it->first_frame - p);
      p += g;
      d += g;
      continue;
    }
    const std::uint64_t o = p - it->first_frame;
    // A chunk that ends at or before p is passed over. For start = 300 and n = 1000 with chunks of
    // 1000 frames, the first gives 700 frames and the next one 300.
    if (o < it->frames) {
      const std::uint64_t m = std::min<std::uint64_t>(n - d, it->frames - o);
      // Copied as bytes because a chunk may begin at any file offset, so the mapped samples need
      // not be aligned for float.
      std::memcpy(out.data() + d * c, base + it->offset + 4 * c * o, m * c * sizeof(float));
      p += m;
      d += m;
    }
    ++it;
  }
}

}  // namespace zinvo
