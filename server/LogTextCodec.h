#pragma once

#include "logview/LineCodec.h"

namespace Server {

// A peer's text in the log, kept as it came and shown as VisibleLogText shows it.
const TLineCodec& LogTextCodec();

}  // namespace Server
