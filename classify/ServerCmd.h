// A unit of work for the classification service, run on the communication
// thread. Heap object: whoever holds it in a queue owns it.
#pragma once

class TKelvaneBinding;

class TServerCmd {
 public:
  TServerCmd() = default;
  virtual ~TServerCmd() = default;
  TServerCmd(const TServerCmd &) = delete;
  TServerCmd &operator=(const TServerCmd &) = delete;

  // Runs the command with a binding made for this execution. 0: done, the
  // command can go; anything else: failed, keep it for a later retry. Every
  // execution counts one attempt; this one does nothing else.
  virtual int Execute(TKelvaneBinding &binding);

  int GetAttempts() const { return Attempts; }
  // An execution that could not even start (no binding could be made)
  // counts as an attempt too, or the command would be retried for ever.
  void CountAttempt() { ++Attempts; }

 protected:
  int Attempts = 0;  // touched only by the thread that holds the command
};
