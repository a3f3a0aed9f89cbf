/* The still-image module's C interface: OpenImageIO's readers and PNG writer
   behind a handful of functions, in a shared library of its own that the
   media library opens with dlopen at the first still read or written, so a
   process that never touches a still never loads OpenImageIO's libraries.
   Texts (error texts, written bytes) come back through a callback; nothing
   the module allocates outlives a call except a reader handle. */
#ifndef ZINVO_STILL_MODULE_H
#define ZINVO_STILL_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZINVO_STILL_MODULE_VERSION 2
#define ZINVO_STILL_MODULE_ENTRY "zinvo_still_module_v2"

/* Receives `len` bytes at `data` (a text or written file bytes). */
typedef void (*zinvo_still_bytes_fn)(void* ctx, const char* data, size_t len);

/* What a reader announces before any sample is decoded. */
struct zinvo_still_spec {
  int64_t width, height, nchannels, depth;
  uint64_t sample_size; /* bytes of one sample in the reader's own format */
  int64_t orientation;  /* the file's EXIF orientation, 1 (as stored) when it gives none */
};

enum zinvo_still_status {
  ZINVO_STILL_OK = 0,
  ZINVO_STILL_UNSUPPORTED = 1, /* no reader of that format */
  ZINVO_STILL_FAILED = 2,      /* error text sent through the callback */
  ZINVO_STILL_THREW = 3,       /* an exception, its text sent through the callback */
  ZINVO_STILL_THREW_UNKNOWN = 4 /* an exception without text */
};

struct zinvo_still_module {
  uint32_t version; /* ZINVO_STILL_MODULE_VERSION */
  /* Opens `path` with the reader of `format` (an OpenImageIO format name)
     only, associated alpha never multiplied in. On ZINVO_STILL_OK `*reader`
     is a handle for read and close. */
  int (*open)(const char* format, const char* path, struct zinvo_still_spec* spec, void** reader,
              zinvo_still_bytes_fn error, void* ctx);
  /* Reads the whole first subimage as 8-bit samples, `nchannels` a pixel. */
  int (*read)(void* reader, int nchannels, uint8_t* out, zinvo_still_bytes_fn error, void* ctx);
  /* Closes and frees a reader handle. */
  void (*close)(void* reader);
  /* Encodes tightly packed RGBA8 rows as the PNG writer lays them out, the
     file's bytes sent through `bytes`. */
  int (*encode_png)(const uint8_t* rgba, uint32_t width, uint32_t height,
                    zinvo_still_bytes_fn bytes, zinvo_still_bytes_fn error, void* ctx);
};

/* The module's one exported symbol, named ZINVO_STILL_MODULE_ENTRY. */
const struct zinvo_still_module* zinvo_still_module_v2(void);

#ifdef __cplusplus
}
#endif

#endif
