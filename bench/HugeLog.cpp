// 12. A log larger than memory: 8 peers log 500 million lines of the fixed command, then
// 8 GiB of 1 MiB fields. The server's own memory beside the log's length, how late the
// window is meanwhile, going to the start of it all (Ctrl+Home), and closing.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QKeyEvent>

#include <asio/write.hpp>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/ResponsivenessProbe.h"
#include "bench/Scenarios.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"

using namespace std::chrono_literals;

namespace {

constexpr qsizetype kShortLines = 500'000'000;
constexpr int kPeers = 8, kLongMessagesPerPeer = 342;  // 8 GiB of three 1 MiB fields

}  // namespace

void HugeLog(QApplication&) {
  std::printf("\n== 12. A log larger than memory: %lld short lines, then %d GiB of long fields\n",
              static_cast<long long>(kShortLines), kPeers * kLongMessagesPerPeer * 3 / 1024);
  Server::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  TLogView& log = *form.mmo1;
  const double anonymousBefore = double(AnonymousBytes());
  TResponsivenessProbe probe;
  const auto began = TClock::now();
  {
    TFloodingPeers peers(kPeers, kServerPort);
    peers.Start();
    WaitForLines(log, kShortLines, 1200s);
    peers.Stop();
    while (!peers.Finished()) RunEventLoopFor(10ms);
  }
  // What was on its way (socket buffers, the hand-over) is shown too.
  for (qsizetype shown = -1; shown != LogLines(log);) {
    shown = LogLines(log);
    RunEventLoopFor(200ms);
  }
  const double shortSeconds = Seconds(TClock::now() - began);
  const qsizetype shortLines = LogLines(log);
  const double anonymousAfterShort = double(AnonymousBytes());
  {
    const TBytes message = LongFieldsMessage("x");
    asio::io_context io;
    auto peers = ConnectPeers(io, kPeers, kServerPort);
    std::vector<std::thread> writers;
    std::atomic<int> written = 0;
    for (auto& peer : peers) {
      writers.emplace_back([&] {
        for (int i = 0; i < kLongMessagesPerPeer; ++i) asio::write(peer, asio::buffer(message));
        ++written;
      });
    }
    WaitForLines(log, shortLines + kPeers + 3 * kPeers * kLongMessagesPerPeer, 1200s);
    // The writers wait for the window to take what they write.
    while (written < kPeers) RunEventLoopFor(10ms);
    for (auto& writer : writers) writer.join();
  }
  RunEventLoopFor(500ms);  // the long peers' disconnections
  const double seconds = Seconds(TClock::now() - began);
  const double longestWait = probe.LongestWaitMs();
  const TLineStore& store = log.Document().Store();
  const double anonymous = double(AnonymousBytes());
  const double fileGiB = double(store.FileBytes()) / (kMiB * 1024);
  const double utf16GiB =
      (2.0 * double(store.Length() - store.LineCount() + 1) + 4.0 * double(store.LineCount())) /
      (kMiB * 1024);

  // The start of it all, paged out long ago.
  TResponsivenessProbe homeProbe;
  const auto home = TClock::now();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
  QApplication::sendEvent(&log, &press);
  log.repaint();
  while (log.IsLayoutPending()) RunEventLoopFor(1ms);
  const double homeMs = Milliseconds(TClock::now() - home);
  const double homeWait = homeProbe.LongestWaitMs();
  const bool atStart = log.Viewport().Top().line == 0 && log.Control().Caret() == TTextPos{};

  const auto closing = TClock::now();
  form.close();
  const double closeSeconds = Seconds(TClock::now() - closing);

  PrintFigure("huge.lines", double(store.LineCount()), "lines", "target >= 500,000,000");
  PrintFigure("huge.file", fileGiB, "GiB", "the text kept in the log's file; target >= 8");
  PrintFigure("huge.baseline_utf16", utf16GiB, "GiB",
              "the same text as UTF-16 with a 4-byte end a line, all in memory");
  PrintFigure("huge.memory", anonymous / kMiB, "MiB", "the server's anonymous memory at the end");
  PrintFigure("huge.memory_per_short_line",
              (anonymousAfterShort - anonymousBefore) / double(shortLines), "bytes",
              "growth over the short lines; target <= 1");
  PrintFigure("huge.logged_in", seconds, "s",
              std::to_string(shortSeconds).substr(0, 5) + " s of it the short lines");
  PrintFigure("huge.longest_wait", longestWait, "ms", "the window's, while logging");
  PrintFigure("huge.ctrl_home", homeMs, "ms",
              atStart ? "to the first line shown" : "NOT AT THE START");
  PrintFigure("huge.ctrl_home_longest_wait", homeWait, "ms", "target <= 100");
  PrintFigure("huge.close", closeSeconds, "s", "target <= 2");
}
