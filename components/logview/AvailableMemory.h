#pragma once

#include <cstdint>

// Memory the process can still take without being killed for it: what the system has
// available, and no more than its memory control group still allows.
std::int64_t AvailableMemory();
