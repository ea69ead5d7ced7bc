/*
 * Records why parsing failed, for throwing later.
 */
#include "common/CommandParser.h"

TCommandParser::TStep TCommandParser::Malformed(std::size_t taken, std::uint32_t count) noexcept {
  malformed_ = true;
  badCount_ = count;
  return {TResult::kMalformed, taken};
}

void TCommandParser::ThrowMalformed() const {
  // A refused count is over the limit, so never 0.
  if (badCount_ != 0) command_message_detail::ThrowTooLong(badCount_);
  command_message_detail::ThrowNotUtf8();
}
