// Windows that belong to a library rather than to the thread that happened to load it.
//
// While a thread is inside a Scope of a context, everything per thread of the message layer is
// the context's: the windows it creates belong to the context, with their timers and sockets;
// PumpMessages and WaitForMessages serve the context's queue; a Send to one of its windows runs at
// once. So whichever thread enters next dispatches what arrived meanwhile, and a host that calls
// from several threads, none of them pumping, gets the same behaviour as one that calls from the
// loading thread. Only one thread may be inside a context at a time: the library holds a lock
// around its Scopes. Threads outside it reach its windows with Send and Post, which wait for (or
// queue to) the next thread inside. The same on every backend; on win32 the system windows that
// stand for the context's top-level windows belong to a thread of the backend, which posts what
// reaches them into the context (window.cpp of that backend).
#pragma once

#include <memory>

namespace platform {

class MessageContext {
 public:
  MessageContext();
  // No thread may be inside, and its windows must be gone.
  ~MessageContext();
  MessageContext(const MessageContext&) = delete;
  MessageContext& operator=(const MessageContext&) = delete;

  // Enters `context` on the calling thread for the life of this object. Scopes nest: the inner
  // one's end returns the thread to the outer one's context (or to its own queue).
  class Scope {
   public:
    explicit Scope(MessageContext& context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    void* previous_;
  };

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
