/* Test equipment for the Windows rung, not part of the driver: Wine maps a COM port to a
 * pseudo-terminal, which refuses the modem-line ioctls. Wine's serial code then fails DTR and
 * RTS changes, and its WaitCommEvent, which reads the modem lines, ends at once with error 995
 * again and again. Preloaded into the Wine processes (32-bit and 64-bit builds), this library
 * answers those ioctls on /dev/pts/N from a state of its own (the lines of a device that is
 * attached: CTS, DSR and CD up) and passes every other call to the C library.
 *
 * Built without the C library's start files: gcc [-m32] -shared -fPIC -nostdlib. Debian's i386
 * Wine calls __ioctl_time64 (64-bit time_t); its x86_64 Wine and older builds call ioctl. */

#define TIOCMGET 0x5415
#define TIOCMBIS 0x5416
#define TIOCMBIC 0x5417
#define TIOCMSET 0x5418
#define TIOCM_CAR 0x040
#define TIOCM_CTS 0x020
#define TIOCM_DSR 0x100
#define ATTACHED (TIOCM_CAR | TIOCM_CTS | TIOCM_DSR)

#define RTLD_NEXT ((void*)-1l)
#if defined(__x86_64__)
#define SYS_READLINK 89
#else
#define SYS_READLINK 85
#endif
#define MAX_FD 1024

typedef int (*ioctl_fn)(int, unsigned long, void*);

extern void* dlsym(void* handle, const char* name);

static int lines[MAX_FD];

static long readlink_syscall(const char* path, char* buffer, long size) {
  long result;
#if defined(__x86_64__)
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(SYS_READLINK), "D"(path), "S"(buffer), "d"(size)
                   : "rcx", "r11", "memory");
#else
  __asm__ volatile("int $0x80"
                   : "=a"(result)
                   : "a"(SYS_READLINK), "b"(path), "c"(buffer), "d"(size)
                   : "memory");
#endif
  return result;
}

/* "/proc/self/fd/<fd>" names a pseudo-terminal's far end. */
static int is_pseudo_terminal(int fd) {
  char path[32] = "/proc/self/fd/";
  char digits[12];
  int count = 0;
  int i = 14;
  char target[16];
  long length;
  do {
    digits[count++] = (char)('0' + fd % 10);
    fd /= 10;
  } while (fd > 0);
  while (count > 0) path[i++] = digits[--count];
  path[i] = '\0';
  length = readlink_syscall(path, target, sizeof target);
  return length > 9 && target[0] == '/' && target[1] == 'd' && target[2] == 'e' &&
         target[3] == 'v' && target[4] == '/' && target[5] == 'p' && target[6] == 't' &&
         target[7] == 's' && target[8] == '/';
}

/* 1 when the call was a modem-line call on a pseudo-terminal, answered in *result. */
static int modem_call(int fd, unsigned long request, int* arg, int* result) {
  if (fd < 0 || fd >= MAX_FD || arg == 0) return 0;
  if (request != TIOCMGET && request != TIOCMBIS && request != TIOCMBIC && request != TIOCMSET) {
    return 0;
  }
  if (!is_pseudo_terminal(fd)) return 0;
  if (request == TIOCMGET) *arg = lines[fd] | ATTACHED;
  if (request == TIOCMBIS) lines[fd] |= *arg;
  if (request == TIOCMBIC) lines[fd] &= ~*arg;
  if (request == TIOCMSET) lines[fd] = *arg;
  *result = 0;
  return 1;
}

/* Answers a modem-line call on a pseudo-terminal, passes anything else to `name` of the C
 * library. */
static int answer(const char* name, ioctl_fn* next, int fd, unsigned long request, void* arg) {
  int result;
  if (modem_call(fd, request, (int*)arg, &result)) return result;
  if (*next == 0) *next = (ioctl_fn)dlsym(RTLD_NEXT, name);
  return (*next)(fd, request, arg);
}

/* The one argument that every ioctl of interest takes. */
#define THIRD_ARGUMENT(arg, request)     \
  do {                                   \
    __builtin_va_list args;              \
    __builtin_va_start(args, request);   \
    arg = __builtin_va_arg(args, void*); \
    __builtin_va_end(args);              \
  } while (0)

int ioctl(int fd, unsigned long request, ...) {
  static ioctl_fn next;
  void* arg;
  THIRD_ARGUMENT(arg, request);
  return answer("ioctl", &next, fd, request, arg);
}

int __ioctl_time64(int fd, unsigned long request, ...) {
  static ioctl_fn next;
  void* arg;
  THIRD_ARGUMENT(arg, request);
  return answer("__ioctl_time64", &next, fd, request, arg);
}
