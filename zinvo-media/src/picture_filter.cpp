// The in-process reader's filter chain: one libavfilter graph from a buffer
// source through the chain to a buffer sink.
#include "picture_filter.hpp"

#include <utility>

#include "zinvo/media/mf.hpp"

namespace zinvo {

namespace {
// Pictures enter through send, which builds the graph from the first one and again when size or
// pixel format changes, and leave through receive until it answers false. The graph and its two
// end pointers are set and cleared together, so null ends mean that no graph is ready. A rebuild
// frees the old graph with whatever it still holds.
const av::FilterApi& flt = av::filter_api();
}  // namespace

MediaResult<PictureFilter> PictureFilter::create(std::string chain, AVRational time_base) {
  // The constructor is private, so each object starts here and the library is loaded before its
  // first call through flt.
  if (auto ok = av::load_filters(); !ok) return std::unexpected(MediaError::msg(ok.error()));
  return PictureFilter(std::move(chain), time_base);
}

// The source is left with null pointers, so its destructor frees nothing; the graph has one owner.
PictureFilter::PictureFilter(PictureFilter&& o) noexcept
    : chain_(std::move(o.chain_)),
      time_base_(o.time_base_),
      output_time_base_(o.output_time_base_),
      graph_(std::exchange(o.graph_, nullptr)),
      in_(std::exchange(o.in_, nullptr)),
      out_(std::exchange(o.out_, nullptr)),
      width_(o.width_),
      height_(o.height_),
      format_(o.format_) {}

PictureFilter& PictureFilter::operator=(PictureFilter&& o) noexcept {
  if (this != &o) {
    // The old graph must go before its pointer is overwritten; the self check keeps this from
    // freeing the graph being assigned.
    release();
    chain_ = std::move(o.chain_);
    time_base_ = o.time_base_;
    output_time_base_ = o.output_time_base_;
    graph_ = std::exchange(o.graph_, nullptr);
    in_ = std::exchange(o.in_, nullptr);
    out_ = std::exchange(o.out_, nullptr);
    width_ = o.width_, height_ = o.height_, format_ = o.format_;
  }
  return *this;
}

PictureFilter::~PictureFilter() { release(); }

void PictureFilter::release() {
  if (graph_) flt.avfilter_graph_free(&graph_);
  graph_ = nullptr;
  // Both ends belong to the graph and were freed with it, so they are only cleared.
  in_ = out_ = nullptr;
}

MediaResult<void> PictureFilter::build(const AVFrame* f) {
  release();
  graph_ = flt.avfilter_graph_alloc();
  if (!graph_) return std::unexpected(mf_error("filter", AVERROR(ENOMEM)));
  // The whole graph in one text, its two ends named so they can be found.
  const std::string text =
      "buffer@in=video_size=" + std::to_string(f->width) + "x" + std::to_string(f->height) +
      ":pix_fmt=" + std::to_string(f->format) + ":time_base=" + std::to_string(time_base_.num) +
      "/" + std::to_string(time_base_.den) + ":pixel_aspect=1/1," + chain_ + ",buffersink@out";
  // For a 1920x1080 picture of format 0, time base 1/25 and chain "yadif", the text is
  // "buffer@in=video_size=1920x1080:pix_fmt=0:time_base=1/25:pixel_aspect=1/1,yadif,buffersink@out".
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  int rc = flt.avfilter_graph_parse2(graph_, text.c_str(), &inputs, &outputs);
  // The parser hands these lists of unconnected pads to the caller, so they are freed whether or
  // not parsing succeeded.
  flt.avfilter_inout_free(&inputs);
  flt.avfilter_inout_free(&outputs);
  if (rc >= 0) rc = flt.avfilter_graph_config(graph_, nullptr);
  if (rc < 0) {
    release();
    return std::unexpected(mf_error("filter", rc));
  }
  // The parser keeps the whole "filter@id" text as the instance name, so the lookup needs both
  // parts.
  in_ = flt.avfilter_graph_get_filter(graph_, "buffer@in");
  out_ = flt.avfilter_graph_get_filter(graph_, "buffersink@out");
  if (!in_ || !out_) {
    release();
    return std::unexpected(mf_error("filter", AVERROR_BUG));
  }
  width_ = f->width, height_ = f->height, format_ = f->format;
  // Known only once the graph is configured; until the first successful build it stays 0/0.
  output_time_base_ = flt.av_buffersink_get_time_base(out_);
  return {};
}

MediaResult<void> PictureFilter::send(AVFrame* picture) {
  if (!picture) {
    if (!in_) return {};  // no picture ever came: nothing to drain
    // A null frame marks the end of input, after which receive can fetch what the filters held
    // back.
    if (const int rc = flt.av_buffersrc_add_frame_flags(in_, nullptr, 0); rc < 0)
      return std::unexpected(mf_error("filter", rc));
    return {};
  }
  if (!graph_ || picture->width != width_ || picture->height != height_ ||
      picture->format != format_) {
    if (auto ok = build(picture); !ok) return ok;
  }
  // KEEP_REF makes the source take its own reference instead of emptying the caller's frame.
  if (const int rc = flt.av_buffersrc_add_frame_flags(in_, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
      rc < 0)
    return std::unexpected(mf_error("filter", rc));
  return {};
}

MediaResult<bool> PictureFilter::receive(AVFrame* out) {
  if (!out_) return false;
  const int rc = flt.av_buffersink_get_frame(out_, out);
  if (rc == 0) return true;
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return false;
  return std::unexpected(mf_error("filter", rc));
}

}  // namespace zinvo
