#include "client/Unit1.h"

#include <stdexcept>
#include <utility>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/FormStyle.h"
#include "app/GuiThread.h"
#include "app/MessageBoxes.h"
#include "common/CommandMessage.h"
#include "common/ServerAddress.h"

namespace Client {

TForm1::TForm1(QWidget* parent) : TForm1([](TIdTCPClient& client) { client.Connect(); }, parent) {}

TForm1::TForm1(TConnector connector, QWidget* parent)
    : QWidget(parent), connector_(std::move(connector)) {
  setObjectName(QStringLiteral("Form1"));
  SetUpForm(*this, QStringLiteral("Form1"), QSize(635, 336));
  mmo1 = NewMemo(this, QStringLiteral("mmo1"));
  // "text area" / "your own notes; the program neither writes nor sends them"
  mmo1->setAccessibleName(QStringLiteral("文本区"));
  mmo1->setAccessibleDescription(QStringLiteral("供您记录文字，程序不会写入或发送其中内容"));
  btn1 = new QPushButton(QStringLiteral("发送"), this);
  btn1->setObjectName(QStringLiteral("btn1"));
  btn1->setAccessibleName(btn1->text());
  // "sends the command 命令1 to the server at 127.0.0.1, port 7788"
  btn1->setAccessibleDescription(QStringLiteral("向服务器 %1:%2 发送命令“命令1”")
                                     .arg(QLatin1String(kServerHost))
                                     .arg(kServerPort));
  connect(btn1, &QPushButton::clicked, this, [this] { RunGuarded([this] { btn1Click(); }); });

  // The text area keeps its width and takes the window's whole height; the button sits
  // 6 pixels to its right and 8 below the top, whatever the window's size.
  mmo1->setFixedWidth(546);
  btn1->setFixedSize(75, 25);
  auto* buttonColumn = new QVBoxLayout;
  buttonColumn->setContentsMargins(0, 8, 0, 0);
  buttonColumn->addWidget(btn1);
  buttonColumn->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(mmo1);
  layout->addLayout(buttonColumn);
  layout->addStretch();

  idtcpclnt1 = std::make_unique<TIdTCPClient>();
  idtcpclnt1->Host = kServerHost;
  idtcpclnt1->Port = kServerPort;
  idtcpclnt1->ConnectTimeout = 0;
  idtcpclnt1->ReadTimeout = -1;

  // A failed connection is shown and the window still opens, unconnected.
  RunGuarded([this] { FormCreate(); });
}

void TForm1::FormCreate() {
  connector_(*idtcpclnt1);
  // A server that accepted and closed at once leaves nothing to send on: the client
  // closes its end and stays unconnected, so that every press says so.
  if (!idtcpclnt1->Connected()) {
    idtcpclnt1->Disconnect();
    ShowMessagePos(QStringLiteral("连接失败！"), -1, -1);
  }
}

void TForm1::btn1Click() {
  TCommandInfo command;
  command.CommandName = "命令1";
  command.ClientIP = "192.168.1.5";
  command.Params = "112233";
  const std::vector<std::uint8_t> message = WriteCommandMessage(command);
  TIdIOHandler* connection = idtcpclnt1->IOHandler();
  if (connection == nullptr) throw std::runtime_error("Not connected.");
  connection->Write(message.data(), message.size());
}

}  // namespace Client
