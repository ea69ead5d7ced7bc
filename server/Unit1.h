#pragma once

#include <memory>
#include <string_view>

#include <QTimer>
#include <QWidget>

#include "logview/LogView.h"
#include "net/Context.h"
#include "net/TCPServer.h"
#include "server/LogLines.h"

namespace Server {

// The server's window: a log of every connection and every command received, and the
// listener on port kServerPort (7788), which starts as the window is built.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Throws TIdSocketError when the port cannot be listened on.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TLogView* mmo1;
  std::unique_ptr<TIdTCPServer> idtcpsrvr1;

  // Connection threads waiting for room in the log's hand-over now.
  int LogPostersWaiting() const { return logLines_.Waiting(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Run on each connection's own thread.
  void idtcpsrvr1Connect(TIdContext& AContext);
  void idtcpsrvr1Execute(TIdContext& AContext);
  void idtcpsrvr1Disconnect(TIdContext& AContext);

  // A connection's thread: the line is appended at the end of the log by the GUI thread.
  void AddLogLines(const TIdContext& connection, std::string_view utf8);
  // GUI thread: the log's lines as they come.
  void ShowLogLines(std::string_view lines);
  // While the log's file cannot grow, no more lines are taken from peers, which wait; it
  // is tried again every kRoomRetry, and the lines flow again once it grows.
  void WaitForRoom();
  void RetryRoom();

  TLogLines logLines_;
  QTimer roomRetry_;
};

}  // namespace Server
