#pragma once

#include <QBasicTimer>
#include <QFrame>
#include <QString>
#include <QTimer>

#include "logview/LayoutCache.h"
#include "logview/LogControl.h"
#include "logview/LogDocument.h"
#include "logview/Viewport.h"

// A log that any number of lines can be appended to, fast, in little memory, and that the
// user can still type in, select and copy from, as in a plain text area. No scroll bars:
// the wheel, the keys and the caret move the view.
//
// The widget is the shell, as Qt's own text areas are built: it holds the document (the
// text and the user's edits), the layout cache that wraps the lines into rows, the
// viewport that says which rows are shown, and the control that the user works through;
// it hands its events to the control, paints what the viewport shows, and runs the timers
// (wrapping long lines between events, following a flood of lines once a frame, the
// caret's blinking).
class TLogView : public QFrame {
  Q_OBJECT

 public:
  // `codec` shows the lines appended as UTF-8.
  explicit TLogView(QWidget* parent = nullptr, const TLineCodec& codec = TLineCodec::Plain());
  ~TLogView() override;

  TLogDocument& Document() { return document_; }
  const TLogDocument& Document() const { return document_; }
  TLogControl& Control() { return control_; }
  const TLogControl& Control() const { return control_; }
  const TViewport& Viewport() const { return viewport_; }

  // `lines` joined by '\n', appended after the last line (an empty log takes the first in
  // its own empty line).
  void AppendLines(QStringView lines) { document_.AppendLines(lines); }
  // The same for UTF-8 lines between TLineStore::kLineSeparator.
  void AppendLines(std::string_view lines) { document_.AppendLines(lines); }
  QString toPlainText() const;
  // True until what the view shows is laid out: lines that arrived but are not yet looked
  // at, or a line on screen still being wrapped.
  bool IsLayoutPending() const { return repaintTimer_.isActive() || layout_.IsPending(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void UpdateGeometry();
  void WrapPending();
  // Moves the view as the text and its rows now are, and paints.
  void Settle();
  void ScheduleSettle();
  void RestartBlink();

  TLogDocument document_;
  TLayoutCache layout_;
  TViewport viewport_;
  TLogControl control_;
  QTimer wrapTimer_;     // continues wrapping long lines between events
  QTimer repaintTimer_;  // follows and paints a flood of lines at most once a frame
  QBasicTimer blink_;
  bool caretShown_ = true;
};
