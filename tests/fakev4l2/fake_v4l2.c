// SPDX-License-Identifier: GPL-3.0-or-later
/* Fake V4L2 cameras for one process, loaded with LD_PRELOAD.
 *
 * /dev/video<N> exists only as the layout file named by ORVANTA_FAKE_V4L2 says
 * (format in README.md beside this file). The library stands in for open,
 * close, ioctl, mmap, munmap, select and poll on those paths and on the fds it
 * hands out; every other path and fd goes straight to the C library.
 *
 * Each opened node is a memfd: its number is a real, unique fd, and mmap of a
 * buffer maps the memfd at the buffer's offset, so the caller reads exactly the
 * bytes DQBUF filled in. Frames fall due on the rate's grid from STREAMON;
 * select and poll compute readiness from that grid (the memfd itself is never
 * waited on) and wait in short slices so that a layout change (an unplug)
 * wakes a waiting reader promptly.
 */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
  MAX_CAMERAS = 16,
  MAX_BUSES = 8,
  MAX_NODES = 64,
  MAX_NODE_NUMBER = 255,
  MAX_FORMATS = 2,
  MAX_RATES = 8,
  MAX_FDS = 4096,
  MAX_BUFFERS = 32,
  NAME_LEN = 32,
  PATH_LEN = 512,
  FPS = 30, /* every format's one rate unless the layout names others */
  /* A waiting select/poll looks at the layout this often, so an unplug ends
   * a wait within a few tens of milliseconds, as the kernel's wake-up would. */
  WAIT_SLICE_MS = 20,
  /* MJPG costs this fraction of the raw stream's bus bandwidth. */
  MJPG_COST_DIVISOR = 5,
};

struct camera {
  char id[NAME_LEN];
  char card[NAME_LEN];
  char bus_info[NAME_LEN];
  char bus[NAME_LEN];
  unsigned char rgb[3];
  char jpeg_path[PATH_LEN];
  unsigned char *jpeg;
  size_t jpeg_size;
  uint32_t formats[MAX_FORMATS];
  int format_count;
  uint32_t width, height;
  int busy;
  unsigned plug;
  /* Defects of MJPG frames, each "one frame in N" (0: never), as cheap
   * webcams and busy USB hubs deliver them. */
  unsigned stray_every;    /* two junk bytes before the end marker */
  unsigned cut_every;      /* cut short, as by a lost USB transfer */
  unsigned empty_every;    /* bytesused 0 */
  unsigned huge_every;     /* a header claiming 65520 x 65520 pixels */
  unsigned half_every;     /* a header claiming half the width and height */
  uint32_t current_format; /* device state: kept across re-reads of the layout */
  /* Frame rates offered per format (same order as formats), fastest first,
   * and the rate set: device state like current_format. */
  uint32_t rates[MAX_FORMATS][MAX_RATES];
  int rate_count[MAX_FORMATS];
  /* Bit i: rate i is given as UVC gives intervals, in 100 ns units (30 fps
   * as 333333/10000000, a hair faster than 30), not as 1/rate. */
  unsigned uvc_rates[MAX_FORMATS];
  uint32_t current_rate;
};

struct bus {
  char name[NAME_LEN];
  uint64_t budget; /* bytes per second */
};

struct node {
  int number;
  char camera[NAME_LEN];
  int meta;
};

struct layout {
  struct camera cameras[MAX_CAMERAS];
  int camera_count;
  struct bus buses[MAX_BUSES];
  int bus_count;
  struct node nodes[MAX_NODES];
  int node_count;
};

struct vfd {
  int fd; /* the memfd */
  int node;
  char camera[NAME_LEN];
  unsigned plug;
  int meta;
  int nonblock;
  int dead; /* sticky: an unplugged camera's fds never come back */
  /* The format the buffers were made for. */
  uint32_t pixelformat, width, height, sizeimage;
  unsigned buffer_count;
  size_t buffer_stride;
  unsigned char *map;
  int queued[MAX_BUFFERS];
  unsigned queue[MAX_BUFFERS];
  unsigned queue_head, queue_len;
  int streaming;
  int64_t stream_start_ns, next_due_ns;
  int64_t period_ns; /* the camera's frame interval at STREAMON */
  uint64_t cost;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct layout layout;
static char layout_path[PATH_LEN];
static struct stat layout_stat;
static int layout_loaded;
static int debug_log = -1;
static struct vfd *fds[MAX_FDS];

static int (*real_open)(const char *, int, ...);
static int (*real_close)(int);
static int (*real_ioctl)(int, unsigned long, ...);
static void *(*real_mmap)(void *, size_t, int, int, int, off_t);
static int (*real_select)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
static int (*real_poll)(struct pollfd *, nfds_t, int);

/* dlsym returns an object pointer; ISO C has no conversion to a function
 * pointer, so the bytes are copied. */
static void resolve(void *slot, const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (!symbol) {
    fprintf(stderr, "fake_v4l2: no %s to forward to\n", name);
    abort();
  }
  memcpy(slot, &symbol, sizeof symbol);
}

static pthread_once_t resolved = PTHREAD_ONCE_INIT;
static void resolve_all(void) {
  resolve(&real_open, "open");
  resolve(&real_close, "close");
  resolve(&real_ioctl, "ioctl");
  resolve(&real_mmap, "mmap");
  resolve(&real_select, "select");
  resolve(&real_poll, "poll");
}
static void ensure_resolved(void) { pthread_once(&resolved, resolve_all); }

static int debugging(void) {
  if (debug_log < 0) {
    const char *value = getenv("ORVANTA_FAKE_V4L2_DEBUG");
    debug_log = value && *value && strcmp(value, "0") != 0;
  }
  return debug_log;
}

#define LOG(...)                                                                                   \
  do {                                                                                             \
    if (debugging())                                                                               \
      fprintf(stderr, "fake_v4l2: " __VA_ARGS__);                                                  \
  } while (0)

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static struct vfd *lookup(int fd) {
  if (fd < 0 || fd >= MAX_FDS)
    return NULL;
  return __atomic_load_n(&fds[fd], __ATOMIC_ACQUIRE);
}

/* ---- layout file ------------------------------------------------------ */

static void copy_name(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

static int parse_fourcc_list(struct camera *cam, const char *list) {
  cam->format_count = 0;
  char buf[64];
  copy_name(buf, sizeof buf, list);
  for (char *save = NULL, *tok = strtok_r(buf, ",", &save); tok; tok = strtok_r(NULL, ",", &save)) {
    uint32_t fourcc;
    if (strcmp(tok, "YUYV") == 0)
      fourcc = V4L2_PIX_FMT_YUYV;
    else if (strcmp(tok, "MJPG") == 0)
      fourcc = V4L2_PIX_FMT_MJPEG;
    else
      return -1;
    if (cam->format_count == MAX_FORMATS)
      return -1;
    cam->formats[cam->format_count++] = fourcc;
  }
  return cam->format_count > 0 ? 0 : -1;
}

/* ---- frame rates ----------------------------------------------------- */

static int format_index(const struct camera *cam, uint32_t fourcc) {
  for (int i = 0; i < cam->format_count; i++)
    if (cam->formats[i] == fourcc)
      return i;
  return -1;
}

/* rates=MJPG:30/15,YUYV:10: the rates each format offers at the camera's
 * size; "30u" is 30 fps in UVC's units (333333/10000000). A format not named
 * offers 30 fps alone. */
static int parse_rates(struct camera *cam, const char *list) {
  char buf[128];
  copy_name(buf, sizeof buf, list);
  for (char *save = NULL, *tok = strtok_r(buf, ",", &save); tok; tok = strtok_r(NULL, ",", &save)) {
    char *colon = strchr(tok, ':');
    if (!colon)
      return -1;
    *colon = '\0';
    uint32_t fourcc;
    if (strcmp(tok, "YUYV") == 0)
      fourcc = V4L2_PIX_FMT_YUYV;
    else if (strcmp(tok, "MJPG") == 0)
      fourcc = V4L2_PIX_FMT_MJPEG;
    else
      return -1;
    int f = format_index(cam, fourcc);
    if (f < 0)
      return -1;
    cam->rate_count[f] = 0;
    cam->uvc_rates[f] = 0;
    char *rate_save = NULL;
    for (char *r = strtok_r(colon + 1, "/", &rate_save); r; r = strtok_r(NULL, "/", &rate_save)) {
      char *end = NULL;
      unsigned long fps = strtoul(r, &end, 10);
      if (fps == 0 || fps > 240 || cam->rate_count[f] == MAX_RATES)
        return -1;
      if (*end == 'u')
        cam->uvc_rates[f] |= 1u << cam->rate_count[f];
      else if (*end != '\0')
        return -1;
      cam->rates[f][cam->rate_count[f]++] = (uint32_t)fps;
    }
    if (cam->rate_count[f] == 0)
      return -1;
  }
  return 0;
}

/* As UVC chooses: the offered rate of the format whose interval is nearest
 * to 1/fps (a request of 1/30 s where only 1/15 s and 1/10 s are offered
 * gets 1/15 s). */
static uint32_t nearest_rate(const struct camera *cam, uint32_t fourcc, double fps) {
  int f = format_index(cam, fourcc);
  if (f < 0)
    f = 0;
  uint32_t best = cam->rates[f][0];
  double wanted = fps > 0 ? 1.0 / fps : 0.0;
  for (int i = 1; i < cam->rate_count[f]; i++) {
    double d = 1.0 / cam->rates[f][i] - wanted, best_d = 1.0 / best - wanted;
    if ((d < 0 ? -d : d) < (best_d < 0 ? -best_d : best_d))
      best = cam->rates[f][i];
  }
  return best;
}

/* The interval of `rate` as the format lists it: 1/rate, or in UVC's 100 ns
 * units. */
static struct v4l2_fract interval_of(const struct camera *cam, uint32_t fourcc, uint32_t rate) {
  struct v4l2_fract interval = {1, rate};
  int f = format_index(cam, fourcc);
  for (int i = 0; f >= 0 && i < cam->rate_count[f]; i++)
    if (cam->rates[f][i] == rate && (cam->uvc_rates[f] & (1u << i))) {
      interval.numerator = (10000000u + rate / 2) / rate;
      interval.denominator = 10000000u;
    }
  return interval;
}

static void load_jpeg(struct camera *cam) {
  FILE *f = fopen(cam->jpeg_path, "rb");
  if (!f) {
    fprintf(stderr, "fake_v4l2: camera %s: cannot read %s\n", cam->id, cam->jpeg_path);
    return;
  }
  size_t capacity = (size_t)cam->width * cam->height * 2;
  cam->jpeg = malloc(capacity);
  if (cam->jpeg)
    cam->jpeg_size = fread(cam->jpeg, 1, capacity, f);
  fclose(f);
}

/* Splits one line into tokens; a value may be double-quoted to hold spaces
 * (key="Integrated Camera"). Quotes are removed in place. */
static int tokenize(char *line, char **tokens, int max) {
  int count = 0;
  char *p = line;
  while (*p) {
    while (*p == ' ' || *p == '\t')
      p++;
    if (!*p || *p == '#')
      break;
    if (count == max)
      return -1;
    tokens[count++] = p;
    char *out = p;
    int quoted = 0;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"')
        quoted = !quoted;
      else
        *out++ = *p;
      p++;
    }
    if (*p)
      p++;
    *out = '\0';
  }
  return count;
}

static const char *value_of(const char *token, const char *key) {
  size_t n = strlen(key);
  return strncmp(token, key, n) == 0 && token[n] == '=' ? token + n + 1 : NULL;
}

static int parse_camera(struct camera *cam, char **tok, int n) {
  memset(cam, 0, sizeof *cam);
  copy_name(cam->id, sizeof cam->id, tok[1]);
  copy_name(cam->card, sizeof cam->card, "Fake Camera");
  snprintf(cam->bus_info, sizeof cam->bus_info, "usb-fake-%s", tok[1]);
  cam->width = 640;
  cam->height = 480;
  cam->rgb[0] = cam->rgb[1] = cam->rgb[2] = 128;
  cam->formats[0] = V4L2_PIX_FMT_YUYV;
  cam->formats[1] = V4L2_PIX_FMT_MJPEG;
  cam->format_count = 2;
  const char *rates = NULL;
  for (int i = 2; i < n; i++) {
    const char *v;
    if ((v = value_of(tok[i], "card")))
      copy_name(cam->card, sizeof cam->card, v);
    else if ((v = value_of(tok[i], "bus_info")))
      copy_name(cam->bus_info, sizeof cam->bus_info, v);
    else if ((v = value_of(tok[i], "bus")))
      copy_name(cam->bus, sizeof cam->bus, v);
    else if ((v = value_of(tok[i], "jpeg")))
      copy_name(cam->jpeg_path, sizeof cam->jpeg_path, v);
    else if ((v = value_of(tok[i], "busy")))
      cam->busy = atoi(v) != 0;
    else if ((v = value_of(tok[i], "plug")))
      cam->plug = (unsigned)strtoul(v, NULL, 10);
    else if ((v = value_of(tok[i], "stray")))
      cam->stray_every = (unsigned)strtoul(v, NULL, 10);
    else if ((v = value_of(tok[i], "cut")))
      cam->cut_every = (unsigned)strtoul(v, NULL, 10);
    else if ((v = value_of(tok[i], "empty")))
      cam->empty_every = (unsigned)strtoul(v, NULL, 10);
    else if ((v = value_of(tok[i], "huge")))
      cam->huge_every = (unsigned)strtoul(v, NULL, 10);
    else if ((v = value_of(tok[i], "half")))
      cam->half_every = (unsigned)strtoul(v, NULL, 10);
    else if ((v = value_of(tok[i], "colour"))) {
      unsigned long rgb = strtoul(v, NULL, 16);
      cam->rgb[0] = (unsigned char)(rgb >> 16);
      cam->rgb[1] = (unsigned char)(rgb >> 8);
      cam->rgb[2] = (unsigned char)rgb;
    } else if ((v = value_of(tok[i], "size"))) {
      if (sscanf(v, "%ux%u", &cam->width, &cam->height) != 2 || cam->width == 0 ||
          cam->height == 0 || cam->width % 2 != 0 || cam->width > 4096 || cam->height > 4096)
        return -1;
    } else if ((v = value_of(tok[i], "formats"))) {
      if (parse_fourcc_list(cam, v) != 0)
        return -1;
    } else if ((v = value_of(tok[i], "rates")))
      rates = v;
    else
      return -1;
  }
  for (int f = 0; f < MAX_FORMATS; f++) {
    cam->rates[f][0] = FPS;
    cam->rate_count[f] = 1;
    cam->uvc_rates[f] = 0;
  }
  /* After the formats: rates name them. */
  if (rates && parse_rates(cam, rates) != 0)
    return -1;
  cam->current_format = cam->formats[0];
  /* A driver's default interval is its fastest. */
  cam->current_rate = nearest_rate(cam, cam->current_format, 1e9);
  return 0;
}

static void free_layout(struct layout *l) {
  for (int i = 0; i < l->camera_count; i++)
    free(l->cameras[i].jpeg);
  memset(l, 0, sizeof *l);
}

static struct camera *find_camera(struct layout *l, const char *id) {
  for (int i = 0; i < l->camera_count; i++)
    if (strcmp(l->cameras[i].id, id) == 0)
      return &l->cameras[i];
  return NULL;
}

static void parse_layout(FILE *f, struct layout *l) {
  char line[1024];
  int line_number = 0;
  while (fgets(line, sizeof line, f)) {
    line_number++;
    line[strcspn(line, "\r\n")] = '\0';
    char *tok[16];
    int n = tokenize(line, tok, 16);
    if (n == 0)
      continue;
    int ok = 0;
    if (n >= 2 && strcmp(tok[0], "camera") == 0 && l->camera_count < MAX_CAMERAS) {
      struct camera *cam = &l->cameras[l->camera_count];
      ok = parse_camera(cam, tok, n) == 0;
      if (ok) {
        if (cam->jpeg_path[0])
          load_jpeg(cam);
        l->camera_count++;
      }
    } else if (n == 3 && strcmp(tok[0], "bus") == 0 && l->bus_count < MAX_BUSES) {
      const char *v = value_of(tok[2], "budget");
      if (v) {
        copy_name(l->buses[l->bus_count].name, NAME_LEN, tok[1]);
        l->buses[l->bus_count++].budget = strtoull(v, NULL, 10);
        ok = 1;
      }
    } else if (n == 4 && strcmp(tok[0], "node") == 0 && l->node_count < MAX_NODES) {
      struct node *node = &l->nodes[l->node_count];
      char *end;
      long number = strtol(tok[1], &end, 10);
      int meta = strcmp(tok[3], "meta") == 0;
      if (*end == '\0' && number >= 0 && number <= MAX_NODE_NUMBER &&
          (meta || strcmp(tok[3], "capture") == 0)) {
        node->number = (int)number;
        copy_name(node->camera, NAME_LEN, tok[2]);
        node->meta = meta;
        l->node_count++;
        ok = 1;
      }
    }
    if (!ok)
      fprintf(stderr, "fake_v4l2: %s:%d: line not understood\n", layout_path, line_number);
  }
}

/* Re-reads the layout when its file was replaced or changed. Called with the
 * lock held at every intercepted call on a fake path or fd: a stat is cheap. */
static void refresh_layout(void) {
  const char *path = getenv("ORVANTA_FAKE_V4L2");
  if (!path)
    path = "";
  struct stat st;
  int exists = path[0] && stat(path, &st) == 0;
  if (layout_loaded && strcmp(path, layout_path) == 0 &&
      exists == (layout_stat.st_ino != 0 || layout_stat.st_dev != 0) &&
      (!exists ||
       (st.st_ino == layout_stat.st_ino && st.st_dev == layout_stat.st_dev &&
        st.st_mtim.tv_sec == layout_stat.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == layout_stat.st_mtim.tv_nsec && st.st_size == layout_stat.st_size)))
    return;

  static struct layout fresh;
  memset(&fresh, 0, sizeof fresh);
  copy_name(layout_path, sizeof layout_path, path);
  memset(&layout_stat, 0, sizeof layout_stat);
  FILE *f = exists ? fopen(path, "r") : NULL;
  if (f) {
    fstat(fileno(f), &layout_stat);
    parse_layout(f, &fresh);
    fclose(f);
  }
  /* The format set on a camera is the device's state: it survives a re-read
   * unless the camera was replugged. */
  for (int i = 0; i < fresh.camera_count; i++) {
    struct camera *old = find_camera(&layout, fresh.cameras[i].id);
    if (old && old->plug == fresh.cameras[i].plug && old->width == fresh.cameras[i].width &&
        old->height == fresh.cameras[i].height)
      for (int k = 0; k < fresh.cameras[i].format_count; k++)
        if (fresh.cameras[i].formats[k] == old->current_format) {
          fresh.cameras[i].current_format = old->current_format;
          fresh.cameras[i].current_rate =
              nearest_rate(&fresh.cameras[i], old->current_format, old->current_rate);
        }
  }
  free_layout(&layout);
  layout = fresh;
  layout_loaded = 1;
  LOG("layout %s: %d cameras, %d nodes, %d buses\n", path, layout.camera_count, layout.node_count,
      layout.bus_count);
}

static struct node *find_node(int number) {
  for (int i = 0; i < layout.node_count; i++)
    if (layout.nodes[i].number == number)
      return &layout.nodes[i];
  return NULL;
}

/* The fd's camera, or NULL once the camera was unplugged (or replugged: old
 * fds stay dead, as after a real unplug). */
static struct camera *camera_of(struct vfd *v) {
  if (v->dead)
    return NULL;
  struct camera *cam = find_camera(&layout, v->camera);
  struct node *node = find_node(v->node);
  if (!cam || cam->plug != v->plug || !node || node->meta != v->meta ||
      strcmp(node->camera, v->camera) != 0) {
    LOG("fd %d (/dev/video%d): camera %s gone\n", v->fd, v->node, v->camera);
    v->dead = 1;
    v->streaming = 0;
    return NULL;
  }
  return cam;
}

/* ---- open / close ----------------------------------------------------- */

static int video_node_number(const char *path) {
  if (!path || strncmp(path, "/dev/video", 10) != 0)
    return -1;
  const char *p = path + 10;
  if (*p < '0' || *p > '9')
    return -1;
  long n = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9' || n > MAX_NODE_NUMBER * 10)
      return -1;
    n = n * 10 + (*p - '0');
  }
  return n <= MAX_NODE_NUMBER ? (int)n : MAX_NODE_NUMBER + 1;
}

static int fake_open(int number, int flags) {
  pthread_mutex_lock(&lock);
  refresh_layout();
  struct node *node = find_node(number);
  struct camera *cam = node ? find_camera(&layout, node->camera) : NULL;
  if (!cam) {
    pthread_mutex_unlock(&lock);
    LOG("open /dev/video%d: no such node\n", number);
    errno = ENOENT;
    return -1;
  }
  char name[32];
  snprintf(name, sizeof name, "video%d", number);
  int fd = memfd_create(name, (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (fd < 0 || fd >= MAX_FDS) {
    if (fd >= 0)
      real_close(fd);
    pthread_mutex_unlock(&lock);
    errno = EMFILE;
    return -1;
  }
  struct vfd *v = calloc(1, sizeof *v);
  if (!v) {
    real_close(fd);
    pthread_mutex_unlock(&lock);
    errno = ENOMEM;
    return -1;
  }
  v->fd = fd;
  v->node = number;
  copy_name(v->camera, sizeof v->camera, cam->id);
  v->plug = cam->plug;
  v->meta = node->meta;
  v->nonblock = (flags & O_NONBLOCK) != 0;
  __atomic_store_n(&fds[fd], v, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&lock);
  LOG("open /dev/video%d -> fd %d (camera %s, %s)\n", number, fd, v->camera,
      v->meta ? "meta" : "capture");
  return fd;
}

static void release_buffers(struct vfd *v) {
  if (v->map)
    munmap(v->map, v->buffer_stride * v->buffer_count);
  v->map = NULL;
  v->buffer_count = 0;
  v->streaming = 0;
  v->queue_len = v->queue_head = 0;
  memset(v->queued, 0, sizeof v->queued);
  if (ftruncate(v->fd, 0) != 0)
    LOG("fd %d: ftruncate: %s\n", v->fd, strerror(errno));
}

static int open_common(const char *path, int flags, mode_t mode) {
  ensure_resolved();
  int number = video_node_number(path);
  if (number >= 0 && getenv("ORVANTA_FAKE_V4L2"))
    return fake_open(number, flags);
  return real_open(path, flags, mode);
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common(path, flags | O_LARGEFILE, mode);
}

int close(int fd) {
  ensure_resolved();
  struct vfd *v = lookup(fd);
  if (v) {
    pthread_mutex_lock(&lock);
    __atomic_store_n(&fds[fd], NULL, __ATOMIC_RELEASE);
    release_buffers(v);
    pthread_mutex_unlock(&lock);
    LOG("close fd %d\n", fd);
    free(v);
  }
  return real_close(fd);
}

/* ---- frames and formats ---------------------------------------------- */

static uint32_t bytes_per_line(uint32_t fourcc, uint32_t width) {
  return fourcc == V4L2_PIX_FMT_YUYV ? width * 2 : 0;
}

static uint32_t size_image(uint32_t width, uint32_t height) { return width * height * 2; }

static int offers(const struct camera *cam, uint32_t fourcc) {
  for (int i = 0; i < cam->format_count; i++)
    if (cam->formats[i] == fourcc)
      return 1;
  return 0;
}

/* As a driver does: an unoffered format or size becomes the nearest offered. */
static void adjust_format(const struct camera *cam, struct v4l2_pix_format *pix) {
  if (!offers(cam, pix->pixelformat))
    pix->pixelformat = cam->formats[0];
  pix->width = cam->width;
  pix->height = cam->height;
  pix->field = V4L2_FIELD_NONE;
  pix->bytesperline = bytes_per_line(pix->pixelformat, pix->width);
  pix->sizeimage = size_image(pix->width, pix->height);
  pix->colorspace = V4L2_COLORSPACE_SRGB;
  pix->priv = 0;
  pix->flags = 0;
  pix->ycbcr_enc = V4L2_YCBCR_ENC_DEFAULT;
  pix->quantization = V4L2_QUANTIZATION_DEFAULT;
  pix->xfer_func = V4L2_XFER_FUNC_DEFAULT;
}

static uint64_t stream_cost(const struct vfd *v) {
  uint64_t raw = (uint64_t)v->width * v->height * 2 * FPS;
  return v->pixelformat == V4L2_PIX_FMT_MJPEG ? raw / MJPG_COST_DIVISOR : raw;
}

static const struct bus *find_bus(const char *name) {
  for (int i = 0; i < layout.bus_count; i++)
    if (strcmp(layout.buses[i].name, name) == 0)
      return &layout.buses[i];
  return NULL;
}

/* Bandwidth in use on a bus by the streams of this process, but one. */
static uint64_t bus_load(const char *bus, const struct vfd *except) {
  uint64_t used = 0;
  for (int fd = 0; fd < MAX_FDS; fd++) {
    struct vfd *other = fds[fd];
    if (!other || other == except || !other->streaming)
      continue;
    struct camera *cam = camera_of(other);
    if (cam && strcmp(cam->bus, bus) == 0)
      used += other->cost;
  }
  return used;
}

/* The fd of this process holding the camera's buffers, if another one. */
static struct vfd *other_owner(const struct vfd *v) {
  for (int fd = 0; fd < MAX_FDS; fd++) {
    struct vfd *other = fds[fd];
    if (other && other != v && other->buffer_count > 0 && !other->meta &&
        strcmp(other->camera, v->camera) == 0 && other->plug == v->plug && camera_of(other))
      return other;
  }
  return NULL;
}

/* Frame `sequence` falls under a defect that comes once in `every` frames.
 * The defects fall on different frames where they can: the last, the
 * second-last and the third-last frame of each period. */
static int defect_hits(unsigned every, uint32_t sequence, unsigned shift) {
  return every > 0 && (sequence + shift + 1) % every == 0;
}

/* Writes `width` x `height` into the frame header (SOFn) of the JPEG at
 * `dst`, its data left as it was: a hostile header, or the header of a frame
 * of another size, as some cameras send for a few frames after a mode
 * change. */
static void claim_size(unsigned char *dst, size_t n, unsigned width, unsigned height) {
  size_t at = 2;
  while (at + 9 <= n && dst[at] == 0xff) {
    unsigned char marker = dst[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      dst[at + 5] = (unsigned char)(height >> 8);
      dst[at + 6] = (unsigned char)height;
      dst[at + 7] = (unsigned char)(width >> 8);
      dst[at + 8] = (unsigned char)width;
      return;
    }
    at += 2 + ((size_t)dst[at + 2] << 8 | dst[at + 3]);
  }
}

/* An MJPG frame as the camera's JPEG, or with one of its defects. */
static uint32_t fill_mjpg(const struct camera *cam, const struct vfd *v, unsigned char *dst,
                          uint32_t sequence) {
  size_t n = cam->jpeg_size < v->sizeimage ? cam->jpeg_size : v->sizeimage;
  if (n == 0 || defect_hits(cam->empty_every, sequence, 0))
    return 0;
  memcpy(dst, cam->jpeg, n);
  if (defect_hits(cam->huge_every, sequence, 3)) {
    claim_size(dst, n, 65520, 65520);
    return (uint32_t)n;
  }
  if (defect_hits(cam->half_every, sequence, 4)) {
    claim_size(dst, n, v->width / 2, v->height / 2);
    return (uint32_t)n;
  }
  if (defect_hits(cam->cut_every, sequence, 1)) {
    /* Cut at 1/5 to 4/5 of the frame, a different point each time: the end
     * marker and the rest of the picture's data are lost. */
    uint32_t part = sequence / cam->cut_every % 4 + 1;
    return (uint32_t)(n * part / 5);
  }
  /* 2, 4, 8 or 16 junk bytes in turn: libjpeg reads the first few of them
   * ahead as picture data and warns of the rest. */
  size_t junk = (size_t)2 << (cam->stray_every ? sequence / cam->stray_every % 4 : 0);
  if (defect_hits(cam->stray_every, sequence, 2) && n >= 2 && n + junk <= v->sizeimage &&
      cam->jpeg[n - 2] == 0xff && cam->jpeg[n - 1] == 0xd9) {
    /* The junk between the picture's data and its end marker. */
    for (size_t i = 0; i < junk; i++)
      dst[n - 2 + i] = (unsigned char)(0x5a + i);
    dst[n - 2 + junk] = 0xff;
    dst[n - 1 + junk] = 0xd9;
    return (uint32_t)(n + junk);
  }
  return (uint32_t)n;
}

static void fill_frame(const struct camera *cam, const struct vfd *v, unsigned char *dst,
                       uint32_t sequence, uint32_t *bytesused) {
  if (v->pixelformat == V4L2_PIX_FMT_MJPEG) {
    *bytesused = fill_mjpg(cam, v, dst, sequence);
    return;
  }
  /* BT.601 limited range, as cvtColor's YUV2BGR_YUYV expects. */
  double r = cam->rgb[0], g = cam->rgb[1], b = cam->rgb[2];
  unsigned char y = (unsigned char)(16.5 + 0.257 * r + 0.504 * g + 0.098 * b);
  unsigned char u = (unsigned char)(128.5 - 0.148 * r - 0.291 * g + 0.439 * b);
  unsigned char vv = (unsigned char)(128.5 + 0.439 * r - 0.368 * g - 0.071 * b);
  size_t pairs = (size_t)v->width * v->height / 2;
  for (size_t i = 0; i < pairs; i++) {
    dst[4 * i] = y;
    dst[4 * i + 1] = u;
    dst[4 * i + 2] = y;
    dst[4 * i + 3] = vv;
  }
  *bytesused = v->width * v->height * 2;
}

/* A frame can be dequeued: streaming, a buffer queued and the next frame due. */
static int frame_ready(const struct vfd *v, int64_t now) {
  return v->streaming && v->queue_len > 0 && now >= v->next_due_ns;
}

static void describe_buffer(const struct vfd *v, unsigned index, struct v4l2_buffer *buf) {
  buf->index = index;
  buf->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf->memory = V4L2_MEMORY_MMAP;
  buf->length = v->sizeimage;
  buf->m.offset = (uint32_t)(index * v->buffer_stride);
  buf->field = V4L2_FIELD_NONE;
  buf->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
               V4L2_BUF_FLAG_TSTAMP_SRC_SOE | (v->queued[index] ? V4L2_BUF_FLAG_QUEUED : 0);
}

/* ---- ioctl ------------------------------------------------------------ */

static int capture_type(const struct vfd *v, uint32_t type) {
  return !v->meta && type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

static int do_querycap(struct camera *cam, struct vfd *v, struct v4l2_capability *cap) {
  memset(cap, 0, sizeof *cap);
  copy_name((char *)cap->driver, sizeof cap->driver, "uvcvideo");
  copy_name((char *)cap->card, sizeof cap->card, cam->card);
  copy_name((char *)cap->bus_info, sizeof cap->bus_info, cam->bus_info);
  cap->version = (6u << 16) | (1u << 8);
  /* As UVC: the whole device can capture video, each node says what it is. */
  cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                      V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
  cap->device_caps = v->meta
                         ? V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT
                         : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
  return 0;
}

static int do_reqbufs(struct camera *cam, struct vfd *v, struct v4l2_requestbuffers *req) {
  if (!capture_type(v, req->type) || req->memory != V4L2_MEMORY_MMAP)
    return EINVAL;
  if (cam->busy || other_owner(v))
    return EBUSY;
  if (v->streaming && req->count > 0)
    return EBUSY;
  release_buffers(v);
  if (req->count == 0)
    return 0;
  unsigned count = req->count > MAX_BUFFERS ? MAX_BUFFERS : req->count;
  v->pixelformat = cam->current_format;
  v->width = cam->width;
  v->height = cam->height;
  v->sizeimage = size_image(v->width, v->height);
  long page = sysconf(_SC_PAGESIZE);
  v->buffer_stride = ((size_t)v->sizeimage + (size_t)page - 1) / (size_t)page * (size_t)page;
  if (ftruncate(v->fd, (off_t)(v->buffer_stride * count)) != 0)
    return ENOMEM;
  void *map =
      real_mmap(NULL, v->buffer_stride * count, PROT_READ | PROT_WRITE, MAP_SHARED, v->fd, 0);
  if (map == MAP_FAILED)
    return ENOMEM;
  v->map = map;
  v->buffer_count = count;
  req->count = count;
  req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
  return 0;
}

static int do_qbuf(struct camera *cam, struct vfd *v, struct v4l2_buffer *buf) {
  (void)cam;
  if (!capture_type(v, buf->type) || buf->memory != V4L2_MEMORY_MMAP ||
      buf->index >= v->buffer_count || v->queued[buf->index])
    return EINVAL;
  v->queued[buf->index] = 1;
  v->queue[(v->queue_head + v->queue_len) % MAX_BUFFERS] = buf->index;
  v->queue_len++;
  describe_buffer(v, buf->index, buf);
  return 0;
}

static int do_dqbuf(struct camera *cam, struct vfd *v, struct v4l2_buffer *buf) {
  if (!capture_type(v, buf->type) || buf->memory != V4L2_MEMORY_MMAP)
    return EINVAL;
  if (!v->streaming)
    return EINVAL;
  int64_t now = now_ns();
  if (!frame_ready(v, now))
    return EAGAIN; /* the blocking case waits in the caller */
  unsigned index = v->queue[v->queue_head];
  v->queue_head = (v->queue_head + 1) % MAX_BUFFERS;
  v->queue_len--;
  v->queued[index] = 0;
  int64_t due = v->next_due_ns;
  uint32_t sequence = (uint32_t)((due - v->stream_start_ns) / v->period_ns) - 1;
  uint32_t bytesused = 0;
  fill_frame(cam, v, v->map + index * v->buffer_stride, sequence, &bytesused);
  LOG("fd %d: frame %u into buffer %u, %u bytes\n", v->fd, sequence, index, bytesused);
  /* Frames keep to the rate's grid; those nobody had a buffer for are lost. */
  v->next_due_ns += v->period_ns;
  if (v->next_due_ns <= now)
    v->next_due_ns += (now - v->next_due_ns) / v->period_ns * v->period_ns + v->period_ns;
  describe_buffer(v, index, buf);
  buf->flags |= V4L2_BUF_FLAG_DONE;
  buf->flags &= ~(uint32_t)V4L2_BUF_FLAG_QUEUED;
  buf->bytesused = bytesused;
  buf->sequence = sequence;
  buf->timestamp.tv_sec = due / 1000000000LL;
  buf->timestamp.tv_usec = due % 1000000000LL / 1000;
  return 0;
}

static int do_streamon(struct camera *cam, struct vfd *v, const uint32_t *type) {
  if (!capture_type(v, *type) || v->buffer_count == 0)
    return EINVAL;
  if (cam->busy || other_owner(v))
    return EBUSY;
  if (v->streaming)
    return 0;
  uint64_t cost = stream_cost(v);
  const struct bus *bus = cam->bus[0] ? find_bus(cam->bus) : NULL;
  if (bus && bus_load(cam->bus, v) + cost > bus->budget) {
    LOG("fd %d: STREAMON: bus %s full\n", v->fd, cam->bus);
    return ENOSPC;
  }
  v->cost = cost;
  v->streaming = 1;
  v->stream_start_ns = now_ns();
  v->period_ns = 1000000000LL / cam->current_rate;
  v->next_due_ns = v->stream_start_ns + v->period_ns;
  return 0;
}

static int do_streamoff(struct vfd *v, const uint32_t *type) {
  if (!capture_type(v, *type))
    return EINVAL;
  v->streaming = 0;
  v->queue_len = v->queue_head = 0;
  memset(v->queued, 0, sizeof v->queued);
  return 0;
}

static int do_fmt(struct camera *cam, struct vfd *v, unsigned long request, struct v4l2_format *f) {
  if (!capture_type(v, f->type))
    return EINVAL;
  if (request == VIDIOC_G_FMT) {
    memset(&f->fmt.pix, 0, sizeof f->fmt.pix);
    f->fmt.pix.pixelformat = v->buffer_count ? v->pixelformat : cam->current_format;
    adjust_format(cam, &f->fmt.pix);
    return 0;
  }
  if (request == VIDIOC_S_FMT && (cam->busy || other_owner(v) || v->buffer_count > 0))
    return EBUSY;
  adjust_format(cam, &f->fmt.pix);
  if (request == VIDIOC_S_FMT) {
    /* UVC keeps the interval set and takes the new format's nearest. */
    cam->current_rate = nearest_rate(cam, f->fmt.pix.pixelformat, cam->current_rate);
    cam->current_format = f->fmt.pix.pixelformat;
  }
  return 0;
}

/* S_PARM takes the offered rate nearest to the interval asked for (refused
 * while streaming, as UVC does); both answer with the rate set. */
static int do_parm(struct camera *cam, struct vfd *v, unsigned long request,
                   struct v4l2_streamparm *p) {
  if (!capture_type(v, p->type))
    return EINVAL;
  if (request == VIDIOC_S_PARM) {
    if (v->streaming || (cam->busy || other_owner(v)))
      return EBUSY;
    const struct v4l2_fract *asked = &p->parm.capture.timeperframe;
    double fps = asked->numerator && asked->denominator
                     ? (double)asked->denominator / asked->numerator
                     : 1e9; /* no interval: the fastest */
    uint32_t format = v->buffer_count ? v->pixelformat : cam->current_format;
    cam->current_rate = nearest_rate(cam, format, fps);
  }
  memset(&p->parm.capture, 0, sizeof p->parm.capture);
  p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
  p->parm.capture.timeperframe =
      interval_of(cam, v->buffer_count ? v->pixelformat : cam->current_format, cam->current_rate);
  p->parm.capture.readbuffers = 0;
  return 0;
}

static int do_enum_fmt(struct camera *cam, struct vfd *v, struct v4l2_fmtdesc *d) {
  if (!capture_type(v, d->type) || d->index >= (uint32_t)cam->format_count)
    return EINVAL;
  uint32_t index = d->index, type = d->type;
  memset(d, 0, sizeof *d);
  d->index = index;
  d->type = type;
  d->pixelformat = cam->formats[index];
  int mjpg = d->pixelformat == V4L2_PIX_FMT_MJPEG;
  d->flags = mjpg ? V4L2_FMT_FLAG_COMPRESSED : 0;
  copy_name((char *)d->description, sizeof d->description, mjpg ? "Motion-JPEG" : "YUYV 4:2:2");
  return 0;
}

static int do_enum_framesizes(struct camera *cam, struct vfd *v, struct v4l2_frmsizeenum *s) {
  if (v->meta || s->index != 0 || !offers(cam, s->pixel_format))
    return EINVAL;
  s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
  s->discrete.width = cam->width;
  s->discrete.height = cam->height;
  return 0;
}

static int do_enum_frameintervals(struct camera *cam, struct vfd *v, struct v4l2_frmivalenum *s) {
  int f = format_index(cam, s->pixel_format);
  if (v->meta || f < 0 || s->index >= (uint32_t)cam->rate_count[f] || s->width != cam->width ||
      s->height != cam->height)
    return EINVAL;
  s->type = V4L2_FRMIVAL_TYPE_DISCRETE;
  s->discrete = interval_of(cam, s->pixel_format, cam->rates[f][s->index]);
  return 0;
}

static int do_input(struct vfd *v, unsigned long request, void *arg) {
  if (v->meta)
    return ENOTTY;
  if (request == VIDIOC_G_INPUT) {
    *(int *)arg = 0;
    return 0;
  }
  if (request == VIDIOC_S_INPUT)
    return *(int *)arg == 0 ? 0 : EINVAL;
  struct v4l2_input *in = arg;
  if (in->index != 0)
    return EINVAL;
  memset(in, 0, sizeof *in);
  copy_name((char *)in->name, sizeof in->name, "Camera 1");
  in->type = V4L2_INPUT_TYPE_CAMERA;
  return 0;
}

/* One request on a live fd of a present camera; returns 0 or an errno. */
static int dispatch(struct camera *cam, struct vfd *v, unsigned long request, void *arg) {
  switch (request) {
  case VIDIOC_QUERYCAP:
    return do_querycap(cam, v, arg);
  case VIDIOC_ENUM_FMT:
    return do_enum_fmt(cam, v, arg);
  case VIDIOC_G_FMT:
  case VIDIOC_S_FMT:
  case VIDIOC_TRY_FMT:
    return do_fmt(cam, v, request, arg);
  case VIDIOC_G_PARM:
  case VIDIOC_S_PARM:
    return do_parm(cam, v, request, arg);
  case VIDIOC_ENUM_FRAMESIZES:
    return do_enum_framesizes(cam, v, arg);
  case VIDIOC_ENUM_FRAMEINTERVALS:
    return do_enum_frameintervals(cam, v, arg);
  case VIDIOC_REQBUFS:
    return do_reqbufs(cam, v, arg);
  case VIDIOC_QUERYBUF: {
    struct v4l2_buffer *buf = arg;
    if (!capture_type(v, buf->type) || buf->index >= v->buffer_count)
      return EINVAL;
    describe_buffer(v, buf->index, buf);
    return 0;
  }
  case VIDIOC_QBUF:
    return do_qbuf(cam, v, arg);
  case VIDIOC_DQBUF:
    return do_dqbuf(cam, v, arg);
  case VIDIOC_STREAMON:
    return do_streamon(cam, v, arg);
  case VIDIOC_STREAMOFF:
    return do_streamoff(v, arg);
  case VIDIOC_G_INPUT:
  case VIDIOC_S_INPUT:
  case VIDIOC_ENUMINPUT:
    return do_input(v, request, arg);
  case VIDIOC_QUERYCTRL:
  case VIDIOC_QUERY_EXT_CTRL:
  case VIDIOC_G_CTRL:
  case VIDIOC_S_CTRL:
  case VIDIOC_G_EXT_CTRLS:
  case VIDIOC_S_EXT_CTRLS:
  case VIDIOC_TRY_EXT_CTRLS:
  case VIDIOC_QUERYMENU:
    return EINVAL; /* a camera without controls */
  default:
    if (debugging())
      fprintf(stderr, "fake_v4l2: fd %d: unknown ioctl 0x%lx (type '%c', nr %lu)\n", v->fd, request,
              (int)_IOC_TYPE(request), (unsigned long)_IOC_NR(request));
    return ENOTTY;
  }
}

int ioctl(int fd, unsigned long request, ...) {
  ensure_resolved();
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  struct vfd *v = lookup(fd);
  if (!v)
    return real_ioctl(fd, request, arg);

  for (;;) {
    pthread_mutex_lock(&lock);
    refresh_layout();
    struct camera *cam = camera_of(v);
    int err = cam ? dispatch(cam, v, request, arg) : ENODEV;
    int64_t due = v->next_due_ns;
    int blocking_wait = err == EAGAIN && request == VIDIOC_DQBUF && !v->nonblock;
    pthread_mutex_unlock(&lock);
    LOG("fd %d: ioctl nr %lu -> %s\n", fd, (unsigned long)_IOC_NR(request),
        err ? strerror(err) : "ok");
    if (!blocking_wait) {
      if (err) {
        errno = err;
        return -1;
      }
      return 0;
    }
    /* A blocking DQBUF waits for the frame, looking at the layout meanwhile. */
    int64_t wait = due - now_ns();
    if (wait > WAIT_SLICE_MS * 1000000LL || wait <= 0)
      wait = WAIT_SLICE_MS * 1000000LL;
    struct timespec ts = {wait / 1000000000LL, wait % 1000000000LL};
    nanosleep(&ts, NULL);
  }
}

/* ---- mmap ------------------------------------------------------------- */

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  ensure_resolved();
  struct vfd *v = lookup(fd);
  if (v) {
    pthread_mutex_lock(&lock);
    refresh_layout();
    int err = 0;
    if (!camera_of(v))
      err = ENODEV;
    else if (v->buffer_count == 0 || offset < 0 || (size_t)offset % v->buffer_stride != 0 ||
             (size_t)offset / v->buffer_stride >= v->buffer_count || length > v->buffer_stride)
      err = EINVAL;
    pthread_mutex_unlock(&lock);
    if (err) {
      errno = err;
      return MAP_FAILED;
    }
  }
  return real_mmap(addr, length, prot, flags, fd, offset);
}

/* ---- select / poll ---------------------------------------------------- */

/* What poll would report for a fake fd now, as the kernel's v4l2 and
 * videobuf2 poll do; *due_ns is lowered to when it may change next. */
static short fake_revents(struct vfd *v, int64_t now, int64_t *due_ns) {
  if (!camera_of(v))
    return POLLERR | POLLHUP | POLLPRI;
  if (!v->streaming)
    return POLLERR;
  if (frame_ready(v, now))
    return POLLIN | POLLRDNORM;
  if (v->queue_len > 0 && v->next_due_ns < *due_ns)
    *due_ns = v->next_due_ns;
  return 0;
}

static int slice_ms(int64_t deadline_ns, int64_t due_ns, int64_t now) {
  int64_t until = due_ns < deadline_ns ? due_ns : deadline_ns;
  int64_t ms = (until - now + 999999) / 1000000;
  if (ms > WAIT_SLICE_MS)
    ms = WAIT_SLICE_MS;
  return ms < 0 ? 0 : (int)ms;
}

int poll(struct pollfd *pfds, nfds_t n, int timeout_ms) {
  ensure_resolved();
  int any = 0;
  for (nfds_t i = 0; i < n && !any; i++)
    any = lookup(pfds[i].fd) != NULL;
  if (!any)
    return real_poll(pfds, n, timeout_ms);

  struct pollfd copy[n];
  int64_t start = now_ns();
  int64_t deadline = timeout_ms < 0 ? INT64_MAX : start + (int64_t)timeout_ms * 1000000LL;
  for (;;) {
    int64_t now = now_ns();
    int64_t due = INT64_MAX;
    int ready = 0;
    pthread_mutex_lock(&lock);
    refresh_layout();
    for (nfds_t i = 0; i < n; i++) {
      copy[i] = pfds[i];
      copy[i].revents = 0;
      struct vfd *v = lookup(pfds[i].fd);
      if (!v)
        continue;
      copy[i].fd = -1; /* the real poll ignores it */
      short mask = fake_revents(v, now, &due);
      copy[i].revents = (short)(mask & (pfds[i].events | POLLERR | POLLHUP));
      ready += copy[i].revents != 0;
    }
    pthread_mutex_unlock(&lock);
    int wait_ms = ready ? 0 : slice_ms(deadline, due, now);
    /* The real poll sees only real fds; fake ones are -1 there. */
    struct pollfd real[n];
    memcpy(real, copy, sizeof real);
    int r = real_poll(real, n, wait_ms);
    if (r < 0)
      return r;
    int total = 0;
    for (nfds_t i = 0; i < n; i++) {
      short revents = lookup(pfds[i].fd) ? copy[i].revents : real[i].revents;
      if (pfds[i].fd < 0)
        revents = 0;
      pfds[i].revents = revents;
      total += revents != 0;
    }
    if (total > 0 || now_ns() >= deadline)
      return total;
  }
}

int select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *tv) {
  ensure_resolved();
  int any = 0;
  if (nfds > MAX_FDS)
    return real_select(nfds, rd, wr, ex, tv);
  for (int fd = 0; fd < nfds && !any; fd++)
    if (lookup(fd) &&
        ((rd && FD_ISSET(fd, rd)) || (wr && FD_ISSET(fd, wr)) || (ex && FD_ISSET(fd, ex))))
      any = 1;
  if (!any)
    return real_select(nfds, rd, wr, ex, tv);

  int64_t start = now_ns();
  int64_t deadline =
      tv ? start + (int64_t)tv->tv_sec * 1000000000LL + (int64_t)tv->tv_usec * 1000 : INT64_MAX;
  for (;;) {
    int64_t now = now_ns();
    int64_t due = INT64_MAX;
    fd_set real_rd, real_wr, real_ex, fake_rd, fake_wr, fake_ex;
    FD_ZERO(&real_rd);
    FD_ZERO(&real_wr);
    FD_ZERO(&real_ex);
    FD_ZERO(&fake_rd);
    FD_ZERO(&fake_wr);
    FD_ZERO(&fake_ex);
    int ready = 0;
    pthread_mutex_lock(&lock);
    refresh_layout();
    for (int fd = 0; fd < nfds; fd++) {
      int in_rd = rd && FD_ISSET(fd, rd), in_wr = wr && FD_ISSET(fd, wr),
          in_ex = ex && FD_ISSET(fd, ex);
      if (!in_rd && !in_wr && !in_ex)
        continue;
      struct vfd *v = lookup(fd);
      if (!v) {
        if (in_rd)
          FD_SET(fd, &real_rd);
        if (in_wr)
          FD_SET(fd, &real_wr);
        if (in_ex)
          FD_SET(fd, &real_ex);
        continue;
      }
      /* The kernel's mapping of poll bits to select's three sets. */
      short mask = fake_revents(v, now, &due);
      if (in_rd && (mask & (POLLIN | POLLRDNORM | POLLERR | POLLHUP))) {
        FD_SET(fd, &fake_rd);
        ready++;
      }
      if (in_wr && (mask & (POLLOUT | POLLERR))) {
        FD_SET(fd, &fake_wr);
        ready++;
      }
      if (in_ex && (mask & POLLPRI)) {
        FD_SET(fd, &fake_ex);
        ready++;
      }
    }
    pthread_mutex_unlock(&lock);
    int wait_ms = ready ? 0 : slice_ms(deadline, due, now);
    struct timeval slice = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    int r =
        real_select(nfds, rd ? &real_rd : NULL, wr ? &real_wr : NULL, ex ? &real_ex : NULL, &slice);
    if (r < 0)
      return r;
    if (r + ready > 0 || now_ns() >= deadline) {
      for (int fd = 0; fd < nfds; fd++) {
        if (rd && FD_ISSET(fd, &fake_rd))
          FD_SET(fd, &real_rd);
        if (wr && FD_ISSET(fd, &fake_wr))
          FD_SET(fd, &real_wr);
        if (ex && FD_ISSET(fd, &fake_ex))
          FD_SET(fd, &real_ex);
      }
      if (rd)
        *rd = real_rd;
      if (wr)
        *wr = real_wr;
      if (ex)
        *ex = real_ex;
      if (tv) {
        int64_t left = deadline - now_ns();
        if (left < 0)
          left = 0;
        tv->tv_sec = left / 1000000000LL;
        tv->tv_usec = left % 1000000000LL / 1000;
      }
      return r + ready;
    }
  }
}
