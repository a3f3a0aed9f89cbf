// The libav functions the media code calls, reached through one table that
// `av_load` fills at the first media open: the five libraries are opened then
// with dlopen instead of by the program's loader, so that the editor and the
// console tool start without libav and the hundred libraries behind it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <expected>
#include <string>

namespace zinvo::av {

// X(library, function) for every function of the table.
#define ZINVO_AV_FUNCTIONS(X)                 \
  X(avutil, av_buffer_ref)                    \
  X(avutil, av_buffer_unref)                  \
  X(avutil, av_channel_layout_channel_from_index) \
  X(avutil, av_channel_layout_copy)           \
  X(avutil, av_channel_layout_default)        \
  X(avutil, av_channel_layout_uninit)         \
  X(avutil, av_dict_free)                     \
  X(avutil, av_dict_get)                      \
  X(avutil, av_dict_set)                      \
  X(avutil, av_frame_alloc)                   \
  X(avutil, av_frame_copy_props)              \
  X(avutil, av_frame_free)                    \
  X(avutil, av_frame_get_buffer)              \
  X(avutil, av_frame_make_writable)           \
  X(avutil, av_frame_unref)                   \
  X(avutil, av_hwdevice_ctx_create)           \
  X(avutil, av_hwdevice_iterate_types)        \
  X(avutil, av_hwframe_transfer_data)         \
  X(avutil, av_log_set_level)                 \
  X(avutil, av_opt_set_double)                \
  X(avutil, av_pix_fmt_desc_get)              \
  X(avutil, av_strerror)                      \
  X(swresample, swr_alloc_set_opts2)          \
  X(swresample, swr_convert)                  \
  X(swresample, swr_free)                     \
  X(swresample, swr_get_out_samples)          \
  X(swresample, swr_init)                     \
  X(swresample, swr_next_pts)                 \
  X(swscale, sws_freeContext)                 \
  X(swscale, sws_getCachedContext)            \
  X(swscale, sws_getCoefficients)             \
  X(swscale, sws_getColorspaceDetails)        \
  X(swscale, sws_getContext)                  \
  X(swscale, sws_isSupportedInput)            \
  X(swscale, sws_isSupportedOutput)           \
  X(swscale, sws_scale)                       \
  X(swscale, sws_setColorspaceDetails)        \
  X(avcodec, av_packet_alloc)                 \
  X(avcodec, av_packet_free)                  \
  X(avcodec, av_packet_get_side_data)         \
  X(avcodec, av_packet_rescale_ts)            \
  X(avcodec, av_packet_unref)                 \
  X(avcodec, avcodec_alloc_context3)          \
  X(avcodec, avcodec_find_decoder)            \
  X(avcodec, avcodec_find_encoder_by_name)    \
  X(avcodec, avcodec_flush_buffers)           \
  X(avcodec, avcodec_free_context)            \
  X(avcodec, avcodec_get_hw_config)           \
  X(avcodec, avcodec_open2)                   \
  X(avcodec, avcodec_parameters_from_context) \
  X(avcodec, avcodec_parameters_to_context)   \
  X(avcodec, avcodec_pix_fmt_to_codec_tag)    \
  X(avcodec, avcodec_receive_frame)           \
  X(avcodec, avcodec_receive_packet)          \
  X(avcodec, avcodec_send_frame)              \
  X(avcodec, avcodec_send_packet)             \
  X(avformat, av_codec_get_tag)               \
  X(avformat, av_guess_frame_rate)            \
  X(avformat, av_interleaved_write_frame)     \
  X(avformat, av_read_frame)                  \
  X(avformat, av_write_trailer)               \
  X(avformat, avformat_alloc_output_context2) \
  X(avformat, avformat_close_input)           \
  X(avformat, avformat_find_stream_info)      \
  X(avformat, avformat_free_context)          \
  X(avformat, avformat_get_riff_video_tags)   \
  X(avformat, avformat_index_get_entries_count) \
  X(avformat, avformat_new_stream)            \
  X(avformat, avformat_open_input)            \
  X(avformat, avformat_write_header)          \
  X(avformat, avio_closep)                    \
  X(avformat, avio_open2)                     \
  X(avformat, av_guess_sample_aspect_ratio)   \
  X(avformat, av_stream_get_side_data)

struct Api {
#define ZINVO_AV_MEMBER(lib, name) decltype(&::name) name = nullptr;
  ZINVO_AV_FUNCTIONS(ZINVO_AV_MEMBER)
#undef ZINVO_AV_MEMBER
};

// Opens the libraries of the versions the program was built against and
// resolves every function of the table, once; each later call returns the
// first call's outcome. Fails with "cannot load the media libraries: {why}".
std::expected<void, std::string> load();

// The table: its functions may be called once `load` has succeeded.
const Api& api();

// The filter functions, in a table of their own: libavfilter (and the many
// libraries behind it) is opened only when a source first needs a filter
// (deinterlacing, turning a picture), never for plain sources.
#define ZINVO_AVFILTER_FUNCTIONS(X) \
  X(avfilter_graph_alloc)           \
  X(avfilter_graph_config)          \
  X(avfilter_graph_free)            \
  X(avfilter_graph_get_filter)      \
  X(avfilter_graph_parse2)          \
  X(avfilter_inout_free)            \
  X(av_buffersink_get_frame)        \
  X(av_buffersink_get_time_base)    \
  X(av_buffersrc_add_frame_flags)

struct FilterApi {
#define ZINVO_AVFILTER_MEMBER(name) decltype(&::name) name = nullptr;
  ZINVO_AVFILTER_FUNCTIONS(ZINVO_AVFILTER_MEMBER)
#undef ZINVO_AVFILTER_MEMBER
};

// Opens libavfilter of the version the program was built against and
// resolves the filter table, once (after `load`); later calls return the
// first outcome. Fails with "cannot load the filter library: {why}".
std::expected<void, std::string> load_filters();

// The filter table: its functions may be called once `load_filters` has
// succeeded.
const FilterApi& filter_api();

}  // namespace zinvo::av
