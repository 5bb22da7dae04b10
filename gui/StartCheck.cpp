/*
 * Decides from this process's effective capabilities whether frames can be captured. If they
 * cannot, it tells the user why and how to fix it, on standard error and in a message box, and
 * returns a non-zero status.
 */
#include "gui/StartCheck.h"

#include <QFile>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "gui/Messages.h"

namespace {
// linux/capability.h: capturing and sending frames, and switching the
// interface to promiscuous mode.
constexpr int CapNetAdmin = 12;
// Bit positions in the effective capability mask: both bits must be set.
constexpr int CapNetRaw = 13;
}  // namespace

uint64_t TStartCheck::EffectiveCapabilities(const std::string &statusText) {
  std::istringstream lines(statusText);
  std::string line;
  while (std::getline(lines, line)) {
    // Only a line that begins with "CapEff:" counts; rfind with position 0 is a prefix test.
    if (line.rfind("CapEff:", 0) != 0)
      continue;
    try {
      // The rest after the 7-character label is read as hex; stoull skips the tab before it.
      // "CapEff:\t0000000000003000" gives 0x3000, where bits 12 and 13 are set, so capture is
      // allowed.
      return std::stoull(line.substr(7), nullptr, 16);
    } catch (const std::exception &) {
      // A malformed or overflowing value gives 0, which means no rights.
      return 0;
    }
  }
  return 0;
}

bool TStartCheck::CanCapture(uint64_t capabilities) {
  return ((capabilities >> CapNetRaw) & 1) != 0 && ((capabilities >> CapNetAdmin) & 1) != 0;
}

bool TStartCheck::CanCapture() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly))
    return false;
  // Reads at most 64 KiB of the status text. If the file cannot be opened, the answer is no.
  return CanCapture(EffectiveCapabilities(status.read(64 * 1024).toStdString()));
}

QString TStartCheck::NotPrivilegedText(const QString &program) {
  return QString(
             "Kelvane needs administrator rights to watch the network and to scan it, and %1 runs without "
             "them.\n\n"
             "Start it again as root, from the folder of its configuration:\n"
             "    sudo %1\n"
             "or let the program capture without root:\n"
             "    sudo setcap cap_net_raw,cap_net_admin=eip %1")
      .arg(program);
}

int TStartCheck::Refuse(QWidget *parent, bool privileged, const QString &program) {
  if (privileged)
    return 0;
  const QString text = NotPrivilegedText(program);
  // Written to standard error as well, so a start from a terminal shows the reason even when no
  // message box can be seen.
  fprintf(stderr, "Error: %s\n", qPrintable(text));
  fflush(stderr);
  TMessages::Show(parent, text);
  return NotPrivilegedStatus;
}
