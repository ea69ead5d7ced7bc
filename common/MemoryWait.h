#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Lets threads that hold what others have sent wait for memory instead of failing. A
// thread that has received bytes and cannot get the memory to pass them on would
// otherwise end on std::bad_alloc and lose them. Within a TWaitHere, an allocation by
// `operator new` that finds no memory tells the gate, waits a pause and tries again, as
// often as it takes, until memory is freed or the gate is stopped: then it
// fails with std::bad_alloc as usual. Other threads, and code within a TNoWaitHere (one
// that holds a lock that the thread freeing memory needs), fail at once as before.
//
// Installs its own new-handler when the first TWaitHere begins; a handler set before that
// is still called first on threads that do not wait.
class TMemoryWait {
 public:
  // Told, on the waiting thread, each time one of its allocations has found no memory and
  // it is about to wait. It must not throw; memory is short, so it should allocate little.
  using TNotice = std::function<void()>;

  // The pause between tries: long enough not to spin, short enough that a thread goes on
  // soon after memory is freed.
  static constexpr std::chrono::milliseconds kRetryPause{50};

  explicit TMemoryWait(TNotice notice);
  TMemoryWait(const TMemoryWait&) = delete;
  TMemoryWait& operator=(const TMemoryWait&) = delete;

  // Ends every wait now and makes the ones to come fail at once, until Resume.
  void Stop();
  void Resume();
  // Threads waiting for memory now.
  int Waiting();

  // While it lives, this thread waits for memory at this gate.
  class TWaitHere {
   public:
    explicit TWaitHere(TMemoryWait& gate);
    ~TWaitHere();
    TWaitHere(const TWaitHere&) = delete;
    TWaitHere& operator=(const TWaitHere&) = delete;

   private:
    TMemoryWait* const before_;
  };

  // While it lives, this thread does not wait for memory, even within a TWaitHere.
  class TNoWaitHere {
   public:
    TNoWaitHere();
    ~TNoWaitHere();
    TNoWaitHere(const TNoWaitHere&) = delete;
    TNoWaitHere& operator=(const TNoWaitHere&) = delete;

   private:
    TMemoryWait* const before_;
  };

 private:
  static void OnNoMemory();
  // Waits a pause; false when stopped.
  bool WaitAPause();

  const TNotice notice_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable stopped_;
  bool stopping_ = false;
  int waiting_ = 0;
};
