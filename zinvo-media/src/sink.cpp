// Codec names of the export options and the staged output file of the sinks.
#include "zinvo/media/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "zinvo/codec/container.hpp"
#include "zinvo/media/temp_files.hpp"

namespace zinvo {

std::string_view export_codec_name(std::uint8_t codec) {
  static constexpr std::array<std::string_view, 4> kNames{"H.264", "HEVC", "AV1", "Zinvo Lossless (ZNV1)"};
  return codec < kNames.size() ? kNames[codec] : std::string_view("unknown");
}

MediaResult<StagedFile> StagedFile::create(const std::filesystem::path& target) {
  auto where = output_target(target);
  if (!where) return std::unexpected(MediaError::from_errno(where.error().io.value()));
  if (where->in_place) return StagedFile(target, target, true, -1);
  const std::filesystem::path& file = where->file;
  const std::filesystem::path dir = file.parent_path();
  const std::string name = file.filename().string();
  // Staged files of this target left by an export that was killed.
  reclaim_stale_files(dir, name + ".", ".part");
  auto temp = create_temporary(dir, name, ".part");
  if (!temp) return std::unexpected(temp.error());
  return StagedFile(file, std::move(temp->path), false, temp->fd);
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      direct_(o.direct_),
      lock_(std::exchange(o.lock_, -1)) {
  o.temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    direct_ = o.direct_;
    lock_ = std::exchange(o.lock_, -1);
    o.temp_.clear();
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::release_lock() {
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

void StagedFile::discard() {
  if (!temp_.empty() && !direct_) ::unlink(temp_.c_str());
  temp_.clear();
  release_lock();
}

MediaResult<void> StagedFile::commit() {
  if (temp_.empty()) return std::unexpected(MediaError::msg("output already finished"));
  if (direct_) {
    temp_.clear();
    return {};
  }
  // Renamed while the lock is held, so no reclaim takes the finished file
  // for a leftover.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return std::unexpected(MediaError::from_errno(err));
  }
  temp_.clear();
  release_lock();
  return {};
}

MediaResult<void> write_whole_file(const std::filesystem::path& target, std::string_view bytes) {
  auto staged = StagedFile::create(target);
  if (!staged) return std::unexpected(staged.error());
  const int fd = ::open(staged->temp().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(MediaError::from_errno(errno));
  const auto written =
      write_pieces(fd, {std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())});
  const int close_err = ::close(fd) != 0 ? errno : 0;
  if (!written) return std::unexpected(MediaError::from_errno(written.error().io.value()));
  if (close_err != 0) return std::unexpected(MediaError::from_errno(close_err));
  return staged->commit();
}

}  // namespace zinvo
