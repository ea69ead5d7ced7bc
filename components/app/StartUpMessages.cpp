#include "app/StartUpMessages.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace {

// A copy of what Qt passed, absent parts kept absent: Qt writes a message without a
// category differently from one with an empty one.
struct THeldMessage {
  QtMsgType type;
  std::optional<std::string> file, function, category;
  int line;
  QString text;
};

std::optional<std::string> Kept(const char* part) {
  if (part == nullptr) return std::nullopt;
  return part;
}

const char* Given(const std::optional<std::string>& part) { return part ? part->c_str() : nullptr; }

// Qt's handler is a plain function, so what it needs is kept here.
std::mutex heldLock;
std::vector<THeldMessage> held;
std::string programName;
QtMessageHandler previousHandler = nullptr;

// Each platform plugin that Qt loads and that cannot start says why in its own category;
// this one is Qt's summary of which plugins it tried.
constexpr const char* kPluginCategory = "qt.qpa.plugin";

std::string OneLine(const QString& text) { return text.simplified().toStdString(); }

std::string Joined(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += part;
  }
  return joined;
}

// What to write when Qt could not start a window system: the plugins' own reasons (they
// were found but could not connect) or else Qt's summary (none could be loaded).
std::string FailureLine(const QString& fatalMessage) {
  std::vector<std::string> reasons, summaries;
  for (const THeldMessage& message : held) {
    if (message.type == QtDebugMsg || message.type == QtInfoMsg) continue;
    (message.category == kPluginCategory ? summaries : reasons).push_back(OneLine(message.text));
  }
  std::string line = programName.empty() ? std::string() : programName + ": ";
  line += "cannot start: ";
  if (!reasons.empty()) {
    line += "no display to show the window on (" + Joined(reasons) + ")";
  } else {
    if (summaries.empty()) summaries.push_back(OneLine(fatalMessage.section(u'\n', 0, 0)));
    line += "no window system could be started (" + Joined(summaries) + ")";
  }
  return line + "\n";
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(heldLock);
  if (type == QtFatalMsg) {
    // Qt would abort once this returns: end here as any other failed start does.
    const std::string line = FailureLine(text);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);  // the half-made application must not be torn down
  }
  held.push_back({type, Kept(context.file), Kept(context.function), Kept(context.category),
                  context.line, text});
}

}  // namespace

TStartUpMessages::TStartUpMessages(const std::string& programPath) {
  const std::size_t separator = programPath.find_last_of("/\\");
  std::lock_guard lock(heldLock);
  programName = separator == std::string::npos ? programPath : programPath.substr(separator + 1);
  held.clear();
  previousHandler = qInstallMessageHandler(HoldMessage);
}

TStartUpMessages::~TStartUpMessages() {
  std::vector<THeldMessage> messages;
  {
    std::lock_guard lock(heldLock);
    qInstallMessageHandler(previousHandler);
    messages.swap(held);
  }
  for (const THeldMessage& message : messages) {
    const QMessageLogContext context(Given(message.file), message.line, Given(message.function),
                                     Given(message.category));
    previousHandler(message.type, context, message.text);
  }
}
