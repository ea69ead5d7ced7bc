#pragma once

#include <condition_variable>
#include <mutex>

// Turns at heavy work for many threads: at most so many at once, so that however many
// connections have a long message in at once, the processor is left to the window's
// thread too. Writing long texts into fresh memory is such work: sixty connections doing
// it at once would lock the process's memory map one after the other for tens of
// milliseconds in all, and the window's thread, which needs that lock whenever it takes
// memory, would wait behind them. Stop ends every wait: no turn is given from then on.
class TWorkTurns {
 public:
  explicit TWorkTurns(int atOnce) : free_(atOnce) {}

  // Holds a turn while it lives; false when none was given (the turns are stopped).
  class TTurn {
   public:
    explicit TTurn(TWorkTurns& turns) : turns_(turns), held_(turns.Take()) {}
    ~TTurn() {
      if (held_) turns_.Give();
    }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;
    explicit operator bool() const { return held_; }

   private:
    TWorkTurns& turns_;
    const bool held_;
  };

  void Stop();
  // Threads waiting for a turn now.
  int Waiting();

 private:
  bool Take();
  void Give();

  std::mutex mutex_;  // guards everything below
  std::condition_variable freed_;
  int free_;
  int waiting_ = 0;
  bool stopped_ = false;
};
