#include "logview/Preedit.h"

#include <algorithm>

#include <QInputMethodEvent>
#include <QTextFormat>

bool TPreedit::Update(const QInputMethodEvent& event) {
  TPreedit next;
  next.text_ = event.preeditString();
  const int size = static_cast<int>(next.text_.size());
  // As in Qt's text areas: the caret after the composed text unless the input method
  // places it, and hidden when it says so (a Cursor attribute of length 0).
  next.cursor_ = size;
  for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
    if (attribute.type == QInputMethodEvent::Cursor) {
      next.cursor_ = std::clamp(attribute.start, 0, size);
      next.cursorShown_ = attribute.length != 0;
    } else if (attribute.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
      const int start = std::clamp(attribute.start, 0, size);
      const int end = std::clamp(attribute.start + attribute.length, start, size);
      if (format.isValid() && start < end) next.formats_.push_back({start, end - start, format});
    }
  }
  std::sort(next.formats_.begin(), next.formats_.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  const bool changed = next.text_ != text_ || next.cursor_ != cursor_ ||
                       next.cursorShown_ != cursorShown_ || next.formats_ != formats_;
  *this = std::move(next);
  return changed;
}

std::unique_ptr<QTextLayout> TPreedit::LayOut(const TLayoutStyle& style,
                                              const TLineLayout::TRow& row,
                                              qsizetype column) const {
  const int at =
      static_cast<int>(std::clamp<qsizetype>(column - row.offset, 0, row.layout->text().size()));
  QList<QTextLayout::FormatRange> formats = formats_;
  for (QTextLayout::FormatRange& range : formats) range.start += at;
  // Not kept: the text being composed changes at every key.
  return LayOutText(row.layout->text(), style, true, [&](QTextLayout& layout) {
    layout.setPreeditArea(at, text_);
    layout.setFormats(formats);
  });
}
