#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>
#include <QWidget>

class TCloseOnLostWindows;
class TCloseOnSignals;

// The program's GUI application: start-up in the order Initialize, CreateForm, Run.
class TApplication {
 public:
  // applicationId: the reverse-DNS name of the program's desktop entry and icon
  // ("io.github.commandlink.Server"), by which the desktop tells the programs apart.
  explicit TApplication(const char* programPath, QString applicationId = {});
  ~TApplication();

  // Creates the GUI application. Qt is given the program's name and no other argument:
  // the programs read no command line. With no display to show a window on, the program
  // ends here: one line on standard error, exit code 1 (see TStartUpMessages).
  // The application names its desktop entry (Wayland's app id), and every window and box
  // has the program's icon: the icon theme's, as installed, or else the one built in as
  // ":/icons/<applicationId>.svg".
  // From here on SIGTERM, SIGINT and SIGHUP close the windows as their close buttons do,
  // and so does another program that destroys a window (a window manager that crashes).
  void Initialize();
  // Whether the main window owns the program's taskbar button. Every top-level window
  // has a button of its own here, so it always does: CreateForm refuses false rather
  // than ignore it.
  bool MainFormOnTaskBar = true;

  // Builds a form; the first one built is the main form. Errors from its constructor
  // escape to the caller.
  template <class TForm>
  TForm& CreateForm() {
    if (forms_.empty() && !MainFormOnTaskBar) RefuseMainFormOffTaskBar();
    auto form = std::make_unique<TForm>();
    TForm& created = *form;
    forms_.push_back(std::move(form));
    return created;
  }

  // Shows the main form centred on the screen, runs the event loop until it closes,
  // frees the forms, and returns the exit code. Shows nothing when a signal has already
  // asked the program to end.
  int Run();

 private:
  [[noreturn]] static void RefuseMainFormOffTaskBar();

  std::string programPath_;
  QString applicationId_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<TCloseOnSignals> closeOnSignals_;
  std::unique_ptr<TCloseOnLostWindows> closeOnLostWindows_;
  std::vector<std::unique_ptr<QWidget>> forms_;
};

// The title from a program file's path: the name after the last separator, cut at its
// first ".", every character after the first in lower case ("/opt/Server.exe" gives
// "Server").
QString ApplicationTitleOf(const QString& programPath);
// The running program's title, from its own program file however it was started.
QString ApplicationTitle();
