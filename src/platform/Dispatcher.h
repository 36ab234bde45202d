#pragma once
// Delivery of work to one owner thread (the main thread): code that runs on
// a decoder, network or device thread posts a function, and the owner runs
// it later, in posting order. Libraries below the application take a
// Dispatcher instead of calling into a toolkit; the window implements it
// with its event loop, the tools and tests with LoopDispatcher.
//
// Threads: Post from any thread, the owner's included (the function then
// runs on a later turn of the loop, never inside Post). Post never waits
// for the owner. A function posted after the dispatcher stopped running is
// dropped with the dispatcher, unrun.

#include <functional>

class Dispatcher {
 public:
  using Task = std::function<void()>;

  virtual ~Dispatcher();
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  virtual void Post(Task task) = 0;
};
