// adapter-log FILE: prints an adapter log file deciphered (adapter_log/print.h).
#include <cstdio>

#include "adapter_log/print.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: adapter-log FILE\n");
    return 1;
  }
  return adapter_log::PrintAdapterLog(argv[1]);
}
