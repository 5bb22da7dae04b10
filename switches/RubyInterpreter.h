// The process's one embedded Ruby interpreter, running the switch scripts.
// Every operation must be called on the thread that started it, and that
// thread must have marked its stack (RUBY_INIT_STACK) in its outermost frame
// so that the garbage collector finds the values the engine holds there.
//
// Every call into a script is protected: an exception is printed as
// "SWITCH ERROR: <message>" followed by its backtrace, and the call answers
// nil. The interpreter takes neither the console's standard input nor the
// engine's signal handling.
#pragma once

#include <cstdint>
#include <string>

class TRubyInterpreter {
 public:
  // A Ruby VALUE, kept opaque so that only the bridge includes ruby.h.
  using TValue = uintptr_t;

  // The methods of SwitchQueryAPI the engine calls.
  enum TMethod { COMMUNITY, GET_IP_ADDRESS, MACIP_LIST_GET, ROUTES_GET, INTERFACES_GET, CDP_CACHE_GET, METHOD_COUNT };

  // Marks the outermost frame of the thread that will start the
  // interpreter: the collector scans its stack from there for the values
  // the engine holds. Call it in that frame (a local's address), before Start.
  static void MarkStackBase(void *localInOutermostFrame);

  TRubyInterpreter() = default;
  ~TRubyInterpreter();
  TRubyInterpreter(const TRubyInterpreter &) = delete;
  TRubyInterpreter &operator=(const TRubyInterpreter &) = delete;

  // Starts the interpreter with scriptDirectory (and its include folders)
  // on the load path and loads scriptDirectory/SwitchQueryAPI.rb. False,
  // after printing the error, when that fails; a process can start one
  // interpreter only, once.
  bool Start(const std::string &scriptDirectory);
  bool IsRunning() const { return Running; }

  // SwitchQueryAPI.<method>(path), protected; nil when it raised.
  TValue Call(TMethod method, const std::string &path);
  // Runs function(argument) protected; nil (after printing the error) when
  // it raised. For readers of answers that may call back into Ruby.
  TValue Protect(TValue (*function)(TValue), TValue argument);
  void CollectGarbage();
  // Finalises the interpreter (on the starting thread); no restart.
  void Stop();

 private:
  bool LoadScripts(const std::string &scriptDirectory);

  bool Running = false;
  TValue Api = 0;  // the SwitchQueryAPI object, registered with the collector
  uintptr_t MethodIds[METHOD_COUNT] = {};
};
