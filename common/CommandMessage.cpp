/*
 * Builds a command's bytes in a local buffer, checking each text just before appending it, so a
 * refusal at any text discards what was already written.
 */
#include "common/CommandMessage.h"

#include <string>

#include "common/Utf8.h"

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
  // The limit check above keeps this cast lossless: at most 1048576 fits in 32 bits.
  const auto count = static_cast<std::uint32_t>(text.size());
  // High byte first: a count of 300 goes out as 0, 0, 1, 44.
  out.push_back(static_cast<std::uint8_t>(count >> 24));
  out.push_back(static_cast<std::uint8_t>(count >> 16));
  out.push_back(static_cast<std::uint8_t>(count >> 8));
  out.push_back(static_cast<std::uint8_t>(count));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> WriteCommandMessage(const TCommandInfo& command) {
  std::vector<std::uint8_t> out;
  // Three 4-byte counts make the 12, so the appends never reallocate.
  out.reserve(12 + command.CommandName.size() + command.ClientIP.size() + command.Params.size());
  AppendText(out, command.CommandName);
  AppendText(out, command.ClientIP);
  AppendText(out, command.Params);
  return out;
}
