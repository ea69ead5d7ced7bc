#pragma once

#include <string>

// Stands between Qt's messages and standard error while the GUI application is made.
//
// With no display to connect to (no DISPLAY or WAYLAND_DISPLAY, or one that is not there)
// Qt gives up with a fatal message, a page of text and an abort, which leaves a core dump
// and exit code 134. Here the program instead writes one line to standard error, naming
// itself and what the window system said:
//   server: cannot start: no display to show the window on (could not connect to display :99)
// and exits with code 1, as after any other failure to start. Qt's other messages meanwhile
// are held back, and passed on in order, as Qt would have written them, once it has started.
class TStartUpMessages {
 public:
  // Holds Qt's messages from here on; one at a time. programPath: argv[0], whose file name
  // the line names the program by, as a command-line tool names itself.
  explicit TStartUpMessages(const std::string& programPath);
  // Hands the messages back to whoever had them, the held ones first.
  ~TStartUpMessages();
  TStartUpMessages(const TStartUpMessages&) = delete;
  TStartUpMessages& operator=(const TStartUpMessages&) = delete;
};
