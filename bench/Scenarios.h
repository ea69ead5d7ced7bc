#pragma once

#include <QApplication>

// The benchmark's scenarios. Each runs the real server window offscreen, in-process,
// with real TCP peers on loopback, and prints its figures, each beside a baseline
// measured in the same run.

// 1. Flood: 8 peers send 250,000 messages each as fast as they can; 2. how late a timer
// on the GUI thread fires meanwhile.
void Flood(QApplication& app);
// 3. Latency: from a peer's write to the line in the log.
void Latency(QApplication& app);
// 4. Many peers: 1,000 and 5,000 connect at once, send one message each and stay.
void ManyPeers(QApplication& app);
// 6. Log memory: what the log holds per line. (5, start-up, is bench/startup.sh.)
void LogMemory(QApplication& app);
// 7. Sustained flood: 8 peers flat out for 30 s: memory above what the log holds, order,
// responsiveness; and 8 peers flat out with 34 KiB messages.
void SustainedFlood(QApplication& app);
// 8. Reader memory: per peer for idle, announce-only and part-way peers; memory after
// they leave, round after round.
void ReaderMemory(QApplication& app);
// 9. Closing the window under load: 8 flat-out peers, peers sending 1 MiB fields (with
// 5,000 peers: scenario 4).
void ClosingUnderLoad(QApplication& app);
// 10. Storms: 60 peers each send three 1 MiB fields at once, of characters shown by a
// stand-in and of ASCII: peak memory per MiB sent, the window's longest wait, closing.
void Storms(QApplication& app);
// 11. A crowd leaves: 3,000 peers part-way through a 1 MiB text close at once: memory
// 5 s later against before they came.
void Crowd(QApplication& app);
// 12. A log larger than memory: 500 million short lines and 8 GiB of long fields; the
// server's own memory, the window meanwhile, Ctrl+Home to the start, closing.
void HugeLog(QApplication& app);
// 13. Fair turns: a peer's commands, one every 50 ms, beside 8 peers sending three 1 MiB
// fields again and again, against the same peer alone.
void FairTurns(QApplication& app);
