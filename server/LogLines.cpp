#include "server/LogLines.h"

#include <QStringDecoder>

namespace Server {

TLogLines::TLogLines(TLineHandOver::TSink sink, const std::unique_ptr<TIdTCPServer>& listener)
    : handOver_(kLogHandOverLimits, std::move(sink)), listener_(listener) {}

bool TLogLines::Post(std::string_view utf8) {
  // QString::fromUtf8 would drop a leading U+FEFF, which a peer's first field may hold.
  QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                    QStringConverter::Flag::Stateless);
  return handOver_.Post(decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size()))));
}

void TLogLines::Shutdown() {
  handOver_.Close();
  if (listener_) listener_->SetActive(false);
}

}  // namespace Server
