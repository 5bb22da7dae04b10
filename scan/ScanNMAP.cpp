#include "scan/ScanNMAP.h"

#include <memory>
#include <unistd.h>

#include <ctime>

#include "base/Log.h"
#include "scan/ChildProcess.h"
#include "scan/NmapFingerprintReader.h"
#include "scan/ScanResult.h"
#include "scan/ScanThread.h"

namespace {

// The report is read in whole lines; a line may arrive in several pieces.
void FeedCompleteLines(std::string &pending, TNmapFingerprintReader &reader) {
  size_t lineEnd;
  while ((lineEnd = pending.find('\n')) != std::string::npos) {
    reader.AddLine(pending.substr(0, lineEnd));
    pending.erase(0, lineEnd + 1);
  }
  // nmap never writes lines this long; whatever does is not a report.
  if (pending.size() > TNmapFingerprintReader::MaxValueLength) {
    reader.AddLine(pending);
    pending.clear();
  }
}

}  // namespace

std::vector<std::string> TScanNMAP::BuildCommand(const TIPAddress &target) {
  const char *program = access(LocalProgram, X_OK) == 0 ? LocalProgram : PathProgram;
  return {program, "--osscan-guess", "-O2", "-v", "-oX", "-", target.ToString()};
}

std::unique_ptr<TScanResult> TScanNMAP::Run(TScanThread *thread) {
  KV_LOG(DEBUG_SCAN, "Initiating NMAP scan %s.\n", Target.ToString().c_str());
  TChildProcess nmap;
  if (!nmap.Start(BuildCommand(Target))) {
    ConsoleError("Failed to launch NMAP\n");
    return std::make_unique<TScanResult>(Target);
  }

  TNmapFingerprintReader reader;
  std::string pending;
  const time_t deadline = time(nullptr) + TimeLimitSeconds;
  bool ended = false;
  for (;;) {
    if (thread != nullptr && thread->IsTerminated())
      return nullptr;  // the child is killed and reaped with its owner
    if (time(nullptr) > deadline) {
      ConsoleError("NMAP scan of %s took longer than %d seconds; stopped it.\n", Target.ToString().c_str(),
                   TimeLimitSeconds);
      break;
    }
    const TChildProcess::TReadStatus status = nmap.Read(pending, ReadSliceMs);
    if (status == TChildProcess::TReadStatus::End || status == TChildProcess::TReadStatus::Error) {
      ended = status == TChildProcess::TReadStatus::End;
      break;
    }
    FeedCompleteLines(pending, reader);
  }
  if (!pending.empty())
    reader.AddLine(pending);
  if (ended)
    nmap.Wait();  // nmap closes its output as it exits
  else
    nmap.Kill();

  // The fingerprint and nmap's own match go back to the analysis manager,
  // which owns the device. An exact match comes without a fingerprint.
  const std::string fingerprint = reader.GetFingerprint();
  const auto match = reader.GetOsMatch();
  if (fingerprint.empty() && !match)
    return std::make_unique<TScanResult>(Target);
  auto result = std::make_unique<TScanResult>(fingerprint, Target);
  result->SetType(RESULT_OS_FINGERPRINT);
  if (match)
    result->SetOsMatchText(match->ToText());
  return result;
}
