#include "common/CommandMessage.h"

#include <iterator>

namespace command_message_detail {

void ThrowTooLong(std::size_t count) {
  throw TCommandFormatError("command text of " + std::to_string(count) +
                            " bytes is over the limit of " + std::to_string(kMaxCommandTextBytes));
}

void ThrowNotUtf8() { throw TCommandFormatError("command text is not valid UTF-8"); }

}  // namespace command_message_detail

namespace {

using namespace command_message_detail;

void AppendText(std::vector<std::uint8_t>& out, const std::string& text) {
  if (text.size() > kMaxCommandTextBytes) ThrowTooLong(text.size());
  if (!IsValidUtf8(text)) ThrowNotUtf8();
  const auto count = static_cast<std::uint32_t>(text.size());
  out.push_back(static_cast<std::uint8_t>(count >> 24));
  out.push_back(static_cast<std::uint8_t>(count >> 16));
  out.push_back(static_cast<std::uint8_t>(count >> 8));
  out.push_back(static_cast<std::uint8_t>(count));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> WriteCommandMessage(const TCommandInfo& command) {
  std::vector<std::uint8_t> out;
  out.reserve(12 + command.CommandName.size() + command.ClientIP.size() + command.Params.size());
  AppendText(out, command.CommandName);
  AppendText(out, command.ClientIP);
  AppendText(out, command.Params);
  return out;
}

std::size_t ParseWholeCommandMessages(std::string_view bytes, std::size_t most,
                                      std::vector<std::string_view>& texts) {
  std::size_t taken = 0;
  std::string_view message[3];
  for (std::size_t messages = 0; messages < most; ++messages) {
    std::size_t at = taken;
    for (std::string_view& text : message) {
      if (bytes.size() - at < 4) return taken;
      const auto byte = [&](std::size_t i) { return std::uint32_t{std::uint8_t(bytes[at + i])}; };
      const std::uint32_t count = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
      at += 4;
      if (count > kMaxCommandTextBytes || bytes.size() - at < count) return taken;
      text = bytes.substr(at, count);
      if (!IsValidUtf8(text)) return taken;
      at += count;
    }
    texts.insert(texts.end(), std::begin(message), std::end(message));
    taken = at;
  }
  return taken;
}
