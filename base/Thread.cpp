/*
 * Runs a subclass's OnStart, Run and OnStop on a POSIX thread and tracks its life in atomic flags
 * that any thread may read. Join waits only once the stop flag is set, whether by Terminate or at
 * the end of the thread body. Cancel followed by WaitForExit ends and reaps a thread that will not
 * stop by itself. HandleValid marks an OS thread not yet joined, so neither path joins it twice.
 */
#include "base/Thread.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>

#include "base/Log.h"

TThread::TThread(std::string name) : Name(std::move(name)) {}

TThread::~TThread() {
  if (Started.load()) {
    Terminate();
    Join();
  }
}

int TThread::Start() {
  if (pthread_create(&Handle, nullptr, &TThread::ThreadBody, this) != 0) {
    printf("Unable to create thread");
    fflush(stdout);
    return -1;
  }
  HandleValid.store(true);
  Started.store(true);
  return 0;
}

void *TThread::ThreadBody(void *self) {
  auto *thread = static_cast<TThread *>(self);
  // Cancellation is off for the whole body, so it can take effect only where code turns it back
  // on.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  try {
    thread->OnStart();
    thread->Run();
    thread->OnStop();
  } catch (const std::exception &error) {
    ConsoleError("Thread %s stopped: %s\n", thread->Name.c_str(), error.what());
  } catch (...) {
    // Cancellation unwinds the stack with an exception of its own, which must
    // travel on to the thread's end; anything else stops just this thread.
    if (thread->CancelRequested.load())
      throw;
    ConsoleError("Thread %s stopped by an unknown exception\n", thread->Name.c_str());
  }
  // Set on every exit that does not rethrow, so that Join, which refuses until this flag is set,
  // can then reap the thread.
  thread->StopRequested.store(true);
  return nullptr;
}

void TThread::Cancel() {
  CancelRequested.store(true);
  if (HandleValid.load())
    pthread_cancel(Handle);
  Started.store(false);
}

int TThread::Join() {
  if (!StopRequested.load())
    return -1;
  if (HandleValid.load()) {
    if (pthread_join(Handle, nullptr) != 0)
      return -1;
    HandleValid.store(false);
  }
  Handle = pthread_t{};
  Started.store(false);
  return 0;
}

bool TThread::WaitForExit(unsigned seconds) {
  if (!HandleValid.load())
    return true;
  struct timespec deadline;
  // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline, so seconds 5 means now plus 5.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  if (pthread_timedjoin_np(Handle, nullptr, &deadline) != 0)
    return false;
  HandleValid.store(false);
  Handle = pthread_t{};
  return true;
}
