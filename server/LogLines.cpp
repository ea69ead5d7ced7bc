#include "server/LogLines.h"

namespace Server {

TLogLines::TLogLines(TLineHandOver::TSink sink, const std::unique_ptr<TIdTCPServer>& listener)
    : handOver_(kLogHandOverLimits, std::move(sink)), listener_(listener) {}

void TLogLines::Shutdown() {
  handOver_.Close();
  if (listener_) listener_->SetActive(false);
}

}  // namespace Server
