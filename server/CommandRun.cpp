#include "server/CommandRun.h"

#include "common/CommandMessage.h"

namespace Server {

TCommandRun::TCommandRun(TIdIOHandler& io, std::size_t most) {
  TIdBuffer& buffer = io.InputBuffer();
  const std::size_t taken = ParseWholeCommandMessages(
      std::string_view(reinterpret_cast<const char*>(buffer.Data()), buffer.Size()), most, texts_);
  if (taken != 0) {
    buffer.Consume(taken);  // the texts stay where they are until the next read
    return;
  }
  one_ = ReadCommandMessage(io);
  texts_ = {one_.CommandName, one_.ClientIP, one_.Params};
}

}  // namespace Server
