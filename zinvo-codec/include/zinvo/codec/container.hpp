// The container file (".znv", magic "ZINVOMV1"): a 512-byte header, the body
// of coded frames and interleaved f32 audio blocks, a video index, an audio
// index and a waveform summary of one peak byte per channel per 256 sample
// frames. Written front to back by ContainerWriter (header last), read
// through a read-only memory map by ContainerReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zinvo/codec/color.hpp"
#include "zinvo/codec/error.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/types.hpp"

namespace zinvo {

// One video index entry: where a coded frame lies in the file.
struct FrameEntry {
  std::uint64_t offset = 0;  // file offset of the frame's first byte
  std::uint32_t size = 0;    // the frame's length in bytes
  friend bool operator==(const FrameEntry&, const FrameEntry&) = default;
};

// One audio index entry: a block of interleaved f32 sample frames.
struct AudioChunk {
  std::uint64_t first_frame = 0;  // index of its first sample frame in the stream
  std::uint64_t offset = 0;       // file offset of its first sample
  std::uint32_t frames = 0;       // sample frames in the block
  friend bool operator==(const AudioChunk&, const AudioChunk&) = default;
};

struct ContainerVideo {
  std::uint32_t width = 0, height = 0;  // luma size in pixels
  std::uint8_t depth = 8;               // bits per sample of the coded pictures
  Chroma chroma = Chroma::C420;
  ColorInfo color;
  std::uint32_t fps_num = 0, fps_den = 1;
  std::uint64_t frames = 0;  // coded frames (index entries)
  float quality = 0.0f;      // 0 lossless, else the Quality's base value
  friend bool operator==(const ContainerVideo&, const ContainerVideo&) = default;
};

struct ContainerAudio {
  std::uint64_t frames = 0;  // sample frames per channel
  std::uint32_t rate = 0;    // sample frames per second
  std::uint16_t channels = 0;
  friend bool operator==(const ContainerAudio&, const ContainerAudio&) = default;
};

struct ContainerMeta {
  std::optional<ContainerVideo> video;
  std::optional<ContainerAudio> audio;
  std::string source;              // the source path (UTF-8)
  std::uint64_t source_size = 0;   // bytes
  std::uint64_t source_mtime = 0;  // seconds since 1970-01-01 UTC, 0 unknown
  friend bool operator==(const ContainerMeta&, const ContainerMeta&) = default;
};

// A read-only memory map of a whole file, unmapped on destruction.
class MappedFile {
 public:
  // With `keep_file` the file stays open beside the map, for `read`.
  static std::expected<MappedFile, CodecError> open(const std::filesystem::path& path,
                                                    bool keep_file = false);
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // Gives back the memory of the whole pages inside `range` (a slice of
  // bytes()): the next read of them faults them in again from the file, so
  // their bytes stay the same. A pass that reads a file once keeps its
  // resident memory to what it is reading now instead of the whole file.
  void release(std::span<const std::uint8_t> range) const;
  // Copies the file's bytes from `offset` into `out` with reads of the file
  // (opened with `keep_file`), not through the map, whose pages stay
  // unmapped. A read past the file's end (a file cut short since it was
  // mapped) is Truncated.
  std::expected<void, CodecError> read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Closes the descriptor kept beside the map; the map stays.
  void close_file();

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;
};

// Writes one container. Owned by one thread. Call create, then add_frame /
// repeat_last_frame / add_audio in any mix, then finish once. The file is
// written through an OutputFile: staged beside the target and renamed over
// it by finish, so a reader that has the old file mapped keeps reading it,
// and a writer dropped unfinished removes its temporary and leaves the
// target as it was. After an I/O failure every later call fails with that
// error, so no file with misplaced offsets can be finished.
class ContainerWriter {
 public:
  static constexpr std::size_t kBufferBytes = 4u << 20;  // 4 MiB write buffer

  // Checks the audio channel count (1..8), opens the output (OutputFile,
  // which must be seekable: the header is written last) and reserves the
  // header. `options` says how the output waits and stops.
  static std::expected<ContainerWriter, CodecError> create(const std::filesystem::path& path, ContainerMeta meta,
                                                           OutputOptions options = {});

  ContainerWriter(ContainerWriter&& o) noexcept;
  ContainerWriter& operator=(ContainerWriter&& o) noexcept;
  ContainerWriter(const ContainerWriter&) = delete;
  ContainerWriter& operator=(const ContainerWriter&) = delete;
  ~ContainerWriter();

  // Appends one coded frame and indexes it. Refuses a frame of 4 GiB or more
  // (the index holds 32-bit sizes) and a writer made without video.
  std::expected<void, CodecError> add_frame(std::span<const std::uint8_t> frame);
  // Appends a copy of the last index entry without writing bytes, so that one
  // coded frame stands for the next frame number too. Nothing when empty.
  std::expected<void, CodecError> repeat_last_frame();
  // Appends the whole sample frames of interleaved f32 samples as one audio
  // block and updates the peaks. Refuses more than 2^32 - 1 frames per call.
  std::expected<void, CodecError> add_audio(std::span<const float> samples);
  // Writes the indexes, the peaks and last the header, commits the file to
  // its target and returns the metadata with the counts filled in. The
  // writer is spent.
  std::expected<ContainerMeta, CodecError> finish();

  const ContainerMeta& meta() const { return meta_; }
  std::span<const FrameEntry> frame_index() const { return frame_index_; }

 private:
  ContainerWriter() = default;
  std::expected<void, CodecError> append(const void* data, std::size_t len);
  std::expected<void, CodecError> flush();
  void flush_peaks();

  ContainerMeta meta_;
  OutputFile file_;
  std::vector<std::uint8_t> buffer_;
  std::vector<FrameEntry> frame_index_;
  std::vector<AudioChunk> audio_index_;
  std::vector<std::uint8_t> peaks_;
  std::uint64_t pos_ = 512;  // file offset of the next body byte
  std::uint64_t audio_frames_ = 0;
  float peak_max_[8] = {};
  std::uint64_t peak_count_ = 0;
  std::optional<CodecError> failed_;
};

// An opened container, immutable after open and shared between threads by
// std::shared_ptr. Frames and peaks are slices of the map.
class ContainerReader {
 public:
  // How frames' bytes are reached: through the map alone, or also by reads
  // of the file (`read_frame`), which keeps a descriptor open for the
  // reader's life.
  enum class FrameReads { kMap, kMapAndFile };
  // Maps the file and checks the header and both indexes, read from the
  // file's descriptor so that opening touches no page of the map.
  static std::expected<std::shared_ptr<const ContainerReader>, CodecError> open(
      const std::filesystem::path& path, FrameReads reads = FrameReads::kMap);

  const ContainerMeta& meta() const { return meta_; }
  // The coded bytes of frame i; nothing when i is not below the frame count.
  std::optional<std::span<const std::uint8_t>> frame(std::uint64_t i) const;
  // The peak bytes: per 256-frame group one byte per channel, interleaved.
  std::span<const std::uint8_t> peaks() const;
  // Fills `out` with interleaved samples from sample frame `first` on; what
  // no audio block covers stays zero. Never fails.
  void read_audio(std::uint64_t first, std::span<float> out) const;

  std::span<const FrameEntry> frame_index() const { return frame_index_; }
  std::span<const AudioChunk> audio_index() const { return audio_index_; }
  // The whole mapped file.
  std::span<const std::uint8_t> bytes() const { return map_.bytes(); }
  // Gives back the resident memory of frame i's coded bytes (see
  // MappedFile::release); a later frame(i) still reads the same bytes.
  void release_frame(std::uint64_t i) const;
  // Copies frame i's coded bytes into the front of `out` (at least that many
  // bytes) with reads of the file, for a reader opened with kMapAndFile, and
  // returns them. A pass that reads every frame once this way leaves the
  // frames' pages out of the process: mapping a page and taking it down
  // again costs more than copying it. Truncated for a frame i that does not
  // exist or does not fit `out`, and for a file cut short since its opening.
  std::expected<std::span<const std::uint8_t>, CodecError> read_frame(
      std::uint64_t i, std::span<std::uint8_t> out) const;

 private:
  ContainerReader() = default;
  MappedFile map_;
  ContainerMeta meta_;
  std::vector<FrameEntry> frame_index_;
  std::vector<AudioChunk> audio_index_;
  std::uint64_t peaks_offset_ = 0, peaks_len_ = 0;
};

// Reads the header of a coded frame of a container and refuses a frame whose
// picture differs from the one the container announces (size, chroma or
// depth): Corrupt "frame size differs from the container". Each frame carries
// its own size, so a damaged or edited container header would otherwise give
// pictures of another size than its readers allocate and announce.
std::expected<FrameHeader, CodecError> check_frame_header(std::span<const std::uint8_t> frame,
                                                          const ContainerVideo& video);

}  // namespace zinvo
