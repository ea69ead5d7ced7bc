#include "server/Unit1.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <QCloseEvent>
#include <QVBoxLayout>

#include "app/FormStyle.h"
#include "app/GuiThread.h"
#include "common/ServerAddress.h"
#include "logview/LogViewAccessible.h"
#include "net/CommandRun.h"
#include "server/LogTextCodec.h"

namespace Server {

namespace {
const std::string kConnectedPrefix = "客户端连接:";
const std::string kDisconnectedPrefix = "客户端断开:";
// How often a log whose file could not grow tries again.
constexpr std::chrono::seconds kRoomRetry{1};
// As many messages as make one batch of the log's hand-over.
constexpr std::size_t kMessagesPerRun = kLogHandOverLimits.batchLines / 3;
static_assert(TLineQueue::kSeparator == TLineStore::kLineSeparator);
}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      logLines_([this](std::string_view lines) { RunGuarded([&] { ShowLogLines(lines); }); },
                idtcpsrvr1) {
  setObjectName(QStringLiteral("Form1"));
  SetUpForm(*this, QStringLiteral("Form1"), QSize(635, 439));
  InstallLogViewAccessibility();
  mmo1 = new TLogView(this, LogTextCodec());
  if (const TLineStore& store = mmo1->Document().Store(); !store.HasFile()) {
    std::fprintf(stderr,
                 "warning: the log is kept in memory, as no file could be made for it: %s\n",
                 store.FileProblem().c_str());
  }
  roomRetry_.setInterval(kRoomRetry);
  connect(&roomRetry_, &QTimer::timeout, this, [this] { RunGuarded([&] { RetryRoom(); }); });
  mmo1->setObjectName(QStringLiteral("mmo1"));
  // What a screen reader says, in the programs' own language: "server log", "every
  // client's connection and disconnection, and every command received".
  mmo1->setAccessibleName(QStringLiteral("服务器日志"));
  mmo1->setAccessibleDescription(QStringLiteral("每个客户端的连接和断开，以及收到的每条命令"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mmo1);

  idtcpsrvr1 = std::make_unique<TIdTCPServer>(TIdTCPServer::TSettings{
      .DefaultPort = kServerPort,
      .OnConnect = [this](TIdContext& c) { idtcpsrvr1Connect(c); },
      .OnExecute = [this](TIdContext& c) { idtcpsrvr1Execute(c); },
      .OnDisconnect = [this](TIdContext& c) { idtcpsrvr1Disconnect(c); },
      // The window's thread, at the normal priority, goes first: however many peers
      // send at once, it draws and answers.
      .StartThread = TIdTCPServer::StartBackgroundThread,
  });
  idtcpsrvr1->SetActive(true);
}

TForm1::~TForm1() { logLines_.Shutdown(); }

void TForm1::closeEvent(QCloseEvent* event) {
  // Nothing is appended once the window has begun to close, and no connection stays open.
  logLines_.Shutdown();
  QWidget::closeEvent(event);
}

void TForm1::AddLogLines(const TIdContext& connection, std::string_view utf8) {
  logLines_.Post(&connection, utf8);
}

void TForm1::ShowLogLines(std::string_view lines) {
  mmo1->AppendLines(lines);
  if (mmo1->Document().Store().WaitingForRoom()) WaitForRoom();
}

void TForm1::WaitForRoom() {
  if (roomRetry_.isActive()) return;
  logLines_.Pause();
  roomRetry_.start();
  const TLineStore& store = mmo1->Document().Store();
  std::fprintf(stderr,
               "warning: the log's file cannot grow (%s): no more is read from clients until "
               "there is room on the disk; nothing received is lost\n",
               store.FileProblem().c_str());
}

void TForm1::RetryRoom() {
  if (!mmo1->Document().RetryWrites()) return;
  roomRetry_.stop();
  logLines_.Resume();
}

void TForm1::idtcpsrvr1Connect(TIdContext& AContext) {
  AddLogLines(AContext, kConnectedPrefix + AContext.Binding().PeerIP);
}

void TForm1::idtcpsrvr1Execute(TIdContext& AContext) {
  // Every whole message already received, or the next one once it has come; bytes after
  // them stay buffered and are read as the next messages.
  const TCommandRun run(AContext.Connection().IOHandler(), kMessagesPerRun, logLines_.WriteTurns());
  // One line a field, handed over together so that a message's three stay side by side.
  logLines_.PostTexts(&AContext, run.Texts());
}

void TForm1::idtcpsrvr1Disconnect(TIdContext& AContext) {
  AddLogLines(AContext, kDisconnectedPrefix + AContext.Binding().PeerIP);
}

}  // namespace Server
