#include "switches/RubyInterpreter.h"

#include <ruby.h>
#include <signal.h>

#include <atomic>
#include <vector>

#include "base/Log.h"

namespace {

// One interpreter per process, and no restart after it is finalised.
std::atomic<bool> InterpreterUsed{false};

const char *const MethodNames[TRubyInterpreter::METHOD_COUNT] = {"community",  "get_ip_address", "macip_list_get",
                                                                 "routes_get", "interfaces_get", "cdp_cache_get"};

// The signals the engine handles itself, or whose default it relies on
// (children of the nmap probe are reaped by the engine; broken sockets
// must not kill it). Ruby installs its own handlers for several of them
// while it starts and finalises; the engine's are put back afterwards.
constexpr int KeptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD};

class TSavedSignals {
 public:
  TSavedSignals() {
    for (size_t i = 0; i < std::size(KeptSignals); ++i)
      sigaction(KeptSignals[i], nullptr, &Actions[i]);
    pthread_sigmask(SIG_SETMASK, nullptr, &Mask);
  }
  // Restores the handlers and this thread's mask, and keeps SIGINT and
  // SIGTERM away from this thread: they belong to the engine's main thread.
  void Restore() const {
    for (size_t i = 0; i < std::size(KeptSignals); ++i)
      sigaction(KeptSignals[i], &Actions[i], nullptr);
    sigset_t mask = Mask;
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  }

 private:
  struct sigaction Actions[std::size(KeptSignals)];
  sigset_t Mask;
};

// Copies a Ruby string into the engine's memory; anything else is empty.
std::string CopyString(VALUE text) {
  if (!RB_TYPE_P(text, T_STRING))
    return "";
  return std::string(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
}

// "message" and, for each backtrace line, "\n    from <line>", built in Ruby
// (message may itself raise: the caller protects this).
VALUE DescribeException(VALUE exception) {
  VALUE text = rb_obj_as_string(rb_funcall(exception, rb_intern("message"), 0));
  text = rb_str_dup(text);
  VALUE backtrace = rb_funcall(exception, rb_intern("backtrace"), 0);
  if (RB_TYPE_P(backtrace, T_ARRAY)) {
    for (long i = 0; i < RARRAY_LEN(backtrace); ++i) {
      rb_str_cat_cstr(text, "\n    from ");
      rb_str_append(text, rb_obj_as_string(rb_ary_entry(backtrace, i)));
    }
  }
  return text;
}

// Prints the pending exception as "SWITCH ERROR: ..." and clears it.
void ReportException() {
  VALUE exception = rb_errinfo();
  rb_set_errinfo(Qnil);
  int state = 0;
  VALUE text = rb_protect(DescribeException, exception, &state);
  std::string described;
  if (state == 0) {
    described = CopyString(text);
  } else {
    rb_set_errinfo(Qnil);
    described = std::string("an exception of class ") + rb_obj_classname(exception);
  }
  ConsoleError("SWITCH ERROR: %s\n", described.c_str());
}

VALUE ScannerLog(VALUE, VALUE message) {
  if (NIL_P(message))
    return Qnil;
  VALUE text = rb_obj_as_string(message);
  // No Ruby call may raise past this point: C++ objects live below.
  ConsoleMessage("SWITCH: %s\n", CopyString(text).c_str());
  return Qnil;
}

VALUE IgnoreStatus(VALUE, VALUE, VALUE, VALUE) { return Qnil; }

struct TCall {
  VALUE Receiver;
  ID Method;
  VALUE Argument;
};

VALUE CallMethod(VALUE call) {
  const TCall *details = reinterpret_cast<const TCall *>(call);
  return rb_funcallv(details->Receiver, details->Method, 1, &details->Argument);
}

VALUE DefineGlobals(VALUE) {
  rb_define_global_function("scanner_log", RUBY_METHOD_FUNC(ScannerLog), 1);
  rb_define_global_function("report_infrastructure_status", RUBY_METHOD_FUNC(IgnoreStatus), 3);
  rb_define_global_function("report_infrastructure_bulk_status", RUBY_METHOD_FUNC(IgnoreStatus), 3);
  return Qnil;
}

VALUE LookUpApi(VALUE) { return rb_const_get(rb_cObject, rb_intern("SwitchQueryAPI")); }

}  // namespace

// In the address-sanitizer builds: the interpreter switches stacks and scans
// them conservatively, which the sanitizer's alternate signal stack and fake
// stacks would confuse, and it keeps its heap for the life of the process,
// which is no leak. Settings given in ASAN_OPTIONS still take precedence.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() { return "use_sigaltstack=0:detect_stack_use_after_return=0"; }
extern "C" const char *__lsan_default_suppressions() { return "leak:libruby-3.1.so\n"; }
#endif

void TRubyInterpreter::MarkStackBase(void *localInOutermostFrame) {
  ruby_init_stack(static_cast<volatile VALUE *>(localInOutermostFrame));
}

TRubyInterpreter::~TRubyInterpreter() { Stop(); }

bool TRubyInterpreter::Start(const std::string &scriptDirectory) {
  if (InterpreterUsed.exchange(true)) {
    ConsoleError("SWITCH ERROR: %s\n", "the script interpreter can be started only once per run");
    return false;
  }
  const TSavedSignals saved;
  const int status = ruby_setup();
  saved.Restore();
  if (status != 0) {
    ConsoleError("SWITCH ERROR: %s\n", "unable to start the script interpreter");
    return false;
  }
  Running = true;
  if (!LoadScripts(scriptDirectory)) {
    Stop();
    return false;
  }
  return true;
}

bool TRubyInterpreter::LoadScripts(const std::string &scriptDirectory) {
  // The options as a command line: an empty program name, the load path, no
  // gems and no RUBYOPT, and an empty program (without one the interpreter
  // would read its program from standard input: the console's).
  std::vector<std::string> options = {"",
                                      "-I" + scriptDirectory,
                                      "-I" + scriptDirectory + "/include",
                                      "-I" + scriptDirectory + "/include/lib",
                                      "-I" + scriptDirectory + "/include/lib/x86_64-linux",
                                      "--disable=gems,rubyopt",
                                      "-e",
                                      ""};
  std::vector<char *> argv;
  for (std::string &option : options)
    argv.push_back(option.data());
  argv.push_back(nullptr);
  const TSavedSignals saved;
  void *program = ruby_options(static_cast<int>(options.size()), argv.data());
  saved.Restore();
  int status = 0;
  if (!ruby_executable_node(program, &status)) {
    ConsoleError("SWITCH ERROR: %s\n", "the script interpreter refused its options");
    return false;
  }
  ruby_script("");

  int state = 0;
  rb_protect(DefineGlobals, Qnil, &state);
  if (state == 0) {
    const std::string script = scriptDirectory + "/SwitchQueryAPI.rb";
    rb_load_protect(rb_str_new_cstr(script.c_str()), 0, &state);
  }
  if (state == 0) {
    Api = rb_protect(LookUpApi, Qnil, &state);
    rb_gc_register_address(reinterpret_cast<VALUE *>(&Api));
  }
  if (state != 0) {
    ReportException();
    return false;
  }
  for (int method = 0; method < METHOD_COUNT; ++method)
    MethodIds[method] = rb_intern(MethodNames[method]);
  return true;
}

TRubyInterpreter::TValue TRubyInterpreter::Call(TMethod method, const std::string &path) {
  if (!Running || Api == 0)
    return Qnil;
  TCall call = {Api, MethodIds[method], rb_str_new(path.data(), static_cast<long>(path.size()))};
  int state = 0;
  VALUE answer = rb_protect(CallMethod, reinterpret_cast<VALUE>(&call), &state);
  if (state != 0) {
    ReportException();
    return Qnil;
  }
  return answer;
}

TRubyInterpreter::TValue TRubyInterpreter::Protect(TValue (*function)(TValue), TValue argument) {
  int state = 0;
  VALUE answer = rb_protect(function, argument, &state);
  if (state != 0) {
    ReportException();
    return Qnil;
  }
  return answer;
}

void TRubyInterpreter::CollectGarbage() {
  if (Running)
    rb_gc();
}

void TRubyInterpreter::Stop() {
  if (!Running)
    return;
  Running = false;
  if (Api != 0)
    rb_gc_unregister_address(reinterpret_cast<VALUE *>(&Api));
  Api = 0;
  const TSavedSignals saved;
  ruby_cleanup(0);
  saved.Restore();
}
