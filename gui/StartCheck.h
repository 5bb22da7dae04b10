// What the window needs before it starts the engine: the right to capture
// and send frames (root, or the capabilities CAP_NET_RAW and CAP_NET_ADMIN
// given to the program).
// Without it the user is told what to do and the program ends with a
// non-zero status, rather than showing an empty window.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

class QWidget;

class TStartCheck {
 public:
  // Exit status of a start refused for want of rights.
  static constexpr int NotPrivilegedStatus = 1;

  // The effective capabilities of the "CapEff:" line of a /proc/PID/status
  // text; 0 when there is none.
  static uint64_t EffectiveCapabilities(const std::string &statusText);
  // True when capabilities hold CAP_NET_RAW and CAP_NET_ADMIN.
  static bool CanCapture(uint64_t capabilities);
  // This process's answer (root holds every capability).
  static bool CanCapture();

  // What the user reads when the rights are missing.
  static QString NotPrivilegedText(const QString &program);

  // 0 when privileged; else shows the text (message box and standard
  // error) and returns NotPrivilegedStatus.
  static int Refuse(QWidget *parent, bool privileged, const QString &program);
};
