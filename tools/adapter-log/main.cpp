// adapter-log FILE: prints an adapter log file deciphered (adapter_log/print.h).
#include <cstdio>
#include <cstring>

#include "adapter_log/print.h"

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: adapter-log FILE\n"
    "       adapter-log --help | --version\n"
    "  Deciphers the adapter log FILE (C:\\TRQLOG\\<n>.txt; on Linux trqlog/<n>.txt below\n"
    "  NOXA_DRIVE_C) with the NOXA_VE_LOG_KEY_TABLE, NOXA_VE_LOG_KEY_MASK and NOXA_VE_LOG_CHECK\n"
    "  settings and prints its lines, each beginning with its milliseconds since the log was\n"
    "  opened. Exit status 0 when read, 1 when FILE cannot be read, is no adapter log or does\n"
    "  not fit the key, 2 for a wrong command line.\n";

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("adapter-log %s\n", NOXA_VERSION);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  return adapter_log::PrintAdapterLog(argv[1]);
}
