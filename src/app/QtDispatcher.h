#pragma once
// The Dispatcher of the desktop application: posted functions run on the
// thread that made the dispatcher (the GUI thread), as queued calls of the
// Qt event loop, in posting order.
//
// Threads: construct and destroy on the GUI thread, after the application
// object exists; Post from any thread. Functions still queued when the
// dispatcher is destroyed are dropped unrun.

#include <memory>

#include "platform/Dispatcher.h"

class QObject;

class QtDispatcher : public Dispatcher {
 public:
  QtDispatcher();
  ~QtDispatcher() override;

  void Post(Task task) override;

 private:
  // Queued calls are delivered to this object's thread and dropped with it.
  std::unique_ptr<QObject> context_;
};
