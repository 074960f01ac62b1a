// Start-up watcher: starts several programs in turn, rotating which goes first, and measures
// each one from outside, through the X server, with no hook inside any of them:
//   map   - exec until its main window (matched by _NET_WM_PID; a dialog, which names the
//           window it belongs to, never counts) is mapped;
//   frame - exec until the first damage on that window after the map, i.e. its first paint;
//   peak  - VmHWM of the process a fixed settle time after the map.
// Usage: startup_bench [-n runs] [-s settle_ms] [-i label=manifest.json]
//                      -p "label=program args" -p ... (the first is the reference)
// (-a and -b still name two programs labelled a and b.) Each program gets its own temporary
// HOME and XDG folders, kept across its runs (one warm-up run each first, not counted); -i
// lays the manifest into that HOME's install location, so a bundle starts as installed and
// asks nothing. DISPLAY must name a display without other clients mapping windows.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wordexp.h>

#define MAX_SUBJECTS 12

typedef struct {
  const char* label;
  const char* command;
  const char* installed_manifest;  // laid into HOME/.apps/ostrel.kxl when set
  char root[256];
  double map_ms[256], frame_ms[256], peak_kb[256];
  int count;
} Subject;

static Display* dpy;
static Atom net_wm_pid;
static int damage_event_base;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;  // windows may go before we look at them
}

static long window_pid(Window w) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &after, &data) == Success &&
      data != NULL) {
    if (items == 1 && format == 32) pid = (long)*(unsigned long*)data;
    XFree(data);
  }
  return pid;
}

static long read_status_kb(pid_t pid, const char* key) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (f == NULL) return -1;
  long value = -1;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, key, n) == 0 && line[n] == ':') {
      value = strtol(line + n + 1, NULL, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

// With STARTUP_BENCH_MAPPINGS=N set: the N mappings holding the most resident memory, to see
// where a program's memory goes.
static void print_top_mappings(pid_t pid) {
  char path[64], line[512], name[256] = "";
  snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
  FILE* f = fopen(path, "r");
  if (f == NULL) return;
  struct {
    char name[256];
    long kb;
  } top[256];
  int n = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    unsigned long a, b;
    char rest[400] = "";
    if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %399[^\n]", &a, &b, rest) >= 2) {
      const char* r = rest;
      while (*r == ' ') ++r;
      snprintf(name, sizeof name, "%s", *r ? r : "[anon]");
    } else if (strncmp(line, "Rss:", 4) == 0) {
      const long kb = strtol(line + 4, NULL, 10);
      int i = 0;
      while (i < n && strcmp(top[i].name, name) != 0) ++i;
      if (i == n && n < 256) {
        snprintf(top[n].name, sizeof top[0].name, "%s", name);
        top[n++].kb = 0;
      }
      if (i < n) top[i].kb += kb;
    }
  }
  fclose(f);
  const char* wanted = getenv("STARTUP_BENCH_MAPPINGS");
  const int shown = wanted != NULL && atoi(wanted) > 0 ? atoi(wanted) : 8;
  for (int k = 0; k < shown && k < n; ++k) {
    int best = k;
    for (int i = k + 1; i < n; ++i)
      if (top[i].kb > top[best].kb) best = i;
    const long kb = top[best].kb;
    char nm[256];
    snprintf(nm, sizeof nm, "%s", top[best].name);
    top[best] = top[k];
    top[k].kb = kb;
    snprintf(top[k].name, sizeof top[k].name, "%s", nm);
    fprintf(stderr, "      %6ld KB  %s\n", kb, nm);
  }
}

static void make_dirs(Subject* s, int index) {
  snprintf(s->root, sizeof s->root, "/tmp/startup-bench-%d-%d-XXXXXX", (int)getpid(), index);
  if (mkdtemp(s->root) == NULL) {
    perror("mkdtemp");
    exit(1);
  }
  const char* subs[] = {"/home",  "/data",       "/config",
                        "/cache", "/home/.apps", "/home/.apps/ostrel.kxl"};
  for (int i = 0; i < (s->installed_manifest ? 6 : 4); ++i) {
    char p[300];
    snprintf(p, sizeof p, "%s%s", s->root, subs[i]);
    mkdir(p, 0700);
  }
  if (s->installed_manifest != NULL) {
    char cmd[700];
    snprintf(cmd, sizeof cmd, "cp '%s' '%s/home/.apps/ostrel.kxl/manifest.json'",
             s->installed_manifest, s->root);
    if (system(cmd) != 0) {
      fprintf(stderr, "cannot copy %s\n", s->installed_manifest);
      exit(1);
    }
  }
}

// A dialog names the window it belongs to; only a main window counts.
static int is_main_window(Window w) {
  Window owner = None;
  return !XGetTransientForHint(dpy, w, &owner);
}

// One run: returns 0 and fills the figures, or -1 when no window showed within the limit.
static int run_once(Subject* s, int settle_ms, double* map_ms, double* frame_ms, double* peak_kb) {
  wordexp_t words;
  if (wordexp(s->command, &words, WRDE_NOCMD) != 0 || words.we_wordc == 0) {
    fprintf(stderr, "cannot parse: %s\n", s->command);
    exit(2);
  }
  XSync(dpy, True);  // drop what earlier runs left
  const double t0 = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    char v[320];
    snprintf(v, sizeof v, "%s/home", s->root);
    setenv("HOME", v, 1);
    snprintf(v, sizeof v, "%s/data", s->root);
    setenv("XDG_DATA_HOME", v, 1);
    snprintf(v, sizeof v, "%s/config", s->root);
    setenv("XDG_CONFIG_HOME", v, 1);
    snprintf(v, sizeof v, "%s/cache", s->root);
    setenv("XDG_CACHE_HOME", v, 1);
    execvp(words.we_wordv[0], words.we_wordv);
    _exit(127);
  }
  wordfree(&words);

  Window target = None;
  Window candidates[64];
  Damage damages[64];
  int ncand = 0;
  double t_map = -1, t_frame = -1;
  const double limit = t0 + 20000;
  while (t_frame < 0 && now_ms() < limit) {
    if (XPending(dpy) == 0) {
      struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, 50);
      if (XPending(dpy) == 0) continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    const double t = now_ms();
    if (ev.type == CreateNotify && !ev.xcreatewindow.override_redirect && ncand < 64) {
      // Watched from creation, so a paint right after the map cannot slip by.
      candidates[ncand] = ev.xcreatewindow.window;
      damages[ncand] = XDamageCreate(dpy, ev.xcreatewindow.window, XDamageReportNonEmpty);
      ++ncand;
    } else if (ev.type == MapNotify && target == None && !ev.xmap.override_redirect &&
               window_pid(ev.xmap.window) == pid && is_main_window(ev.xmap.window)) {
      target = ev.xmap.window;
      t_map = t;
    } else if (ev.type == damage_event_base + XDamageNotify) {
      XDamageNotifyEvent* d = (XDamageNotifyEvent*)&ev;
      XDamageSubtract(dpy, d->damage, None, None);
      if (target != None && d->drawable == target) t_frame = t;
    }
  }
  for (int i = 0; i < ncand; ++i) XDamageDestroy(dpy, damages[i]);
  (void)candidates;
  int ok = t_frame >= 0 ? 0 : -1;
  if (ok == 0) {
    const double settle_until = t_map + settle_ms;
    while (now_ms() < settle_until) usleep(1000);
    *peak_kb = (double)read_status_kb(pid, "VmHWM");
    if (getenv("STARTUP_BENCH_MAPPINGS") != NULL) {
      fprintf(stderr, "   %s: VmHWM %.0f KB, VmRSS %ld KB\n", s->label, *peak_kb,
              read_status_kb(pid, "VmRSS"));
      print_top_mappings(pid);
    }
    *map_ms = t_map - t0;
    *frame_ms = t_frame - t0;
  }
  kill(pid, SIGTERM);
  int status;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return ok;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return ok;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

typedef struct {
  double median, min, max, q1, q3;
} Summary;

static Summary summarize(const double* values, int n) {
  double v[256];
  memcpy(v, values, sizeof(double) * n);
  qsort(v, n, sizeof(double), compare);
  Summary s = {0};
  if (n == 0) return s;
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v[0];
  s.max = v[n - 1];
  s.q1 = v[n / 4];
  s.q3 = v[(3 * n) / 4 < n ? (3 * n) / 4 : n - 1];
  return s;
}

static double load_average(void) {
  double l = -1;
  FILE* f = fopen("/proc/loadavg", "r");
  if (f != NULL) {
    if (fscanf(f, "%lf", &l) != 1) l = -1;
    fclose(f);
  }
  return l;
}

static void usage(const char* program) {
  fprintf(stderr,
          "usage: %s [-n runs] [-s settle_ms] [-i label=manifest] -p \"label=program args\" "
          "-p ...\n",
          program);
  exit(2);
}

static Subject* subject_named(Subject* subjects, int n, const char* label, size_t length) {
  for (int i = 0; i < n; ++i) {
    if (strlen(subjects[i].label) == length && strncmp(subjects[i].label, label, length) == 0) {
      return &subjects[i];
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  int runs = 15, settle_ms = 300;
  Subject subjects[MAX_SUBJECTS] = {{0}};
  int n = 0;
  const char* installs[MAX_SUBJECTS];
  int ninstalls = 0;
  int opt;
  while ((opt = getopt(argc, argv, "n:s:a:b:p:i:")) != -1) {
    switch (opt) {
      case 'n':
        runs = atoi(optarg);
        break;
      case 's':
        settle_ms = atoi(optarg);
        break;
      case 'a':
      case 'b':
      case 'p': {
        if (n == MAX_SUBJECTS) {
          fprintf(stderr, "at most %d programs\n", MAX_SUBJECTS);
          return 2;
        }
        char* eq = opt == 'p' ? strchr(optarg, '=') : NULL;
        if (opt == 'p' && eq == NULL) usage(argv[0]);
        if (eq != NULL) *eq = '\0';
        subjects[n].label = opt == 'a' ? "a" : opt == 'b' ? "b" : optarg;
        subjects[n].command = eq != NULL ? eq + 1 : optarg;
        ++n;
        break;
      }
      case 'i':
        if (ninstalls == MAX_SUBJECTS) {
          fprintf(stderr, "at most %d installed copies\n", MAX_SUBJECTS);
          return 2;
        }
        installs[ninstalls++] = optarg;
        break;
      default:
        usage(argv[0]);
    }
  }
  if (n < 1 || runs < 1 || runs > 256) usage(argv[0]);
  for (int i = 0; i < ninstalls; ++i) {
    const char* eq = strchr(installs[i], '=');
    Subject* s = eq ? subject_named(subjects, n, installs[i], (size_t)(eq - installs[i])) : NULL;
    if (s == NULL) usage(argv[0]);
    s->installed_manifest = eq + 1;
  }
  dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int damage_error_base;
  if (!XDamageQueryExtension(dpy, &damage_event_base, &damage_error_base)) {
    fprintf(stderr, "no DAMAGE extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  for (int i = 0; i < n; ++i) make_dirs(&subjects[i], i);

  const double load_before = load_average();
  for (int i = 0; i < n; ++i) {  // warm-up: caches, first-run files
    double m, f, p;
    if (run_once(&subjects[i], settle_ms, &m, &f, &p) != 0) {
      fprintf(stderr, "%s: no window within the limit\n", subjects[i].command);
      return 1;
    }
  }
  printf("run  subject          map_ms  frame_ms  peak_kb\n");
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < n; ++k) {
      Subject* s = &subjects[(r + k) % n];  // rotate which one goes first
      double m, f, p;
      if (run_once(s, settle_ms, &m, &f, &p) != 0) {
        fprintf(stderr, "%s: no window within the limit\n", s->command);
        continue;
      }
      s->map_ms[s->count] = m;
      s->frame_ms[s->count] = f;
      s->peak_kb[s->count] = p;
      ++s->count;
      printf("%3d  %-15s  %6.1f  %8.1f  %7.0f\n", r, s->label, m, f, p);
      fflush(stdout);
    }
  }
  const double load_after = load_average();

  printf("\nload average (1 min): %.2f before, %.2f after\n", load_before, load_after);
  Summary fs[MAX_SUBJECTS], ps[MAX_SUBJECTS];
  for (int i = 0; i < n; ++i) {
    fs[i] = summarize(subjects[i].frame_ms, subjects[i].count);
    ps[i] = summarize(subjects[i].peak_kb, subjects[i].count);
    const Summary ms = summarize(subjects[i].map_ms, subjects[i].count);
    printf("%s: %s\n", subjects[i].label, subjects[i].command);
    printf(
        "   runs %d  map ms median %.1f  first frame ms median %.1f [q1 %.1f, q3 %.1f] (min %.1f, "
        "max %.1f)"
        "  peak KB median %.0f (min %.0f, max %.0f)\n",
        subjects[i].count, ms.median, fs[i].median, fs[i].q1, fs[i].q3, fs[i].min, fs[i].max,
        ps[i].median, ps[i].min, ps[i].max);
  }
  printf("\nmedians against %s:\n%-15s  %11s  %11s\n", subjects[0].label, "subject", "first frame",
         "peak memory");
  for (int i = 0; i < n && fs[0].median > 0 && ps[0].median > 0; ++i) {
    printf("%-15s  %10.2fx  %10.2fx\n", subjects[i].label, fs[i].median / fs[0].median,
           ps[i].median / ps[0].median);
  }
  for (int i = 0; i < n; ++i) {
    char cmd[300];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", subjects[i].root);
    if (system(cmd) != 0) fprintf(stderr, "could not remove %s\n", subjects[i].root);
  }
  XCloseDisplay(dpy);
  return 0;
}
