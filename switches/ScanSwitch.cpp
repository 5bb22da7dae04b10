/*
 * Runs the switch thread. It starts the interpreter on this thread, then takes requests from its
 * queue and runs each switch query through the script-backed API. Non-empty findings go on the
 * request's reply queue, tagged with its id. Waiting happens outside the interpreter's lock, and
 * the interpreter is stopped on this same thread when the loop ends.
 */
#include "switches/ScanSwitch.h"

#include <ruby.h>
#include <ruby/thread.h>

#include <memory>
#include <optional>

#include "base/Log.h"
#include "scan/ScanResult.h"
#include "switches/RubyInterpreter.h"
#include "switches/RubySwitchAPI.h"
#include "switches/SwitchQuery.h"

namespace {

// Carries the queue and consumer into the lock-free wait, and the queue's answer back; Request
// stays empty until WaitOnQueue assigns it.
struct TWait {
  TScanRequestQueue *Queue;
  const TThread *Consumer;
  std::optional<std::unique_ptr<TScanRequest>> Request;
};

// Runs without the interpreter's lock, so it must make no Ruby call.
void *WaitOnQueue(void *data) {
  auto *wait = static_cast<TWait *>(data);
  wait->Request = wait->Queue->WaitAndGet(*wait->Consumer, TScanSwitch::WaitSeconds);
  return nullptr;
}

}  // namespace

TScanSwitch::TScanSwitch(TSettings settings) : TThread("switch"), Settings(std::move(settings)) {}

TScanSwitch::~TScanSwitch() = default;

// The idle wait releases the interpreter's lock, so that threads a script
// left behind (time-outs) can run meanwhile.
std::unique_ptr<TScanRequest> TScanSwitch::WaitForRequest() {
  TWait wait = {&Queue, this, std::nullopt};
  // No unblocking function is given, so this returns only when WaitAndGet does.
  rb_thread_call_without_gvl(WaitOnQueue, &wait, nullptr, nullptr);
  // An empty optional and an empty pointer both come out as nullptr, which Run skips.
  return wait.Request ? std::move(*wait.Request) : nullptr;
}

void TScanSwitch::Run() {
  // The collector scans this thread's stack from here down for the values
  // the engine holds while it reads the scripts' answers.
  RUBY_INIT_STACK;
  // As a local, the interpreter lives in the frame marked above, and its destructor stops it on
  // every return.
  TRubyInterpreter ruby;
  if (!ruby.Start(Settings.ScriptDirectory))
    return;
  // Set only after a successful start, so a failed start leaves it false.
  InterpreterRunning.store(true);
  TRubySwitchAPI api(ruby);
  TSwitchQuery::TEnvironment environment;
  environment.Directories = Settings.SwitchDirectories;
  environment.IsScanAllowed = Settings.IsScanAllowed;
  environment.IsTerminated = [this] { return IsTerminated(); };
  environment.LocalMac = Settings.LocalMac;

  while (!IsTerminated()) {
    std::unique_ptr<TScanRequest> request = WaitForRequest();
    if (!request)
      continue;
    // A request that is not a switch query is dropped and deleted with its unique_ptr.
    auto *query = dynamic_cast<TSwitchQuery *>(request.get());
    if (query == nullptr)
      continue;
    TSwitchFindings findings = query->Run(api, environment);
    ruby.CollectGarbage();
    TScanResultQueue *replies = query->GetReplyQueue();
    // Findings are dropped when there is no reply queue, nothing was found, or shutdown has begun.
    if (replies != nullptr && !findings.IsEmpty() && !IsTerminated()) {
      auto result = std::make_unique<TScanResult>(std::move(findings));
      result->SetRequestId(query->GetRequestId());
      replies->Put(std::move(result));
    }
  }
  // Cleared before Stop, so callers see the interpreter as not running while it finalises.
  InterpreterRunning.store(false);
  ruby.Stop();
}
