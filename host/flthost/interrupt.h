// Ctrl-C during a run: the first one is answered at the filter's next abort query.
#pragma once

#include <atomic>

// Installs the console handler (once; later calls do nothing).
void CatchInterrupts();
// Set by the first Ctrl-C or Ctrl-Break.
const std::atomic<bool>& InterruptFlag();
inline bool Interrupted() { return InterruptFlag().load(); }
