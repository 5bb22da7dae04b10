#include "scan/ScanThread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/EventQueue.h"
#include "base/Locker.h"
#include "base/Log.h"
#include "scan/ScanRequest.h"
#include "scan/ScanContext.h"
#include "scan/ScanResult.h"

std::atomic<uint32_t> AddressesProbed{0};

namespace {

// Only scan requests belong on the request queue; anything else means a
// producer is broken, and going on would hand a wrong payload to a probe.
void RequireScanRequest(const TEvent *event) {
  if (event->GetType() == EVT_SCAN_REQUEST)
    return;
  fprintf(stderr, "Assertion failed: InEvt->GetType() == EVT_SCAN_REQUEST\n");
  fflush(stderr);
  abort();
}

// A sweep that failed has no device to report about: its request simply
// ends, and the scheduler issues a new one later.
bool IsPerDeviceScan(int32_t type) { return type != SCAN_SUBNET_ARP && type != SCAN_PING; }

}  // namespace

TScanThread::TScanThread(TEventQueue *queue, const TScanContext *context)
    : TThread("ScanThread"), InputQueue(queue), Context(context) {
  RegisterScanRequestDescriber();
}

const TScanContext &TScanThread::GetContext() const { return Context != nullptr ? *Context : TScanContext::None(); }

TScanThread::~TScanThread() {
  // Whatever a cancellation left behind and nobody took back.
  delete CurrentRequest.exchange(nullptr);
}

std::string TScanThread::GetStatus() {
  TLocker guard(StatusLock);
  return Status;
}

bool TScanThread::GetCurrentRequestInfo(int32_t &type, TIPAddress &target) {
  TLocker guard(StatusLock);
  TScanRequest *request = CurrentRequest.load();
  if (request == nullptr)
    return false;
  type = request->GetType();
  target = request->GetTarget();
  return true;
}

TScanRequest *TScanThread::TakeInterruptedRequest() {
  TLocker guard(StatusLock);
  return CurrentRequest.exchange(nullptr);
}

void TScanThread::SetStatus(const std::string &status) {
  TLocker guard(StatusLock);
  Status = status;
}

void TScanThread::SetCurrentRequest(TScanRequest *request) {
  TLocker guard(StatusLock);
  CurrentRequest.store(request);
  Status = request != nullptr ? request->GetDescription() : "Idle";
}

void TScanThread::Run() {
  while (!IsTerminated()) {
    TEvent *event = InputQueue->WaitAndGet(*this);
    if (event == nullptr)
      continue;
    RequireScanRequest(event);
    TScanRequest *request = event->GetScanRequest();
    delete event;
    if (request != nullptr)
      RunRequest(request);
  }
}

void TScanThread::RunRequest(TScanRequest *request) {
  SetCurrentRequest(request);
  TEventQueue *replyQueue = request->GetReplyQueue();
  TScanResult *result = nullptr;
  // A cancellation unwinds through here with its own exception type, which
  // is not a std::exception: the request is then left in CurrentRequest for
  // whoever killed the thread.
  try {
    result = request->Run(this);
  } catch (const std::exception &error) {
    // The adapter's address accessors raise when the interface lost its
    // address; the thread must go on serving the queue, and the device's
    // pending scan must still complete.
    ConsoleError("%s against %s failed: %s\n", request->GetName(), request->GetTarget().ToString().c_str(),
                 error.what());
    if (IsPerDeviceScan(request->GetType()))
      result = new TScanResult(request->GetTarget());
  }
  SetStatus("Idle");
  if (result != nullptr) {
    result->SetRequestId(request->GetRequestId());
    if (replyQueue != nullptr)
      replyQueue->Put(new TEvent(result));
    else
      delete result;
  }
  TScanRequest *finished = TakeInterruptedRequest();
  delete finished;
}
