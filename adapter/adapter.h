// The owner of the adapter's process-wide state, from library load to unload: its settings and
// the one CKovPassThru. The library's entry point starts and stops it; tests start a fresh one for
// each test. Not exported.
#pragma once

#include "adapter/kov_pass_thru.h"
#include "adapter/settings.h"

namespace adapter {

struct Adapter {
  Adapter() : settings(ReadAdapterSettings()), pass_thru(settings) {}

  const AdapterSettings settings;
  CKovPassThru pass_thru;
};

// Creates the owner (reading the settings and opening the log) unless one exists.
void StartAdapter();
// Destroys the owner: the keep-alive thread ends, a library still loaded is unloaded, the log
// closes. Nothing when there is none.
void StopAdapter();
// The owner, or null before StartAdapter and after StopAdapter.
Adapter* CurrentAdapter();

}  // namespace adapter
