// A libavfilter chain over the decoded pictures of the in-process reader
// (deinterlacing, turning), made for the format and size of the pictures
// it is given.
#pragma once

#include <string>

#include "zinvo/media/av_api.hpp"
#include "zinvo/media/source.hpp"

namespace zinvo {

class PictureFilter {
 public:
  // `chain` in libavfilter's text form; pictures carry times in `time_base`.
  // Fails when the filter library cannot be loaded.
  static MediaResult<PictureFilter> create(std::string chain, AVRational time_base);
  PictureFilter(PictureFilter&& o) noexcept;
  PictureFilter& operator=(PictureFilter&& o) noexcept;
  PictureFilter(const PictureFilter&) = delete;
  PictureFilter& operator=(const PictureFilter&) = delete;
  ~PictureFilter();

  // Hands a picture in memory to the chain (kept by reference; the caller
  // still owns it), or the end of the pictures when null. A picture of
  // another format or size than the last starts a new chain.
  MediaResult<void> send(AVFrame* picture);
  // The next filtered picture into `out`: true when one came, false when
  // the chain needs more input or has given its last picture.
  MediaResult<bool> receive(AVFrame* out);
  // The time base of the filtered pictures' times (filters may refine it;
  // the deinterlacer halves it).
  AVRational output_time_base() const { return output_time_base_; }

 private:
  PictureFilter(std::string chain, AVRational time_base)
      : chain_(std::move(chain)), time_base_(time_base) {}
  MediaResult<void> build(const AVFrame* f);
  void release();

  std::string chain_;
  AVRational time_base_{};
  AVRational output_time_base_{};
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* in_ = nullptr;
  AVFilterContext* out_ = nullptr;
  int width_ = 0, height_ = 0, format_ = -1;
};

}  // namespace zinvo
