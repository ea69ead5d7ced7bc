#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/CommandInfo.h"
#include "common/Utf8.h"

// One command message on the wire: for each of CommandName, ClientIP and Params in
// that order, a 4-byte big-endian byte count followed by that many bytes of UTF-8.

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

template <class Source>
std::string ReadText(Source& source) {
  std::uint8_t head[4];
  source.ReadBytes(head, sizeof head);
  const std::uint32_t count = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                              (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  // Refused before anything is read, so a peer cannot make us take 4 GiB.
  if (count > kMaxCommandTextBytes) ThrowTooLong(count);
  // The text grows with the bytes that arrive, never with what the count announces.
  std::string text;
  source.ReadBytes(text, count);
  if (!IsValidUtf8(text)) ThrowNotUtf8();
  return text;
}

}  // namespace command_message_detail

// The whole messages at the start of `bytes`, at most `most`, read in place: the three
// texts of each are appended to `texts` in order, as views into `bytes`. Stops before the
// first message that has not all come or that ReadCommandMessage would refuse, and leaves
// it to ReadCommandMessage to wait for or to refuse. Returns the bytes the messages take.
std::size_t ParseWholeCommandMessages(std::string_view bytes, std::size_t most,
                                      std::vector<std::string_view>& texts);

// Reads exactly one message from `source`, whose ReadBytes(destination, n) delivers
// exactly n bytes or throws (for example when the connection closes): into a byte array,
// or appended to a std::string. Either a whole record is returned or an exception is
// thrown; nothing partial escapes.
template <class Source>
TCommandInfo ReadCommandMessage(Source& source) {
  TCommandInfo command;
  command.CommandName = command_message_detail::ReadText(source);
  command.ClientIP = command_message_detail::ReadText(source);
  command.Params = command_message_detail::ReadText(source);
  return command;
}
