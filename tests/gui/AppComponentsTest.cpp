// Start-up helpers, error boxes and calls handed to the GUI thread.
#include <QtTest>

#include <stdexcept>
#include <vector>

#include "app/Application.h"
#include "app/GuiThread.h"
#include "app/MessageBoxes.h"
#include "support/Boxes.h"

// QtTest calls init before each test function and each data row, so boxes_ holds only what the
// current one has shown.
class AppComponentsTest : public QObject {
  Q_OBJECT

  std::vector<test_support::TShownBox> boxes_;

 private slots:
  void init() {
    boxes_.clear();
    test_support::RecordBoxesIn(boxes_);
  }

  // The expected texts follow from comparing the last character with the full stop, 0x2E: a higher
  // one gains a stop, as "/" (0x2F) does and even the full-width mark (U+FF01), while "-" (0x2D)
  // and a line break (0x0A) stay as they are.
  void fullStopRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Socket Error # 111\nConnection refused"
                            << "Socket Error # 111\nConnection refused.";
    QTest::newRow("full stop already") << "Done."
                                       << "Done.";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("full-width mark") << "连接失败！"
                                     << "连接失败！.";
    QTest::newRow("hyphen sorts before") << "a -"
                                         << "a -";
    QTest::newRow("slash sorts after") << "a/"
                                       << "a/.";
    QTest::newRow("line break") << "a\n"
                                << "a\n";
  }
  void fullStopRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(FullStopped(message), shown);
  }

  // The title is the file name up to its first dot, its first letter kept and the rest in lower
  // case: SERVER.EXE gives "Server". A backslash separates directories too.
  void titleRule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/server"
                           << "server";
    QTest::newRow("upper case with extension") << "C:\\Apps\\SERVER.EXE"
                                               << "Server";
    QTest::newRow("first dot cuts") << "/opt/Client.tar.gz"
                                    << "Client";
    QTest::newRow("one letter") << "/x/Q"
                                << "Q";
  }
  void titleRule() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleOf(path), title);
  }

  void anErrorEscapingAHandlerIsShownAndTheProgramGoesOn() {
    RunGuarded([] { throw std::runtime_error("Socket Error # 32\nBroken pipe"); });
    // An int is not a std::exception and carries no message, so the box shows a fixed text. This
    // call is reached only if the first RunGuarded lets nothing escape.
    RunGuarded([] { throw 42; });
    // QCOMPARE leaves the test function on a mismatch, so the indexing below runs only when both
    // boxes exist.
    QCOMPARE(boxes_.size(), 2u);
    QCOMPARE(boxes_[0].icon, TBoxIcon::Error);
    // The title rule turns the test program "AppComponentsTest" into this.
    QCOMPARE(boxes_[0].caption, QStringLiteral("Appcomponentstest"));
    QCOMPARE(boxes_[0].text, QStringLiteral("Socket Error # 32\nBroken pipe."));
    QCOMPARE(boxes_[1].text, QStringLiteral("Unknown error."));
  }

  void applicationErrorBoxHasItsOwnCaption() {
    ShowApplicationError(std::runtime_error("Socket Error # 98\nAddress already in use"));
    QCOMPARE(boxes_.size(), 1u);
    // Unlike the box from RunGuarded, this caption does not come from the program's name; the full
    // stop is still added to the text.
    QCOMPARE(boxes_[0].caption, QStringLiteral("Application Error"));
    QCOMPARE(boxes_[0].text, QStringLiteral("Socket Error # 98\nAddress already in use."));
  }
};

QTEST_MAIN(AppComponentsTest)
#include "AppComponentsTest.moc"
