// Threads. A thread started here is known to the backend (the sim backend counts it when it
// decides whether virtual time may move), so every thread of the system starts through this.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class Thread {
 public:
  Thread();
  ~Thread();  // Joins a thread that was started and not joined.
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread. Returns false when the thread could not be made, or when this
  // object runs one already. The body owns no windows of other threads; windows it creates belong
  // to it and are pumped only by it.
  bool Start(std::function<void()> body);

  // How a thread made with StartSuspended is scheduled beside the others.
  enum class Priority { kNormal, kBelowNormal };

  // Makes a thread that runs nothing until Resume: `body` is kept, and no system thread exists
  // until then, so a thread that is never resumed leaves nothing to stop (Join drops it at once).
  // False when this object has a thread already.
  bool StartSuspended(std::function<void()> body, Priority priority);

  // Lets a suspended thread run its body; does nothing for one that runs or has ended. False only
  // when the system thread could not be made (the thread then counts as ended).
  bool Resume();

  // True from StartSuspended until Resume or Join.
  bool Suspended() const;

  // True once the body has returned (or a suspended thread was dropped); false while it is
  // suspended or runs. Any thread.
  bool Ended() const;

  // Blocks until the thread has ended (a sim thread that joins counts as idle); a suspended one is
  // dropped without running. Does nothing when no thread was started. Not from the thread itself.
  void Join();
  // As Join, but while it waits the calling thread runs the messages that other threads send to
  // its windows (only those: nothing posted, no notification, no timer), so that a thread that is
  // blocked in a Send to them can end. For a window thread that stops a thread which hands it
  // data with a synchronous send.
  void JoinServingSends();

  bool Joinable() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
