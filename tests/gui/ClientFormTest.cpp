// The client window in-process against a listener of the test's own on port 7788: what
// one press puts on the wire, and what the user sees when there is no server.
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

#include <QDeadlineTimer>

#include "app/MessageBoxes.h"
#include "client/Unit1.h"
#include "common/ServerAddress.h"
#include "support/Boxes.h"
#include "support/Sockets.h"

using asio::ip::tcp;
using test_support::Receive;
using test_support::SeesClosed;

namespace {

const std::vector<std::uint8_t> kFixedCommand = {
    0x00, 0x00, 0x00, 0x07, 0xe5, 0x91, 0xbd, 0xe4, 0xbb, 0xa4, 0x31, 0x00,
    0x00, 0x00, 0x0b, 0x31, 0x39, 0x32, 0x2e, 0x31, 0x36, 0x38, 0x2e, 0x31,
    0x2e, 0x35, 0x00, 0x00, 0x00, 0x06, 0x31, 0x31, 0x32, 0x32, 0x33, 0x33};

}  // namespace

class ClientFormTest : public QObject {
  Q_OBJECT

  asio::io_context io_;
  std::vector<test_support::TShownBox> boxes_;

  static tcp::acceptor Listen(asio::io_context& io) {
    tcp::acceptor listener(io);
    listener.open(tcp::v4());
    listener.set_option(tcp::acceptor::reuse_address(true));
    listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), kServerPort));
    listener.listen();
    return listener;
  }

 private slots:
  void init() {
    boxes_.clear();
    test_support::RecordBoxesIn(boxes_);
  }

  void theWindowHoldsTheTextAreaAndTheButton() {
    Client::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.size(), QSize(635, 336));
    QCOMPARE(form.mmo1->geometry(), QRect(0, 0, 546, 336));
    QCOMPARE(form.btn1->geometry(), QRect(552, 8, 75, 25));
    QCOMPARE(form.btn1->text(), QStringLiteral("发送"));
    QCOMPARE(form.mmo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.idtcpclnt1->Host, std::string("127.0.0.1"));
    QCOMPARE(form.idtcpclnt1->Port, std::uint16_t{7788});
    // Tab goes from the text area to the button instead of typing a tab.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.mmo1->setFocus();
    QTest::keyClick(form.mmo1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.btn1));
    QCOMPARE(form.mmo1->toPlainText(), QString());
    // The text area keeps its width and takes the whole height; the button stays put.
    form.resize(700, 500);
    QTRY_COMPARE(form.mmo1->geometry(), QRect(0, 0, 546, 500));
    QCOMPARE(form.btn1->geometry(), QRect(552, 8, 75, 25));
  }

  void eachPressSendsTheFixedCommandAndShowsNothing() {
    tcp::acceptor listener = Listen(io_);
    auto form = std::make_unique<Client::TForm1>();
    tcp::socket peer = listener.accept();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(boxes_.empty());

    QTest::mouseClick(form->btn1, Qt::LeftButton);
    QCOMPARE(Receive(peer, kFixedCommand.size()), kFixedCommand);
    QTest::mouseClick(form->btn1, Qt::LeftButton);
    QTest::keyClick(form->btn1, Qt::Key_Space);  // the keyboard presses it too
    QTest::mouseClick(form->btn1, Qt::LeftButton);
    for (int i = 0; i < 3; ++i) QCOMPARE(Receive(peer, kFixedCommand.size()), kFixedCommand);
    QVERIFY(boxes_.empty());
    QCOMPARE(form->mmo1->toPlainText(), QString());

    // Closing the window closes the connection: the four commands were all it carried.
    form.reset();
    QVERIFY2(SeesClosed(peer), "more than one command a press, or the connection stayed open");
  }

  void withoutAServerTheErrorIsShownAndEveryPressFailsAlone() {
    Client::TForm1 form;
    QCOMPARE(boxes_.size(), 1u);  // the socket error, and no "连接失败！" box after it
    QCOMPARE(boxes_[0].icon, TBoxIcon::Error);
    QCOMPARE(boxes_[0].caption, QStringLiteral("Clientformtest"));
    QCOMPARE(boxes_[0].text, QStringLiteral("Socket Error # 111\nConnection refused."));

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A server that starts now is not connected to: there is no retry.
    tcp::acceptor listener = Listen(io_);
    for (int press = 1; press <= 2; ++press) {
      QTest::mouseClick(form.btn1, Qt::LeftButton);
      QCOMPARE(boxes_.size(), std::size_t(1 + press));
      QCOMPARE(boxes_.back().icon, TBoxIcon::Error);
      QCOMPARE(boxes_.back().text, QStringLiteral("Not connected."));
    }
    // A connection of the test's own, after the presses, is the first one waiting.
    tcp::socket marker = test_support::Connect(io_, "127.0.0.1", kServerPort);
    QCOMPARE(listener.accept().remote_endpoint(), marker.local_endpoint());
    QVERIFY(form.isVisible());
  }

  void aServerThatClosesAtOnceLeavesTheClientUnconnected() {
    tcp::acceptor listener = Listen(io_);
    tcp::socket peer(io_);
    // The server accepts and shuts its side at once; the close has arrived by the time the
    // window checks its connection.
    Client::TForm1 form([&](TIdTCPClient& client) {
      client.Connect();
      peer = listener.accept();
      peer.shutdown(tcp::socket::shutdown_send);
      QTRY_VERIFY(!client.Connected());
    });
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(boxes_[0].icon, TBoxIcon::None);
    QCOMPARE(boxes_[0].caption, QStringLiteral("Clientformtest"));
    QCOMPARE(boxes_[0].text, QStringLiteral("连接失败！"));

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int press = 1; press <= 2; ++press) {
      QTest::mouseClick(form.btn1, Qt::LeftButton);
      QCOMPARE(boxes_.size(), std::size_t(1 + press));
      QCOMPARE(boxes_.back().icon, TBoxIcon::Error);
      QCOMPARE(boxes_.back().text, QStringLiteral("Not connected."));
    }
    // The client closed its end and wrote nothing on it.
    QVERIFY(SeesClosed(peer));
  }

  void aPressAfterTheServerHasGoneShowsTheSocketError() {
    std::optional<tcp::acceptor> listener = Listen(io_);
    Client::TForm1 form;
    listener->accept().close();
    listener.reset();
    form.show();
    // The first writes after the close may still be taken by the system, until the
    // server's reset has come back.
    for (QDeadlineTimer deadline(20000); boxes_.empty() && !deadline.hasExpired();) {
      QTest::mouseClick(form.btn1, Qt::LeftButton);
      if (boxes_.empty()) QTest::qWait(20);
    }
    QCOMPARE(boxes_.size(), 1u);
    QVERIFY2(boxes_[0].text == QStringLiteral("Socket Error # 32\nBroken pipe.") ||
                 boxes_[0].text == QStringLiteral("Socket Error # 104\nConnection reset by peer."),
             qPrintable(boxes_[0].text));
    QVERIFY(form.isVisible());
  }
};

QTEST_MAIN(ClientFormTest)
#include "ClientFormTest.moc"
