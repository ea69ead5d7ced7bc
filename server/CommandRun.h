#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "common/CommandInfo.h"
#include "net/IOHandler.h"

namespace Server {

// A connection's messages, a run at a time: every whole message already received, up to
// `most`, or when none is, the next one once it has all come. One read of the socket can
// bring hundreds of short messages; shown as one run, they cost the window one hand-over
// instead of hundreds.
class TCommandRun {
 public:
  TCommandRun(TIdIOHandler& io, std::size_t most);
  TCommandRun(const TCommandRun&) = delete;
  TCommandRun& operator=(const TCommandRun&) = delete;

  // Three texts a message, CommandName, ClientIP and Params, in the order they came; each
  // valid UTF-8. They are read where they were received, so they last only until the
  // connection is read again.
  std::span<const std::string_view> Texts() const { return texts_; }

 private:
  TCommandInfo one_;  // a message that had not all come, read as it came
  std::vector<std::string_view> texts_;
};

}  // namespace Server
