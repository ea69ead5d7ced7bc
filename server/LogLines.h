#pragma once

#include "handover/LineQueue.h"

namespace Server {

// What the log's hand-over holds: 16 MiB of lines on their way, so that a flood makes
// its senders wait long before memory runs short, handed to the log in batches of at
// most 1000 lines or 64 Ki characters, so that the window answers input between batches.
inline constexpr TLineQueue::TLimits kLogHandOverLimits{
    .bytes = 16 * 1024 * 1024, .batchLines = 1000, .batchChars = 64 * 1024};

}  // namespace Server
