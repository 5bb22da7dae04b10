#include "scan/ScanThread.h"

#include <exception>

#include "base/Locker.h"
#include "base/Log.h"
#include "scan/DeviceShare.h"
#include "scan/ScanRequest.h"
#include "scan/ScanContext.h"
#include "scan/ScanResult.h"

namespace {

// A sweep that failed has no device to report about: its request simply
// ends, and the scheduler issues a new one later.
bool IsPerDeviceScan(int32_t type) { return type != SCAN_SUBNET_ARP && type != SCAN_PING; }

}  // namespace

TScanThread::TScanThread(TScanRequestQueue *queue, const TScanContext *context)
    : TThread("ScanThread"), InputQueue(queue), Context(context) {}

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

std::unique_ptr<TScanRequest> TScanThread::TakeInterruptedRequest() {
  TLocker guard(StatusLock);
  return std::unique_ptr<TScanRequest>(CurrentRequest.exchange(nullptr));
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

namespace {

// The device's place among the running requests, given back when the
// request ends (also when a cancellation unwinds through it); the threads
// waiting for a request are woken, since one may now be theirs.
class TShareSlot {
 public:
  TShareSlot(TDeviceShare *share, uint64_t deviceId, TScanRequestQueue *queue)
      : Share(share), DeviceId(deviceId), Queue(queue) {}
  ~TShareSlot() {
    if (Share == nullptr)
      return;
    {
      TLocker guard(*Queue->GetCondition());
      Share->Finish(DeviceId);
    }
    Queue->GetCondition()->Broadcast();
  }
  TShareSlot(const TShareSlot &) = delete;
  TShareSlot &operator=(const TShareSlot &) = delete;

 private:
  TDeviceShare *Share;
  uint64_t DeviceId;
  TScanRequestQueue *Queue;
};

}  // namespace

void TScanThread::Run() {
  TDeviceShare *share = GetContext().GetDeviceShare();
  while (!IsTerminated()) {
    std::optional<std::unique_ptr<TScanRequest>> request;
    if (share == nullptr)
      request = InputQueue->WaitAndGet(*this);
    else
      request = InputQueue->WaitAndTake(*this, [share](const std::unique_ptr<TScanRequest> &waiting) {
        return waiting == nullptr || share->TryStart(waiting->GetDeviceId());
      });
    if (!request || !*request)
      continue;
    const TShareSlot slot(share, (*request)->GetDeviceId(), InputQueue);
    RunRequest(std::move(*request));
  }
}

void TScanThread::RunRequest(std::unique_ptr<TScanRequest> owned) {
  TScanRequest *request = owned.release();  // held in CurrentRequest from here on
  SetCurrentRequest(request);
  TScanResultQueue *replyQueue = request->GetReplyQueue();
  std::unique_ptr<TScanResult> result;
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
      result = std::make_unique<TScanResult>(request->GetTarget());
  }
  SetStatus("Idle");
  if (result != nullptr) {
    result->SetRequestId(request->GetRequestId());
    result->SetDeviceId(request->GetDeviceId());
    if (replyQueue != nullptr)
      replyQueue->Put(std::move(result));
  }
  TakeInterruptedRequest();  // the request has ended: freed here
}
