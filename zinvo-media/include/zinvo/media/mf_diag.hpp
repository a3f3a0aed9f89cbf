// The in-process reader's diagnostic log for `zinvo_cli probe`: how the
// libav reader sees a file in software and with a hardware decoding device,
// which coded format its first video stream has, and which of five output
// formats the reader could deliver. Formats are named by subtype GUIDs of
// the FourCC family (FourCC, then 0000-0010-8000-00AA00389B71).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zinvo {

struct SubtypeGuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const SubtypeGuid&, const SubtypeGuid&) = default;
};

// The FourCC-family GUID of a FourCC given as four characters ("NV12") or
// as its first field (22 for RGB32).
SubtypeGuid fourcc_guid(std::uint32_t first_field);
SubtypeGuid fourcc_guid(const char (&fourcc)[5]);

// "NV12", "P010", "HEVC", "HEVC_ES", "H264", "AV1", "VP90", "YUY2", "IYUV",
// "I420", "RGB32" (first field 22), "ARGB32" (21), else the GUID as
// 8-4-4-4-12 upper-case hexadecimal digits.
std::string subtype_name(const SubtypeGuid& guid);

// A hardware decoding device, the counterpart of the other platform's video
// device and its manager: the first libav device type that opens. Null when
// none does.
struct HwDevice;
struct HwDeviceFree {
  void operator()(HwDevice* d) const;
};
std::unique_ptr<HwDevice, HwDeviceFree> create_hw_device();

// The diagnostic log, one line per step, each ending in "\n":
//   "open (hw={}): {}"            the reader failed to open the file
//   "no hardware device"          (hw=true) no device that the first video
//                                 stream's decoder supports opened (any
//                                 device type for a file without video)
//   "hw={} native[0] {} profile {}"  the first video stream's coded format
//                                 (subtype_name of its FourCC) and profile
//   "hw={} set {} -> {}"          for NV12, P010, IYUV, YUY2, RGB32: Ok(())
//                                 when the decoder opens (with the device for
//                                 hw=true) and its pictures convert to that
//                                 format, else Err("libav's message")
// Never fails.
std::string open_mf_reader(const std::filesystem::path& path);

}  // namespace zinvo
