#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/CommandInfo.h"

// One command message on the wire: for each of CommandName, ClientIP and Params in
// that order, a 4-byte big-endian byte count followed by that many bytes of UTF-8.
// TCommandParser reads it.

inline constexpr std::size_t kMaxCommandTextBytes = 1048576;

// Bytes that do not form a command message: a count over the bound or malformed UTF-8.
class TCommandFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws TCommandFormatError for a text that a reader would refuse, so that nothing
// unreadable is ever sent.
std::vector<std::uint8_t> WriteCommandMessage(const TCommandInfo& command);

namespace command_message_detail {

[[noreturn]] void ThrowTooLong(std::size_t count);
[[noreturn]] void ThrowNotUtf8();

}  // namespace command_message_detail
