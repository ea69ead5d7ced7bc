#include "app/Application.h"

#include <stdexcept>
#include <utility>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include "app/CloseOnLostWindows.h"
#include "app/CloseOnSignals.h"
#include "app/StartUpMessages.h"

namespace {

// A theme's icon of that name comes first: the installed one, or one that the user's
// theme draws in its own style. Run from the build tree, nothing installed, the program
// still shows its own.
QIcon ProgramIcon(const QString& applicationId) {
  return QIcon::fromTheme(applicationId,
                          QIcon(QStringLiteral(":/icons/%1.svg").arg(applicationId)));
}

}  // namespace

TApplication::TApplication(const char* programPath, QString applicationId)
    : programPath_(programPath != nullptr ? programPath : ""),
      applicationId_(std::move(applicationId)) {}

TApplication::~TApplication() {
  forms_.clear();  // before the application object they depend on
}

void TApplication::Initialize() {
  argv_[0] = programPath_.data();
  {
    const TStartUpMessages startUp(programPath_);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  if (!applicationId_.isEmpty()) {
    // Under Wayland the entry's name is each window's app id, which the compositor takes
    // the name and icon from; an X11 taskbar reads the icon from the window itself.
    QGuiApplication::setDesktopFileName(applicationId_);
    QApplication::setWindowIcon(ProgramIcon(applicationId_));
  }
  closeOnSignals_ = std::make_unique<TCloseOnSignals>();
  closeOnLostWindows_ = std::make_unique<TCloseOnLostWindows>();
}

void TApplication::RefuseMainFormOffTaskBar() {
  throw std::invalid_argument(
      "MainFormOnTaskBar false cannot be honoured: the main window always has its own "
      "taskbar button");
}

int TApplication::Run() {
  // A signal that came while start-up showed a box closed the box: end as if the main
  // form had been shown and closed.
  if (forms_.empty() || (closeOnSignals_ && closeOnSignals_->Received())) {
    forms_.clear();
    return 0;
  }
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
  // The running executable itself (on Linux /proc/self/exe), never argv[0]: started
  // through a link, a relative path or a desktop entry, the program keeps its own name.
  // Qt resolves the path as it starts (looking for plugins beside the program) and keeps
  // it, so the title also survives the file being replaced or removed under the program.
  return ApplicationTitleOf(QCoreApplication::instance() != nullptr
                                ? QCoreApplication::applicationFilePath()
                                : QString());
}
