#include "adapter/adapter.h"

namespace adapter {
namespace {

// The only mutable global: everything else the adapter keeps lives in the owner.
Adapter* g_adapter = nullptr;

}  // namespace

void StartAdapter() {
  if (g_adapter == nullptr) g_adapter = new Adapter();
}

void StopAdapter() {
  delete g_adapter;
  g_adapter = nullptr;
}

Adapter* CurrentAdapter() { return g_adapter; }

}  // namespace adapter
