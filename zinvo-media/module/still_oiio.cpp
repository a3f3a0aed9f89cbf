// The still-image module: OpenImageIO's reader of one named format and its
// PNG writer, behind the C interface of still_module.h. Built as a shared
// library of its own so that only processes that read or write a still load
// OpenImageIO and the libraries it brings. No exception leaves a call: one
// is reported as a status with its text.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "still_module.h"

namespace {

void send(zinvo_still_bytes_fn fn, void* ctx, const std::string& text) {
  fn(ctx, text.data(), text.size());
}

// Runs `body`, turning an exception into its status and text.
template <class Body>
int guarded(zinvo_still_bytes_fn error, void* ctx, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    send(error, ctx, e.what());
    return ZINVO_STILL_THREW;
  } catch (...) {
    return ZINVO_STILL_THREW_UNKNOWN;
  }
}

using Reader = std::unique_ptr<OIIO::ImageInput>;

int open_reader(const char* format, const char* path, zinvo_still_spec* out, void** reader,
                zinvo_still_bytes_fn error, void* ctx) {
  return guarded(error, ctx, [&] {
    // The reader of the named format only: its open never hands the file to
    // another format's reader.
    auto in = OIIO::ImageInput::create(std::string(format));
    if (!in) return int{ZINVO_STILL_UNSUPPORTED};
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // alpha is dropped, never multiplied in
    OIIO::ImageSpec spec;
    if (!in->open(path, spec, config)) {
      send(error, ctx, in->geterror());
      return int{ZINVO_STILL_FAILED};
    }
    *out = {spec.width, spec.height,        spec.nchannels,
            spec.depth, spec.format.size(), spec.get_int_attribute("Orientation", 1)};
    *reader = new Reader(std::move(in));
    return int{ZINVO_STILL_OK};
  });
}

int read_reader(void* reader, int nchannels, std::uint8_t* samples, zinvo_still_bytes_fn error,
                void* ctx) {
  return guarded(error, ctx, [&] {
    auto& in = *static_cast<Reader*>(reader);
    if (!in->read_image(0, 0, 0, nchannels, OIIO::TypeDesc::UINT8, samples)) {
      send(error, ctx, in->geterror());
      return int{ZINVO_STILL_FAILED};
    }
    in->close();
    return int{ZINVO_STILL_OK};
  });
}

void close_reader(void* reader) {
  try {
    delete static_cast<Reader*>(reader);
  } catch (...) {
  }
}

int encode_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
               zinvo_still_bytes_fn bytes, zinvo_still_bytes_fn error, void* ctx) {
  return guarded(error, ctx, [&] {
    std::vector<unsigned char> file;
    OIIO::Filesystem::IOVecOutput proxy(file);
    auto out = OIIO::ImageOutput::create("png");
    if (!out) {
      send(error, ctx, OIIO::geterror());
      return int{ZINVO_STILL_FAILED};
    }
    if (!out->set_ioproxy(&proxy)) {
      send(error, ctx, "PNG writer without memory output");
      return int{ZINVO_STILL_FAILED};
    }
    OIIO::ImageSpec spec(static_cast<int>(width), static_cast<int>(height), 4,
                         OIIO::TypeDesc::UINT8);
    if (!out->open("frame.png", spec)) {
      send(error, ctx, out->geterror());
      return int{ZINVO_STILL_FAILED};
    }
    if (!out->write_image(OIIO::TypeDesc::UINT8, rgba)) {
      const std::string err = out->geterror();
      out->close();
      send(error, ctx, err);
      return int{ZINVO_STILL_FAILED};
    }
    if (!out->close()) {
      send(error, ctx, out->geterror());
      return int{ZINVO_STILL_FAILED};
    }
    bytes(ctx, reinterpret_cast<const char*>(file.data()), file.size());
    return int{ZINVO_STILL_OK};
  });
}

const zinvo_still_module kModule{ZINVO_STILL_MODULE_VERSION, open_reader, read_reader,
                                 close_reader, encode_png};

}  // namespace

extern "C" __attribute__((visibility("default"))) const zinvo_still_module* zinvo_still_module_v2(
    void) {
  return &kModule;
}
