// first_frame PROGRAM [ARGS...]: starts PROGRAM (an argument vector, no
// shell), prints the milliseconds from just before its start until the X
// server maps its first window, then waits for it to end. The editor maps
// its window once its first frame is drawn and presented, so the figure is
// the time until a user sees the first frame.
#include <X11/Xlib.h>
#include <poll.h>
#include <stdbool.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: first_frame PROGRAM [ARGS...]\n");
    return 2;
  }
  // A server without clients resets, and refuses connections meanwhile.
  Display* d = NULL;
  for (int i = 0; i < 50 && !d; ++i) {
    d = XOpenDisplay(NULL);
    if (!d) usleep(20000);
  }
  if (!d) {
    fprintf(stderr, "first_frame: cannot open the display\n");
    return 2;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  const double start = now_ms();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  double mapped = -1;
  int status = 0;
  bool ended = false;
  while (mapped < 0 && !ended) {
    while (mapped < 0 && XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify) mapped = now_ms() - start;
    }
    if (mapped >= 0) break;
    ended = waitpid(child, &status, WNOHANG) == child;  // ended without a window
    struct pollfd fd = {ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 5);
  }
  if (!ended) waitpid(child, &status, 0);
  if (mapped < 0) {
    fprintf(stderr, "first_frame: the program mapped no window\n");
    return 1;
  }
  printf("%.1f\n", mapped);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
