// Preloaded into the editor by bench/playback-window.sh: wraps
// SDL_GL_SwapWindow and, for every frame the window presents, appends one
// line "<CLOCK_MONOTONIC ns> <hash>" to the file named by SWAP_LOG. The hash
// is taken over one row of the back buffer across the middle of the viewer
// (SWAP_ROW: rows from the window's top, as a fraction of its height; columns
// SWAP_X0..SWAP_X1, fractions of its width), read just before the swap, so
// that the script can count the presents that show a new picture beside all
// of them.
//   cc -O2 -shared -fPIC bench/swap_count.c -o swap_count.so -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;
typedef void (*swap_fn)(SDL_Window*);
typedef void* (*proc_fn)(const char*);
typedef void (*size_fn)(SDL_Window*, int*, int*);
typedef void (*read_pixels_fn)(int, int, int, int, unsigned, unsigned, void*);
typedef void (*get_int_fn)(unsigned, int*);
typedef void (*bind_fb_fn)(unsigned, unsigned);
typedef void (*read_buffer_fn)(unsigned);

#define GL_READ_FRAMEBUFFER 0x8CA8
#define GL_READ_FRAMEBUFFER_BINDING 0x8CAA
#define GL_READ_BUFFER 0x0C02
#define GL_BACK 0x0405
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401

static int log_fd = -1;
static read_pixels_fn read_pixels;
static get_int_fn get_int;
static bind_fb_fn bind_fb;
static read_buffer_fn read_buffer;
static uint32_t row[8192];

static double env_fraction(const char* name, double fallback) {
  const char* v = getenv(name);
  return v ? atof(v) : fallback;
}

void SDL_GL_SwapWindow(SDL_Window* window) {
  static swap_fn real;
  static size_fn drawable_size;
  if (!real) {
    real = (swap_fn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    drawable_size = (size_fn)dlsym(RTLD_NEXT, "SDL_GL_GetDrawableSize");
    proc_fn proc = (proc_fn)dlsym(RTLD_NEXT, "SDL_GL_GetProcAddress");
    read_pixels = (read_pixels_fn)proc("glReadPixels");
    get_int = (get_int_fn)proc("glGetIntegerv");
    bind_fb = (bind_fb_fn)proc("glBindFramebuffer");
    read_buffer = (read_buffer_fn)proc("glReadBuffer");
    const char* path = getenv("SWAP_LOG");
    if (path) log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  uint64_t hash = 1469598103934665603ull;
  int w = 0, h = 0;
  drawable_size(window, &w, &h);
  const int x0 = (int)(w * env_fraction("SWAP_X0", 0.35));
  int n = (int)(w * env_fraction("SWAP_X1", 0.65)) - x0;
  if (n > 8192) n = 8192;
  const int y = h - 1 - (int)(h * env_fraction("SWAP_ROW", 0.33));
  if (n > 0 && y >= 0 && read_pixels && get_int && bind_fb && read_buffer) {
    int fb = 0, buffer = 0;
    get_int(GL_READ_FRAMEBUFFER_BINDING, &fb);
    bind_fb(GL_READ_FRAMEBUFFER, 0);
    get_int(GL_READ_BUFFER, &buffer);
    read_buffer(GL_BACK);
    read_pixels(x0, y, n, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
    read_buffer((unsigned)buffer);
    bind_fb(GL_READ_FRAMEBUFFER, (unsigned)fb);
    for (int i = 0; i < n; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  }
  real(window);
  if (log_fd >= 0) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[64];
    const int len = snprintf(line, sizeof line, "%lld %016llx\n",
                             (long long)ts.tv_sec * 1000000000ll + ts.tv_nsec,
                             (unsigned long long)hash);
    if (write(log_fd, line, (size_t)len) < 0) {
    }
  }
}
