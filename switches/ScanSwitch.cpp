#include "switches/ScanSwitch.h"

#include <ruby.h>
#include <ruby/thread.h>

#include <memory>

#include "base/Log.h"
#include "config/AgentConfig.h"
#include "scan/ScanResult.h"
#include "switches/RubyInterpreter.h"
#include "switches/RubySwitchAPI.h"
#include "switches/SwitchQuery.h"

namespace {

struct TWait {
  TEventQueue *Queue;
  const TThread *Consumer;
  TEvent *Event;
};

void *WaitOnQueue(void *data) {
  auto *wait = static_cast<TWait *>(data);
  wait->Event = wait->Queue->WaitAndGet(*wait->Consumer, TScanSwitch::WaitSeconds);
  return nullptr;
}

}  // namespace

TScanSwitch::TScanSwitch(std::string scriptDirectory, std::function<TMacAddress()> localMac)
    : TThread("switch"), ScriptDirectory(std::move(scriptDirectory)), LocalMac(std::move(localMac)) {}

TScanSwitch::~TScanSwitch() {
  while (TEvent *event = Queue.Get()) {
    delete event->GetScanRequest();
    delete event;
  }
}

// The idle wait releases the interpreter's lock, so that threads a script
// left behind (time-outs) can run meanwhile.
TEvent *TScanSwitch::WaitForEvent() {
  TWait wait = {&Queue, this, nullptr};
  rb_thread_call_without_gvl(WaitOnQueue, &wait, nullptr, nullptr);
  return wait.Event;
}

void TScanSwitch::Run() {
  // The collector scans this thread's stack from here down for the values
  // the engine holds while it reads the scripts' answers.
  RUBY_INIT_STACK;
  TRubyInterpreter ruby;
  if (!ruby.Start(ScriptDirectory))
    return;
  InterpreterRunning.store(true);
  TRubySwitchAPI api(ruby);
  TSwitchQuery::TEnvironment environment;
  environment.Directories = GlobalConfig.GetSwitchDirs();
  environment.IsTerminated = [this] { return IsTerminated(); };
  environment.LocalMac = LocalMac;

  while (!IsTerminated()) {
    std::unique_ptr<TEvent> event(WaitForEvent());
    if (!event)
      continue;
    std::unique_ptr<TScanRequest> request(event->GetScanRequest());
    auto *query = dynamic_cast<TSwitchQuery *>(request.get());
    if (query == nullptr)
      continue;
    TSwitchFindings findings = query->Run(api, environment);
    ruby.CollectGarbage();
    TEventQueue *replies = query->GetReplyQueue();
    if (replies != nullptr && !findings.IsEmpty() && !IsTerminated()) {
      auto *result = new TScanResult(std::move(findings));
      result->SetRequestId(query->GetRequestId());
      replies->Put(new TEvent(result));
    }
  }
  InterpreterRunning.store(false);
  ruby.Stop();
}
