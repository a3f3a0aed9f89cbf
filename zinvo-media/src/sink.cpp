// Codec names of the export options and the staged output file of the sinks.
#include "zinvo/media/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "zinvo/codec/container.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {

std::string_view export_codec_name(std::uint8_t codec) {
  static constexpr std::array<std::string_view, 4> kNames{"H.264", "HEVC", "AV1", "Zinvo Lossless (ZNV1)"};
  return codec < kNames.size() ? kNames[codec] : std::string_view("unknown");
}

MediaResult<StagedFile> StagedFile::create(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  if (written_in_place(target)) return StagedFile(target, target, true);
  const std::filesystem::path dir = target.parent_path();
  const std::string name = target.filename().string();
  // Staged files of this target left by an export that was killed.
  reclaim_stale_files(dir, name + ".", ".part");
  // O_EXCL makes the name ours alone; a name in use (another export, a
  // left-over file) moves on to the next number rather than overwriting it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string part = name + "." + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".part";
    std::filesystem::path temp = dir.empty() ? std::filesystem::path(part) : dir / part;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return StagedFile(target, std::move(temp), false);
    }
    if (errno != EEXIST) return std::unexpected(MediaError::from_errno(errno));
  }
  return std::unexpected(MediaError::from_errno(EEXIST));
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::move(o.temp_)), direct_(o.direct_) {
  o.temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    direct_ = o.direct_;
    o.temp_.clear();
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (temp_.empty()) return;
  if (!direct_) ::unlink(temp_.c_str());
  temp_.clear();
}

MediaResult<void> StagedFile::commit() {
  if (temp_.empty()) return std::unexpected(MediaError::msg("output already finished"));
  if (direct_) {
    temp_.clear();
    return {};
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return std::unexpected(MediaError::from_errno(err));
  }
  temp_.clear();
  return {};
}

}  // namespace zinvo
