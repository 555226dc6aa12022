/* A J2534 04.04 host program as diagnostic applications are written: it finds the device where
 * every 04.04 host looks (Windows: the registry key PassThruSupport.04.04; Linux: the JSON
 * device descriptions of NOXA_PASSTHRU_DIR or ~/.passthru), loads the library that the
 * description names, resolves the fourteen functions by name and runs a diagnostic session on
 * ISO 15765, CAN and ISO 9141: open with no name, versions, connect, filters, loopback, the
 * engine speed request (OBD-II PID 0C) and its answer, a tester-present periodic message, the
 * battery voltage, buffer clearing, disconnect and close, with a few calls that must fail.
 *
 * It is test equipment standing for an outside host: it carries its own declarations of the
 * standard's types and values instead of the project's headers, so that a fault in those
 * headers cannot hide. Every call prints its step and status; every status is checked against
 * the 04.04 rules, and on 32-bit Windows every call goes through a thunk that measures the
 * stack, since a library built for another argument list leaves it unbalanced.
 *
 *   host_0404 [--device KEY] [--name TEXT] [--protocol iso15765|can|iso9141]...
 *
 * KEY is the registered device (default NOXA32_WL_0404); TEXT is given to PassThruOpen instead
 * of NULL. Exits 0 when every check held, 1 otherwise, 2 on a bad command line. */

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>

#include "measure_stack.h"
#define PT_CALL __stdcall
#else
#include <dirent.h>
#include <dlfcn.h>
#define PT_CALL
#endif

/* ---- the standard's declarations (SAE J2534-1, 04.04) ---- */

/* Windows gives the standard's unsigned long 32 bits on both architectures; the Linux libraries
 * keep that width. */
typedef uint32_t ulong32;

typedef struct {
  ulong32 ProtocolID;
  ulong32 RxStatus;
  ulong32 TxFlags;
  ulong32 Timestamp;
  ulong32 DataSize;
  ulong32 ExtraDataIndex;
  unsigned char Data[4128];
} PASSTHRU_MSG;

typedef struct {
  ulong32 Parameter;
  ulong32 Value;
} SCONFIG;

typedef struct {
  ulong32 NumOfParams;
  SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
  ulong32 NumOfBytes;
  unsigned char* BytePtr;
} SBYTE_ARRAY;

enum {
  STATUS_NOERROR = 0x00,
  ERR_NOT_SUPPORTED = 0x01,
  ERR_INVALID_CHANNEL_ID = 0x02,
  ERR_INVALID_PROTOCOL_ID = 0x03,
  ERR_NULL_PARAMETER = 0x04,
  ERR_TIMEOUT = 0x09,
  ERR_INVALID_MSG_ID = 0x0D,
  ERR_DEVICE_IN_USE = 0x0E,
  ERR_INVALID_IOCTL_ID = 0x0F,
  ERR_BUFFER_EMPTY = 0x10,
  ERR_INVALID_DEVICE_ID = 0x1A
};

enum { CAN = 0x05, ISO15765 = 0x06, ISO9141 = 0x03 };
enum { PASS_FILTER = 0x01, FLOW_CONTROL_FILTER = 0x03 };
enum { ISO15765_FRAME_PAD = 0x40 };
enum { TX_MSG_TYPE = 0x01, START_OF_MESSAGE = 0x02, TX_DONE = 0x08 };
enum {
  GET_CONFIG = 0x01,
  SET_CONFIG = 0x02,
  READ_VBATT = 0x03,
  FIVE_BAUD_INIT = 0x04,
  CLEAR_TX_BUFFER = 0x07,
  CLEAR_RX_BUFFER = 0x08,
  CLEAR_PERIODIC_MSGS = 0x09,
  CLEAR_MSG_FILTERS = 0x0A
};
enum { DATA_RATE = 0x01, LOOPBACK = 0x03 };

typedef ulong32(PT_CALL* PassThruOpenFn)(void*, ulong32*);
typedef ulong32(PT_CALL* PassThruCloseFn)(ulong32);
typedef ulong32(PT_CALL* PassThruConnectFn)(ulong32, ulong32, ulong32, ulong32, ulong32*);
typedef ulong32(PT_CALL* PassThruDisconnectFn)(ulong32);
typedef ulong32(PT_CALL* PassThruReadMsgsFn)(ulong32, PASSTHRU_MSG*, ulong32*, ulong32);
typedef ulong32(PT_CALL* PassThruWriteMsgsFn)(ulong32, PASSTHRU_MSG*, ulong32*, ulong32);
typedef ulong32(PT_CALL* PassThruStartPeriodicMsgFn)(ulong32, PASSTHRU_MSG*, ulong32*, ulong32);
typedef ulong32(PT_CALL* PassThruStopPeriodicMsgFn)(ulong32, ulong32);
typedef ulong32(PT_CALL* PassThruStartMsgFilterFn)(ulong32, ulong32, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                                   PASSTHRU_MSG*, ulong32*);
typedef ulong32(PT_CALL* PassThruStopMsgFilterFn)(ulong32, ulong32);
typedef ulong32(PT_CALL* PassThruSetProgrammingVoltageFn)(ulong32, ulong32, ulong32);
typedef ulong32(PT_CALL* PassThruReadVersionFn)(ulong32, char*, char*, char*);
typedef ulong32(PT_CALL* PassThruGetLastErrorFn)(char*);
typedef ulong32(PT_CALL* PassThruIoctlFn)(ulong32, ulong32, void*, void*);

/* ---- checks and their report ---- */

static int g_failures;

static void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printf("  FAILED: ");
  vprintf(format, args);
  printf("\n");
  va_end(args);
  ++g_failures;
}

/* ---- the library, its functions resolved by name ---- */

static struct {
  PassThruOpenFn PassThruOpen;
  PassThruCloseFn PassThruClose;
  PassThruConnectFn PassThruConnect;
  PassThruDisconnectFn PassThruDisconnect;
  PassThruReadMsgsFn PassThruReadMsgs;
  PassThruWriteMsgsFn PassThruWriteMsgs;
  PassThruStartPeriodicMsgFn PassThruStartPeriodicMsg;
  PassThruStopPeriodicMsgFn PassThruStopPeriodicMsg;
  PassThruStartMsgFilterFn PassThruStartMsgFilter;
  PassThruStopMsgFilterFn PassThruStopMsgFilter;
  PassThruSetProgrammingVoltageFn PassThruSetProgrammingVoltage;
  PassThruReadVersionFn PassThruReadVersion;
  PassThruGetLastErrorFn PassThruGetLastError;
  PassThruIoctlFn PassThruIoctl;
} lib;

typedef void (*AnyFunction)(void);

#if defined(_WIN32)
static HMODULE g_module;
static int LoadLibraryAt(const char* path) { return (g_module = LoadLibraryA(path)) != NULL; }
static AnyFunction Resolve(const char* name) {
  return (AnyFunction)(void (*)(void))GetProcAddress(g_module, name);
}
static void UnloadLibrary(void) { FreeLibrary(g_module); }
#else
static void* g_module;
static int LoadLibraryAt(const char* path) {
  g_module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (g_module == NULL) printf("  %s\n", dlerror());
  return g_module != NULL;
}
static AnyFunction Resolve(const char* name) {
  AnyFunction function;
  void* address = dlsym(g_module, name);
  memcpy(&function, &address, sizeof function);
  return function;
}
static void UnloadLibrary(void) { dlclose(g_module); }
#endif

#define RESOLVE(name)                                          \
  do {                                                         \
    AnyFunction f = Resolve(#name);                            \
    if (f == NULL) Fail("the library does not export " #name); \
    memcpy(&lib.name, &f, sizeof f);                           \
    resolved &= f != NULL;                                     \
  } while (0)

static int ResolveAll(void) {
  int resolved = 1;
  RESOLVE(PassThruOpen);
  RESOLVE(PassThruClose);
  RESOLVE(PassThruConnect);
  RESOLVE(PassThruDisconnect);
  RESOLVE(PassThruReadMsgs);
  RESOLVE(PassThruWriteMsgs);
  RESOLVE(PassThruStartPeriodicMsg);
  RESOLVE(PassThruStopPeriodicMsg);
  RESOLVE(PassThruStartMsgFilter);
  RESOLVE(PassThruStopMsgFilter);
  RESOLVE(PassThruSetProgrammingVoltage);
  RESOLVE(PassThruReadVersion);
  RESOLVE(PassThruGetLastError);
  RESOLVE(PassThruIoctl);
  return resolved;
}

/* ---- calling: on 32-bit Windows through a thunk that measures the stack ---- */

#if defined(_WIN32) && defined(__i386__)
static ulong32 CheckedCall(const char* name, AnyFunction function, const uint32_t* args,
                           uint32_t count) {
  uint32_t result = 0;
  const uint32_t removed = CallAndMeasureStack(function, args, count, &result);
  if (removed != 4 * count) {
    Fail("%s removed %u bytes of arguments from the stack, not %u", name, (unsigned)removed,
         (unsigned)(4 * count));
  }
  return result;
}

#define ARG(x) ((uint32_t)(uintptr_t)(x))
#define CALL(name, ...)                                                      \
  CheckedCall(#name, (AnyFunction)lib.name, (const uint32_t[]){__VA_ARGS__}, \
              (uint32_t)(sizeof((const uint32_t[]){__VA_ARGS__}) / sizeof(uint32_t)))
#define STACK_CHECKED 1
#else
#define ARG(x) (x)
#define CALL(name, ...) lib.name(__VA_ARGS__)
#define STACK_CHECKED 0
#endif

/* ---- statuses ---- */

static const char* StatusName(ulong32 status) {
  static const char* const names[] = {"STATUS_NOERROR",           "ERR_NOT_SUPPORTED",
                                      "ERR_INVALID_CHANNEL_ID",   "ERR_INVALID_PROTOCOL_ID",
                                      "ERR_NULL_PARAMETER",       "ERR_INVALID_IOCTL_VALUE",
                                      "ERR_INVALID_FLAGS",        "ERR_FAILED",
                                      "ERR_DEVICE_NOT_CONNECTED", "ERR_TIMEOUT",
                                      "ERR_INVALID_MSG",          "ERR_INVALID_TIME_INTERVAL",
                                      "ERR_EXCEEDED_LIMIT",       "ERR_INVALID_MSG_ID",
                                      "ERR_DEVICE_IN_USE",        "ERR_INVALID_IOCTL_ID",
                                      "ERR_BUFFER_EMPTY",         "ERR_BUFFER_FULL",
                                      "ERR_BUFFER_OVERFLOW",      "ERR_PIN_INVALID",
                                      "ERR_CHANNEL_IN_USE",       "ERR_MSG_PROTOCOL_ID",
                                      "ERR_INVALID_FILTER_ID",    "ERR_NO_FLOW_CONTROL",
                                      "ERR_NOT_UNIQUE",           "ERR_INVALID_BAUDRATE",
                                      "ERR_INVALID_DEVICE_ID"};
  return status < sizeof names / sizeof names[0] ? names[status] : "(not a 04.04 status)";
}

/* The text PassThruGetLastError gives; after an error it must say something. */
static void ExpectErrorText(const char* step) {
  char text[80];
  memset(text, 0x55, sizeof text);
  const ulong32 status = CALL(PassThruGetLastError, ARG(text));
  if (status != STATUS_NOERROR) {
    Fail("PassThruGetLastError after %s: %s", step, StatusName(status));
  } else if (memchr(text, '\0', sizeof text) == NULL) {
    Fail("PassThruGetLastError after %s: no terminator within 80 characters", step);
  } else if (text[0] == '\0') {
    Fail("PassThruGetLastError after %s: an empty text", step);
  } else {
    printf("  last error: \"%s\"\n", text);
  }
}

/* Prints the step and its status and checks that the status is `expected`; after an error, the
 * last error's text. Returns whether it was expected. */
static int Expect(const char* step, ulong32 status, ulong32 expected) {
  printf("%-48s %s\n", step, StatusName(status));
  if (status != expected) {
    Fail("%s: %s, expected %s", step, StatusName(status), StatusName(expected));
  }
  if (status != STATUS_NOERROR) ExpectErrorText(step);
  return status == expected;
}

/* ---- the registration ---- */

enum { kPathSize = 1024 };

typedef struct {
  char library[kPathSize];
  char name[256];
  int offers_iso15765;
  int offers_can;
  int offers_iso9141;
} Registration;

#if defined(_WIN32)
static int ReadString(HKEY key, const char* value, char* out, DWORD size) {
  DWORD type = 0;
  DWORD bytes = size - 1;
  if (RegQueryValueExA(key, value, NULL, &type, (BYTE*)out, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return 0;
  }
  out[bytes < size ? bytes : size - 1] = '\0';
  return 1;
}

static int ReadDword(HKEY key, const char* value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD bytes = sizeof data;
  return RegQueryValueExA(key, value, NULL, &type, (BYTE*)&data, &bytes) == ERROR_SUCCESS &&
         type == REG_DWORD && data == 1;
}

/* Lists the devices under the key as a host's device list does and reads the one named
 * `device`. A 32-bit host on 64-bit Windows reads the 32-bit view by itself. */
static int FindDevice(const char* device, Registration* out) {
  HKEY root;
  HKEY key;
  char subkey[256];
  DWORD index;
  int found = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PassThruSupport.04.04", 0, KEY_READ, &root) !=
      ERROR_SUCCESS) {
    Fail("no key HKLM\\SOFTWARE\\PassThruSupport.04.04");
    return 0;
  }
  for (index = 0;; ++index) {
    DWORD size = sizeof subkey;
    if (RegEnumKeyExA(root, index, subkey, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
    printf("registered device: %s\n", subkey);
    if (_stricmp(subkey, device) != 0) continue;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) break;
    found = ReadString(key, "FunctionLibrary", out->library, sizeof out->library);
    if (!found) Fail("%s has no FunctionLibrary", subkey);
    if (!ReadString(key, "Name", out->name, sizeof out->name)) Fail("%s has no Name", subkey);
    out->offers_iso15765 = ReadDword(key, "ISO15765");
    out->offers_can = ReadDword(key, "CAN");
    out->offers_iso9141 = ReadDword(key, "ISO9141");
    RegCloseKey(key);
  }
  RegCloseKey(root);
  if (!found) Fail("device %s not found", device);
  return found;
}
#else
/* The value of member `member` of a flat JSON object: a string into `out`, or a number or a
 * boolean (then `out` gets "1" for true or a non-zero number). Returns 0 when absent. */
static int JsonMember(const char* text, const char* member, char* out, size_t size) {
  char quoted[64];
  const char* at = text;
  snprintf(quoted, sizeof quoted, "\"%s\"", member);
  while ((at = strstr(at, quoted)) != NULL) {
    const char* p = at + strlen(quoted);
    size_t n = 0;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p++ != ':') {
      at = p;
      continue;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '"') {
      for (++p; *p != '\0' && *p != '"' && n + 1 < size; ++p) {
        if (*p == '\\' && p[1] != '\0') ++p;
        out[n++] = *p;
      }
      out[n] = '\0';
      return *p == '"';
    }
    snprintf(out, size, "%s", strncmp(p, "true", 4) == 0 || (*p >= '1' && *p <= '9') ? "1" : "0");
    return 1;
  }
  return 0;
}

static int Offered(const char* text, const char* member) {
  char value[8];
  return JsonMember(text, member, value, sizeof value) && strcmp(value, "1") == 0;
}

/* Lists the description files as a host's device list does and reads `device`.json. */
static int FindDevice(const char* device, Registration* out) {
  char folder[kPathSize];
  char path[kPathSize + 300];
  char text[16384];
  const char* setting = getenv("NOXA_PASSTHRU_DIR");
  const char* home = getenv("HOME");
  DIR* dir;
  struct dirent* entry;
  FILE* file;
  size_t length;
  if (setting != NULL && setting[0] != '\0') {
    snprintf(folder, sizeof folder, "%s", setting);
  } else {
    snprintf(folder, sizeof folder, "%s/.passthru", home != NULL ? home : "");
  }
  dir = opendir(folder);
  if (dir == NULL) {
    Fail("no folder %s", folder);
    return 0;
  }
  while ((entry = readdir(dir)) != NULL) {
    length = strlen(entry->d_name);
    if (length > 5 && strcmp(entry->d_name + length - 5, ".json") == 0) {
      printf("registered device: %.*s\n", (int)(length - 5), entry->d_name);
    }
  }
  closedir(dir);
  snprintf(path, sizeof path, "%s/%s.json", folder, device);
  file = fopen(path, "rb");
  if (file == NULL) {
    Fail("device %s not found: no %s", device, path);
    return 0;
  }
  length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';
  if (!JsonMember(text, "FUNCTION_LIB", out->library, sizeof out->library)) {
    Fail("%s has no FUNCTION_LIB", path);
    return 0;
  }
  if (!JsonMember(text, "NAME", out->name, sizeof out->name)) Fail("%s has no NAME", path);
  out->offers_iso15765 = Offered(text, "ISO15765");
  out->offers_can = Offered(text, "CAN");
  out->offers_iso9141 = Offered(text, "ISO9141");
  return 1;
}
#endif

/* ---- the session ---- */

typedef struct {
  const char* label;
  ulong32 protocol;
  ulong32 baud;
  ulong32 tx_flags; /* of each message written */
  unsigned char request[8];
  ulong32 request_size;
  unsigned char tester_present[8];
  ulong32 tester_present_size;
  unsigned char answer_header[4]; /* the answer's first bytes before 41 0C */
  ulong32 answer_header_size;
} Protocol;

static const Protocol kProtocols[] = {
    {"iso15765",
     ISO15765,
     500000,
     ISO15765_FRAME_PAD,
     {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C},
     6,
     {0x00, 0x00, 0x07, 0xDF, 0x3E, 0x80},
     6,
     {0x00, 0x00, 0x07, 0xE8},
     4},
    {"can",
     CAN,
     500000,
     0,
     {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C},
     6,
     {0x00, 0x00, 0x07, 0xDF, 0x3E, 0x80},
     6,
     {0x00, 0x00, 0x07, 0xE8},
     4},
    {"iso9141",
     ISO9141,
     10400,
     0,
     {0x68, 0x6A, 0xF1, 0x01, 0x0C},
     5,
     {0x68, 0x6A, 0xF1, 0x3E, 0x80},
     5,
     {0x48, 0x6B, 0x10},
     3},
};

static PASSTHRU_MSG MakeMessage(ulong32 protocol, ulong32 tx_flags, const unsigned char* data,
                                ulong32 size) {
  PASSTHRU_MSG m;
  memset(&m, 0, sizeof m);
  m.ProtocolID = protocol;
  m.TxFlags = tx_flags;
  m.DataSize = size;
  m.ExtraDataIndex = size;
  memcpy(m.Data, data, size);
  return m;
}

static void StartFilter(const char* step, ulong32 channel, ulong32 type, const Protocol* p,
                        const unsigned char* pattern, const unsigned char* flow) {
  const unsigned char all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const ulong32 size = p->protocol == ISO9141 ? 3 : 4;
  PASSTHRU_MSG mask = MakeMessage(p->protocol, p->tx_flags, all, size);
  PASSTHRU_MSG pattern_msg = MakeMessage(p->protocol, p->tx_flags, pattern, size);
  PASSTHRU_MSG flow_msg = MakeMessage(p->protocol, p->tx_flags, flow != NULL ? flow : all, size);
  ulong32 filter = 0xFFFFFFFFu;
  const ulong32 status =
      CALL(PassThruStartMsgFilter, ARG(channel), ARG(type), ARG(&mask), ARG(&pattern_msg),
           ARG(flow != NULL ? &flow_msg : NULL), ARG(&filter));
  if (Expect(step, status, STATUS_NOERROR) && filter == 0xFFFFFFFFu) {
    Fail("%s: no filter id", step);
  }
}

/* One read call with the 04.04 rules for its count and status: with a time-out, all the messages
 * asked for or ERR_TIMEOUT with those read so far; without one, what is waiting or
 * ERR_BUFFER_EMPTY. Returns the count read. */
static ulong32 ReadSome(ulong32 channel, PASSTHRU_MSG* messages, ulong32 wanted, ulong32 timeout,
                        ulong32* status_out) {
  ulong32 count = wanted;
  const ulong32 status =
      CALL(PassThruReadMsgs, ARG(channel), ARG(messages), ARG(&count), ARG(timeout));
  *status_out = status;
  if (count > wanted) {
    Fail("PassThruReadMsgs: %u messages reported for room of %u", (unsigned)count,
         (unsigned)wanted);
    return 0;
  }
  if (status == STATUS_NOERROR && (timeout != 0 ? count != wanted : count == 0)) {
    Fail("PassThruReadMsgs(%u ms): STATUS_NOERROR with %u of %u messages", (unsigned)timeout,
         (unsigned)count, (unsigned)wanted);
  } else if (status == ERR_BUFFER_EMPTY && count != 0) {
    Fail("PassThruReadMsgs: ERR_BUFFER_EMPTY with %u messages", (unsigned)count);
  } else if (status == ERR_TIMEOUT && (timeout == 0 || count >= wanted)) {
    Fail("PassThruReadMsgs(%u ms): ERR_TIMEOUT with %u of %u messages", (unsigned)timeout,
         (unsigned)count, (unsigned)wanted);
  } else if (status != STATUS_NOERROR && status != ERR_BUFFER_EMPTY && status != ERR_TIMEOUT) {
    Fail("PassThruReadMsgs: %s", StatusName(status));
    return 0;
  }
  return count;
}

/* Reads until the engine speed answer arrives (or about two seconds pass): the loopback echo
 * of the request must come with TX_MSG_TYPE, the answer from the ECU with 41 0C. */
static void ReadEngineSpeed(ulong32 channel, const Protocol* p) {
  static PASSTHRU_MSG messages[4];
  int echo = 0;
  int answer = 0;
  int round;
  for (round = 0; round < 20 && !answer; ++round) {
    ulong32 status = 0;
    const ulong32 count = ReadSome(channel, messages, 4, 100, &status);
    ulong32 i;
    for (i = 0; i < count; ++i) {
      const PASSTHRU_MSG* m = &messages[i];
      const ulong32 h = p->answer_header_size;
      if (m->ProtocolID != p->protocol) {
        Fail("read a message of protocol %u on %s", (unsigned)m->ProtocolID, p->label);
      }
      if (m->DataSize > sizeof m->Data) {
        Fail("read a message of %u bytes", (unsigned)m->DataSize);
        continue;
      }
      if ((m->RxStatus & (START_OF_MESSAGE | TX_DONE)) != 0 && (m->RxStatus & TX_MSG_TYPE) == 0) {
        continue; /* an indication without data */
      }
      if ((m->RxStatus & TX_MSG_TYPE) != 0) {
        if (m->DataSize == p->request_size && memcmp(m->Data, p->request, p->request_size) == 0) {
          echo = 1;
        }
        continue;
      }
      if (m->DataSize >= h + 4 && memcmp(m->Data, p->answer_header, h) == 0 && m->Data[h] == 0x41 &&
          m->Data[h + 1] == 0x0C) {
        const unsigned rpm = (unsigned)(m->Data[h + 2] << 8 | m->Data[h + 3]) / 4;
        printf("  engine speed: %u rpm (timestamp %u us)\n", rpm, (unsigned)m->Timestamp);
        answer = 1;
      }
    }
  }
  printf("%-48s %s\n", "read the answer", answer ? "found" : "missing");
  if (!echo) Fail("%s: no loopback echo of the request with TX_MSG_TYPE", p->label);
  if (!answer) Fail("%s: no engine speed answer", p->label);
}

static void GetConfig(ulong32 channel, ulong32 parameter, ulong32 expected, const char* step) {
  SCONFIG config = {parameter, 0xFFFFFFFFu};
  SCONFIG_LIST list = {1, &config};
  if (Expect(step, CALL(PassThruIoctl, ARG(channel), ARG(GET_CONFIG), ARG(&list), ARG(NULL)),
             STATUS_NOERROR) &&
      config.Value != expected) {
    Fail("%s: %u, expected %u", step, (unsigned)config.Value, (unsigned)expected);
  }
}

static void Session(ulong32 device, const Protocol* p) {
  static const unsigned char kAnswer2[4] = {0x00, 0x00, 0x07, 0xE9};
  static const unsigned char kRequest2[4] = {0x00, 0x00, 0x07, 0xE1};
  static const unsigned char kRequest1[4] = {0x00, 0x00, 0x07, 0xE0};
  ulong32 channel = 0;
  ulong32 periodic = 0;
  ulong32 count = 1;
  ulong32 vbatt = 0;
  SCONFIG loopback = {LOOPBACK, 1};
  SCONFIG_LIST loopback_list = {1, &loopback};
  PASSTHRU_MSG request = MakeMessage(p->protocol, p->tx_flags, p->request, p->request_size);
  PASSTHRU_MSG tester =
      MakeMessage(p->protocol, p->tx_flags, p->tester_present, p->tester_present_size);
  char step[96];

  printf("\n== %s at %u baud\n", p->label, (unsigned)p->baud);
  snprintf(step, sizeof step, "PassThruConnect(%s, %u)", p->label, (unsigned)p->baud);
  if (!Expect(
          step,
          CALL(PassThruConnect, ARG(device), ARG(p->protocol), ARG(0), ARG(p->baud), ARG(&channel)),
          STATUS_NOERROR)) {
    return;
  }
  GetConfig(channel, DATA_RATE, p->baud, "GET_CONFIG DATA_RATE");
  if (p->protocol == ISO15765) {
    StartFilter("PassThruStartMsgFilter(FLOW_CONTROL 7E8/7E0)", channel, FLOW_CONTROL_FILTER, p,
                p->answer_header, kRequest1);
    StartFilter("PassThruStartMsgFilter(FLOW_CONTROL 7E9/7E1)", channel, FLOW_CONTROL_FILTER, p,
                kAnswer2, kRequest2);
  } else {
    StartFilter("PassThruStartMsgFilter(PASS)", channel, PASS_FILTER, p, p->answer_header, NULL);
  }
  Expect("SET_CONFIG LOOPBACK 1",
         CALL(PassThruIoctl, ARG(channel), ARG(SET_CONFIG), ARG(&loopback_list), ARG(NULL)),
         STATUS_NOERROR);
  GetConfig(channel, LOOPBACK, 1, "GET_CONFIG LOOPBACK");
  if (p->protocol == ISO9141) {
    /* The ECU's address; some VCIs wake the K-line on the first message instead. */
    unsigned char address = 0x33;
    unsigned char keywords[2] = {0, 0};
    SBYTE_ARRAY in = {1, &address};
    SBYTE_ARRAY out = {2, keywords};
    const ulong32 status =
        CALL(PassThruIoctl, ARG(channel), ARG(FIVE_BAUD_INIT), ARG(&in), ARG(&out));
    printf("%-48s %s\n", "FIVE_BAUD_INIT 33", StatusName(status));
    if (status != STATUS_NOERROR && status != ERR_NOT_SUPPORTED) {
      Fail("FIVE_BAUD_INIT: %s", StatusName(status));
    }
    if (status != STATUS_NOERROR) ExpectErrorText("FIVE_BAUD_INIT");
  }
  Expect("CLEAR_RX_BUFFER",
         CALL(PassThruIoctl, ARG(channel), ARG(CLEAR_RX_BUFFER), ARG(NULL), ARG(NULL)),
         STATUS_NOERROR);
  {
    static PASSTHRU_MSG waiting[2];
    ulong32 status = 0;
    ReadSome(channel, waiting, 2, 0, &status);
    Expect("PassThruReadMsgs(0 ms) of the cleared buffer", status, ERR_BUFFER_EMPTY);
  }
  if (Expect("PassThruWriteMsgs(01 0C)",
             CALL(PassThruWriteMsgs, ARG(channel), ARG(&request), ARG(&count), ARG(1000)),
             STATUS_NOERROR) &&
      count != 1) {
    Fail("PassThruWriteMsgs: %u messages written of 1", (unsigned)count);
  }
  ReadEngineSpeed(channel, p);
  if (Expect("PassThruStartPeriodicMsg(3E 80, 2000 ms)",
             CALL(PassThruStartPeriodicMsg, ARG(channel), ARG(&tester), ARG(&periodic), ARG(2000)),
             STATUS_NOERROR)) {
    Expect("PassThruStopPeriodicMsg", CALL(PassThruStopPeriodicMsg, ARG(channel), ARG(periodic)),
           STATUS_NOERROR);
    Expect("PassThruStopPeriodicMsg again",
           CALL(PassThruStopPeriodicMsg, ARG(channel), ARG(periodic)), ERR_INVALID_MSG_ID);
  }
  if (Expect("READ_VBATT",
             CALL(PassThruIoctl, ARG(device), ARG(READ_VBATT), ARG(NULL), ARG(&vbatt)),
             STATUS_NOERROR)) {
    printf("  battery: %u mV\n", (unsigned)vbatt);
    if (vbatt == 0 || vbatt > 60000) Fail("READ_VBATT: %u mV", (unsigned)vbatt);
  }
  Expect("CLEAR_TX_BUFFER",
         CALL(PassThruIoctl, ARG(channel), ARG(CLEAR_TX_BUFFER), ARG(NULL), ARG(NULL)),
         STATUS_NOERROR);
  Expect("CLEAR_RX_BUFFER",
         CALL(PassThruIoctl, ARG(channel), ARG(CLEAR_RX_BUFFER), ARG(NULL), ARG(NULL)),
         STATUS_NOERROR);
  Expect("CLEAR_PERIODIC_MSGS",
         CALL(PassThruIoctl, ARG(channel), ARG(CLEAR_PERIODIC_MSGS), ARG(NULL), ARG(NULL)),
         STATUS_NOERROR);
  Expect("CLEAR_MSG_FILTERS",
         CALL(PassThruIoctl, ARG(channel), ARG(CLEAR_MSG_FILTERS), ARG(NULL), ARG(NULL)),
         STATUS_NOERROR);
  Expect("an ioctl id that does not exist",
         CALL(PassThruIoctl, ARG(channel), ARG(0x7FFF), ARG(NULL), ARG(NULL)),
         ERR_INVALID_IOCTL_ID);
  Expect("PassThruDisconnect", CALL(PassThruDisconnect, ARG(channel)), STATUS_NOERROR);
  Expect("PassThruDisconnect again", CALL(PassThruDisconnect, ARG(channel)),
         ERR_INVALID_CHANNEL_ID);
}

static const Protocol* ProtocolNamed(const char* label) {
  size_t i;
  for (i = 0; i < sizeof kProtocols / sizeof kProtocols[0]; ++i) {
    if (strcmp(kProtocols[i].label, label) == 0) return &kProtocols[i];
  }
  return NULL;
}

static int Offers(const Registration* r, const Protocol* p) {
  return p->protocol == ISO15765 ? r->offers_iso15765
         : p->protocol == CAN    ? r->offers_can
                                 : r->offers_iso9141;
}

int main(int argc, char** argv) {
  const char* device_key = "NOXA32_WL_0404";
  const char* open_name = NULL;
  const Protocol* chosen[3];
  size_t chosen_count = 0;
  Registration registration;
  ulong32 device = 0xFFFFFFFFu;
  ulong32 second = 0;
  char firmware[80];
  char dll[80];
  char api[80];
  size_t i;
  int arg;

  setvbuf(stdout, NULL, _IONBF, 0);
  for (arg = 1; arg < argc; ++arg) {
    if (strcmp(argv[arg], "--device") == 0 && arg + 1 < argc) {
      device_key = argv[++arg];
    } else if (strcmp(argv[arg], "--name") == 0 && arg + 1 < argc) {
      open_name = argv[++arg];
    } else if (strcmp(argv[arg], "--protocol") == 0 && arg + 1 < argc && chosen_count < 3 &&
               ProtocolNamed(argv[arg + 1]) != NULL) {
      chosen[chosen_count++] = ProtocolNamed(argv[++arg]);
    } else {
      fprintf(stderr,
              "usage: host_0404 [--device KEY] [--name TEXT] "
              "[--protocol iso15765|can|iso9141]...\n");
      return 2;
    }
  }
  if (chosen_count == 0) {
    for (i = 0; i < 3; ++i) chosen[chosen_count++] = &kProtocols[i];
  }
  printf("04.04 host, %u-bit%s\n", (unsigned)(8 * sizeof(void*)),
         STACK_CHECKED ? ", stack checked around every call" : "");

  memset(&registration, 0, sizeof registration);
  if (!FindDevice(device_key, &registration)) return 1;
  printf("device %s: \"%s\", library %s\n", device_key, registration.name, registration.library);
  if (!LoadLibraryAt(registration.library)) {
    Fail("the library %s does not load", registration.library);
    return 1;
  }
  if (!ResolveAll()) return 1;

  if (!Expect(open_name != NULL ? "PassThruOpen(name)" : "PassThruOpen(NULL)",
              CALL(PassThruOpen, ARG((void*)open_name), ARG(&device)), STATUS_NOERROR)) {
    UnloadLibrary();
    return 1;
  }
  printf("  device id %u\n", (unsigned)device);
  Expect("PassThruOpen a second time", CALL(PassThruOpen, ARG(NULL), ARG(&second)),
         ERR_DEVICE_IN_USE);
  memset(firmware, 0, sizeof firmware);
  memset(dll, 0, sizeof dll);
  memset(api, 0, sizeof api);
  if (Expect("PassThruReadVersion",
             CALL(PassThruReadVersion, ARG(device), ARG(firmware), ARG(dll), ARG(api)),
             STATUS_NOERROR)) {
    printf("  firmware \"%.79s\", library \"%.79s\", API \"%.79s\"\n", firmware, dll, api);
    if (strcmp(api, "04.04") != 0) Fail("PassThruReadVersion: API \"%.79s\", not 04.04", api);
  }
  Expect("PassThruReadVersion of another device id",
         CALL(PassThruReadVersion, ARG(device + 1), ARG(firmware), ARG(dll), ARG(api)),
         ERR_INVALID_DEVICE_ID);
  Expect("PassThruReadVersion without room",
         CALL(PassThruReadVersion, ARG(device), ARG(NULL), ARG(NULL), ARG(NULL)),
         ERR_NULL_PARAMETER);

  for (i = 0; i < chosen_count; ++i) {
    if (!Offers(&registration, chosen[i])) {
      Fail("the registration does not offer %s", chosen[i]->label);
      continue;
    }
    Session(device, chosen[i]);
  }

  printf("\n");
  Expect("PassThruClose of another device id", CALL(PassThruClose, ARG(device + 1)),
         ERR_INVALID_DEVICE_ID);
  Expect("PassThruClose", CALL(PassThruClose, ARG(device)), STATUS_NOERROR);
  UnloadLibrary();
  if (g_failures > 0) {
    printf("\n%d check%s failed\n", g_failures, g_failures == 1 ? "" : "s");
    return 1;
  }
  printf("\nevery check held\n");
  return 0;
}
