#include "app/Application.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QFileInfo>
#include <QScreen>

TApplication::TApplication(const char* programPath)
    : programPath_(programPath != nullptr ? programPath : "") {}

TApplication::~TApplication() {
  forms_.clear();  // before the application object they depend on
}

void TApplication::Initialize() {
  argv_[0] = programPath_.data();
  application_ = std::make_unique<QApplication>(argc_, argv_);
}

void TApplication::RefuseMainFormOffTaskBar() {
  throw std::invalid_argument(
      "MainFormOnTaskBar false cannot be honoured: the main window always has its own "
      "taskbar button");
}

int TApplication::Run() {
  if (forms_.empty()) return 0;
  QWidget& mainForm = *forms_.front();
  if (const QScreen* screen = mainForm.screen()) {
    QRect frame = mainForm.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    mainForm.move(frame.topLeft());
  }
  mainForm.show();
  const int exitCode = QApplication::exec();
  forms_.clear();
  return exitCode;
}

QString ApplicationTitleOf(const QString& programPath) {
  QString name = programPath.section(u'/', -1).section(u'\\', -1);
  name = name.section(u'.', 0, 0);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString ApplicationTitle() {
  return ApplicationTitleOf(QCoreApplication::instance() != nullptr
                                ? QCoreApplication::applicationFilePath()
                                : QString());
}
