#pragma once

#include <functional>
#include <memory>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "net/TCPClient.h"

namespace Client {

// The client's window: a text area and the button "发送", which sends the fixed command
// on the connection opened as the window is built.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // How FormCreate connects idtcpclnt1; the program uses TIdTCPClient::Connect. Tests give
  // their own, to decide what the check after connecting finds.
  using TConnector = std::function<void(TIdTCPClient&)>;

  explicit TForm1(QWidget* parent = nullptr);
  explicit TForm1(TConnector connector, QWidget* parent = nullptr);

  QPlainTextEdit* mmo1;
  QPushButton* btn1;
  std::unique_ptr<TIdTCPClient> idtcpclnt1;

 private:
  void FormCreate();
  void btn1Click();

  TConnector connector_;
};

}  // namespace Client
