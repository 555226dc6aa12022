// adapter-log FILE: prints an adapter log file deciphered (adapter_log/print.h).
#include <cstdio>
#include <cstring>

#include "adapter_log/print.h"

constexpr const char* kUsage =
    "usage: adapter-log FILE\n"
    "  Deciphers the adapter log FILE (C:\\TRQLOG\\<n>.txt; on Linux trqlog/<n>.txt below\n"
    "  NOXA_DRIVE_C) with the NOXA_VE_LOG_KEY_TABLE, NOXA_VE_LOG_KEY_MASK and NOXA_VE_LOG_CHECK\n"
    "  settings and prints its lines, each beginning with its milliseconds since the log was\n"
    "  opened. Exit status 0 when read, 1 when FILE cannot be read or is no adapter log, 2 when\n"
    "  the key does not fit it.\n";

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  return adapter_log::PrintAdapterLog(argv[1]);
}
