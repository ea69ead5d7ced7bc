// What the log draws: where its characters are, that wrapped lines look as the stock text
// area draws them, and that the last row of a long line is shown.
#include <functional>

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include "app/FormStyle.h"
#include "logview/LogView.h"

namespace {

// A window styled as the programs' holding one text area that fills it.
template <class TArea>
struct TWindow {
  QWidget form;
  TArea* area;

  explicit TWindow(QSize size) {
    SetUpForm(form, QStringLiteral("Form1"), size);
    if constexpr (std::is_same_v<TArea, QPlainTextEdit>) {
      area = NewMemo(&form, QStringLiteral("mmo1"));
    } else {
      area = new TArea(&form);
    }
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    form.show();
  }
};

QString Words(int count) {
  static const QStringList words = {u"alpha"_qs,   u"beta"_qs, u"gamma"_qs, u"delta"_qs,
                                    u"epsilon"_qs, u"zeta"_qs, u"eta"_qs,   u"theta"_qs};
  QStringList line;
  for (int i = 0; i < count; ++i) line << words[i % words.size()];
  return line.join(u' ');
}

QString Letters(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QChar(char16_t(u'a' + i % 26));
  return text;
}

// How dark each pixel row (or column) of the image is inside `area`: the sum of 255 - grey.
std::vector<qint64> Ink(const QImage& image, const QRect& area,
                        Qt::Orientation along = Qt::Vertical) {
  std::vector<qint64> ink;
  const bool rows = along == Qt::Vertical;
  for (int i = rows ? area.top() : area.left(); i <= (rows ? area.bottom() : area.right()); ++i) {
    qint64 sum = 0;
    for (int j = rows ? area.left() : area.top(); j <= (rows ? area.right() : area.bottom()); ++j) {
      sum += 255 - qGray(rows ? image.pixel(j, i) : image.pixel(i, j));
    }
    ink.push_back(sum);
  }
  return ink;
}

qint64 Sum(const std::vector<qint64>& values, size_t from, size_t to) {
  qint64 sum = 0;
  for (size_t i = from; i < std::min(to, values.size()); ++i) sum += values[i];
  return sum;
}

// The log drawn as the stock area: the same ink in the whole `area`, within a few percent,
// and in each band of rows (the two may place glyphs a pixel apart).
void ExpectInkAsInTheStockArea(const QImage& logImage, const QImage& stockImage,
                               const QRect& area) {
  QCOMPARE(logImage.size(), stockImage.size());
  const std::vector<qint64> stockInk = Ink(stockImage, area);
  const std::vector<qint64> logInk = Ink(logImage, area);
  const qint64 stockTotal = Sum(stockInk, 0, stockInk.size());
  const qint64 logTotal = Sum(logInk, 0, logInk.size());
  QVERIFY(stockTotal > 0);
  qInfo("ink: stock %lld, log %lld", stockTotal, logTotal);
  QVERIFY2(qAbs(logTotal - stockTotal) * 100 <= stockTotal * 3,
           qPrintable(QStringLiteral("ink: log %1, stock %2").arg(logTotal).arg(stockTotal)));
  // Bands of 40 pixels: three rows of the font, so that a pixel's drift between the two
  // only moves a little ink from one band to the next.
  for (size_t band = 0; band < stockInk.size(); band += 40) {
    const qint64 stock = Sum(stockInk, band, band + 40), log = Sum(logInk, band, band + 40);
    QVERIFY2(qAbs(log - stock) <= stock / 10 + 2000,
             qPrintable(QStringLiteral("pixels %1 to %2 from the top: log %3, stock %4")
                            .arg(band)
                            .arg(band + 40)
                            .arg(log)
                            .arg(stock)));
  }
}

// What the stock area and the log draw at `size` showing `line`, each after its own step
// (the log's once what it shows is laid out), and the stock area's text inside its frame.
struct TDrawn {
  QImage stock, log;
  QRect area;
};
TDrawn DrawBoth(QSize size, const QString& line,
                const std::function<void(QPlainTextEdit&)>& stockStep,
                const std::function<void(TLogView&)>& logStep) {
  TDrawn drawn;
  {
    TWindow<QPlainTextEdit> stock(size);
    [&] { QVERIFY(QTest::qWaitForWindowExposed(&stock.form)); }();
    stock.area->setPlainText(line);
    stockStep(*stock.area);
    if (QTest::currentTestFailed()) return drawn;
    drawn.area = stock.area->viewport()->geometry().adjusted(1, 1, -1, -1);
    drawn.stock = stock.area->grab().toImage();
  }
  {
    TWindow<TLogView> log(size);
    [&] { QVERIFY(QTest::qWaitForWindowExposed(&log.form)); }();
    log.area->AppendLines(line);
    log.area->repaint();  // as the screen's next frame: the view starts wrapping what it shows
    [&] { QTRY_VERIFY(!log.area->IsLayoutPending()); }();
    logStep(*log.area);
    drawn.log = log.area->grab().toImage();
  }
  return drawn;
}

// The rightmost column with ink in `area`; -1 when it is blank.
int RightmostInk(const QImage& image, const QRect& area) {
  const std::vector<qint64> ink = Ink(image, area, Qt::Horizontal);
  for (int i = static_cast<int>(ink.size()) - 1; i >= 0; --i) {
    if (ink[i] > 0) return area.left() + i;
  }
  return -1;
}

}  // namespace

class LogViewDrawingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setCursorFlashTime(0); }

  // The frame around the text and the window around the frame, pixel for pixel as the
  // stock area draws them, at the screen's scale (this test also runs at scale 2, where
  // the style's frame leaves some of its edge's pixels to the window beneath).
  void theFrameIsDrawnAsInTheStockArea() {
    const QSize size(200, 100);
    QImage stockImage, logImage;
    {
      TWindow<QPlainTextEdit> stock(size);
      QVERIFY(QTest::qWaitForWindowExposed(&stock.form));
      stock.area->clearFocus();
      stockImage = stock.form.grab().toImage();
    }
    {
      TWindow<TLogView> log(size);
      QVERIFY(QTest::qWaitForWindowExposed(&log.form));
      log.area->clearFocus();
      logImage = log.form.grab().toImage();
    }
    QCOMPARE(logImage.size(), stockImage.size());
    int differ = 0;
    QString first;
    for (int y = 0; y < logImage.height(); ++y) {
      for (int x = 0; x < logImage.width(); ++x) {
        if (logImage.pixel(x, y) == stockImage.pixel(x, y)) continue;
        if (differ++ == 0) {
          first = QStringLiteral("%1,%2: log %3, stock %4")
                      .arg(x)
                      .arg(y)
                      .arg(logImage.pixel(x, y), 8, 16)
                      .arg(stockImage.pixel(x, y), 8, 16);
        }
      }
    }
    QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1 pixels differ at scale %2, first %3")
                                         .arg(differ)
                                         .arg(logImage.devicePixelRatio())
                                         .arg(first)));
  }

  // Every row of a wrapped line directly under the one before, all of one height, inside
  // the area; and the last character of the text on screen.
  void characterRectanglesFollowOneAnother() {
    TWindow<TLogView> w(QSize(546, 336));
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    const QString line = Words(250);
    w.area->AppendLines(u"命令1\n192.168.1.5\n"_qs + line + u"\n112233"_qs);
    QTRY_VERIFY(!w.area->IsLayoutPending());

    std::vector<QRect> rows;  // the first character's box of each row of the wrapped line
    for (qsizetype column = 0; column < line.size(); ++column) {
      const QRect box = w.area->Control().CharacterRect({2, column});
      QVERIFY2(!box.isEmpty(), qPrintable(QStringLiteral("column %1 not on screen").arg(column)));
      QVERIFY2(w.area->contentsRect().contains(box),
               qPrintable(QStringLiteral("column %1 outside the area").arg(column)));
      if (rows.empty() || box.top() != rows.back().top()) rows.push_back(box);
    }
    QVERIFY(rows.size() > 5);
    for (size_t i = 1; i < rows.size(); ++i) {
      QCOMPARE(rows[i].top(), rows[i - 1].top() + rows[i - 1].height());
      QCOMPARE(rows[i].height(), rows[0].height());
    }
    const QRect last = w.area->Control().CharacterRect({3, 5});
    QVERIFY(!last.isEmpty());
    QVERIFY(w.area->contentsRect().contains(last));
    QCOMPARE(last.top(), rows.back().top() + rows.back().height());
  }

  // A wrapped line drawn as the stock text area draws it: the same ink in each band of
  // rows and in the whole, within a few percent (the two may place glyphs a pixel apart).
  void wrappedLinesLookAsInTheStockArea_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("300 words") << Words(300);  // 1,700 units: laid out whole
    QTest::newRow("1500 letters without a space") << Letters(1500);
    QTest::newRow("over 2048 units of words") << Words(420);  // 2,400 units: the long-line path
  }

  void wrappedLinesLookAsInTheStockArea() {
    QFETCH(QString, line);
    const QSize size(800, 600);
    const TDrawn drawn = DrawBoth(
        size, line, [](QPlainTextEdit& stock) { stock.clearFocus(); },
        [&](TLogView& log) {
          log.clearFocus();
          QVERIFY(!log.Control().CharacterRect({0, line.size() - 1}).isEmpty());
        });
    if (QTest::currentTestFailed()) return;
    const QImage &stockImage = drawn.stock, &logImage = drawn.log;
    const QRect area = drawn.area;
    ExpectInkAsInTheStockArea(logImage, stockImage, area);
  }

  // The text an input method is composing drawn as the stock area draws it: inserted at
  // the caret and underlined, the text after it moved on (onto the next rows when it no
  // longer fits), the caret inside it.
  void preeditLooksAsInTheStockArea_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("preedit");
    // A line over 2048 units is wrapped a window at a time: there, only the caret's row
    // makes room, on rows of its own, and the rest of the line is not wrapped anew.
    QTest::addColumn<bool>("rewrapsTheLine");
    QTest::newRow("inside a line") << u"alpha beta gamma delta"_qs << 6 << u"zhongguo"_qs << true;
    QTest::newRow("at the end of a Chinese line")
        << u"客户端连接:127.0.0.1"_qs << 15 << u"ni"_qs << true;
    QTest::newRow("pushing words onto the next rows")
        << Words(60) << 20 << u"zhongguorenmin "_qs.repeated(6) << true;
    QTest::newRow("in a line over 2048 units") << Words(420) << 3 << u"zhongguo"_qs << false;
  }

  void preeditLooksAsInTheStockArea() {
    QFETCH(QString, line);
    QFETCH(int, column);
    QFETCH(QString, preedit);
    QFETCH(bool, rewrapsTheLine);
    const QSize size(546, 336);
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    QInputMethodEvent composing(
        preedit, {{QInputMethodEvent::TextFormat, 0, static_cast<int>(preedit.size()), underline},
                  {QInputMethodEvent::Cursor, 2, 1, {}}});
    QRect caret;
    const TDrawn drawn = DrawBoth(
        size, line,
        [&](QPlainTextEdit& stock) {
          QTextCursor cursor = stock.textCursor();
          cursor.setPosition(column);
          QCOMPARE(cursor.position(), column);  // both compose at the same place
          stock.setTextCursor(cursor);
          stock.setFocus();
          QApplication::sendEvent(&stock, &composing);
        },
        [&](TLogView& log) {
          log.setFocus();
          log.Control().Select({0, column}, {0, column});
          QTRY_VERIFY(!log.IsLayoutPending());
          caret = log.Control().CursorRect();
          QApplication::sendEvent(&log, &composing);
          QCOMPARE(log.toPlainText(), line);  // shown, not typed
        });
    if (QTest::currentTestFailed()) return;
    const QImage &stockImage = drawn.stock, &logImage = drawn.log;
    QRect area = drawn.area;
    QVERIFY(!caret.isEmpty());
    // In the images' own pixels (a screen of scale 2 has twice as many).
    const qreal scale = logImage.devicePixelRatio();
    const auto pixels = [scale](const QRect& rect) {
      return QRectF(QPointF(rect.topLeft()) * scale, QSizeF(rect.size()) * scale).toRect();
    };
    // The caret's row ends where the stock area's does: the text after the caret moved on.
    const QRect row = pixels(QRect(area.left(), caret.top(), area.width(), caret.height()));
    area = pixels(area);
    QVERIFY(qAbs(RightmostInk(logImage, row) - RightmostInk(stockImage, row)) <= 2 * scale);
    if (rewrapsTheLine) {
      ExpectInkAsInTheStockArea(logImage, stockImage, area);
    } else {
      ExpectInkAsInTheStockArea(logImage.copy(row), stockImage.copy(row),
                                row.translated(-row.topLeft()));
    }
  }

  // The last row of a line too long to lay out at once is on screen and drawn once the
  // view has wrapped it.
  void theLastRowOfALongLineIsShown_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("letters") << Letters(3000);
    QTest::newRow("words") << Words(500);
    QTest::newRow("Chinese") << u"客户端连接断开命令"_qs.repeated(300);
  }

  void theLastRowOfALongLineIsShown() {
    QFETCH(QString, line);
    TWindow<TLogView> w(QSize(546, 336));
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.area->AppendLines(u"客户端连接:127.0.0.1\n命令1"_qs);
    w.area->AppendLines(line);
    w.area->clearFocus();
    w.area->repaint();  // as the screen's next frame: the view starts wrapping what it shows
    QTRY_VERIFY(!w.area->IsLayoutPending());
    QVERIFY(w.area->Viewport().FollowsEnd());
    const QRect last = w.area->Control().CharacterRect({2, line.size() - 1});
    QVERIFY2(!last.isEmpty(), "the line's last character is not on screen");
    QVERIFY(w.area->contentsRect().contains(last));
    const QImage image = w.area->grab().toImage();
    qint64 ink = 0;
    for (int y = last.top(); y <= last.bottom(); ++y) {
      for (int x = last.left(); x <= last.right(); ++x) ink += 255 - qGray(image.pixel(x, y));
    }
    QVERIFY2(ink > 0, "the line's last character is not drawn");
  }
};

QTEST_MAIN(LogViewDrawingTest)
#include "LogViewDrawingTest.moc"
