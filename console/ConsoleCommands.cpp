/*
 * Carries out the console's commands against the parts of the engine in TConsoleEngine, printing
 * every answer through Print. Commands that name an address first turn the typed text into an
 * address with Convert, then look the device up in the analysis manager's device manager. The
 * classify command runs a dialogue that reads the vendor, model and class from the same console
 * input the parser reads. Only after all its answers are in does it add them to the device as
 * evidence and reclassify it. Commands whose engine part is null print nothing, or report an empty
 * list or a zero size.
 */
#include "console/ConsoleCommands.h"

#include <cstdarg>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/TollardUtils.h"
#include "capture/SniffThread.h"
#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"
#include "console/ConsoleInput.h"
#include "analysis/AnalysisManager.h"
#include "devices/DeviceManager.h"
#include "devices/DeviceName.h"
#include "devices/NetworkDevice.h"
#include "scan/ScanRequest.h"

namespace {

// Answers of the override dialogue are read as lines of this many characters.
const size_t MaxAnswerLength = 99;

// Help prints these in this order, one per line. The tabs in each entry are counted so that the
// descriptions line up, so a new entry needs its own count of tabs.
const char *const HelpLines[] = {
    "Commands:",
    "classify ADDR\t\t- override a device classification",
    "config\t\t\t- display current program configuration",
    "device detail ADDR\t- display current device information and its history",
    "device list\t\t- display all discovered devices, name first",
    "exit\t\t\t- shutdown the program",
    "help or ?\t\t- display command help information",
    "quit\t\t\t- shutdown the program",
    "scan device ADDR\t- add a device to the scan queue",
    "scan queue list\t\t- display the scan queue",
    "scan queue size\t\t- display the size of the scan queue",
    "thread status\t\t- display status of scanning threads",
    // Ours, after the classic list.
    "feedback ADDR\t\t- the same as classify: the device's real vendor, model and class",
    "report write\t\t- write the device reports now",
    "scan confirm\t\t- agree to scan the networks whose scanning is held",
};

// The address a command names, or false after saying why it has none.
template <class AddressType>
bool Convert(const std::string &text, AddressType &address, FILE *out) {
  // The address is assigned only when its text constructor returns. A constructor that throws is
  // reported with its message and leaves the address as it was. This message goes straight to out,
  // not through Print, so control characters in it are not escaped.
  try {
    address = AddressType(text);
    return true;
  } catch (const std::exception &error) {
    fprintf(out, "Invalid address %s: %s\n", text.c_str(), error.what());
    return false;
  }
}

// The device's classification at index 0 counts as its current one, shown as vendor and model
// joined by a space, such as "Cisco 3560".
std::string CurrentClassification(TNetworkDevice &device) {
  if (device.GetClassificationCount() == 0)
    return "unclassified";
  TClassification best = device.GetClassification(0);
  return best.GetAttribute("vendor") + " " + best.GetAttribute("model");
}

// A line of `device list`: the name the device goes by ("-" without one)
// in a column of its own, then its addresses, vendor and model.
std::string ListLine(const TNetworkDevice &device) {
  // Names shorter than 24 characters are padded with blanks to 24, and longer names are kept
  // whole. For example, "nas" becomes "nas" plus 21 blanks, then the two separating blanks and the
  // summary.
  constexpr size_t NameColumn = 24;
  std::string line = DeviceName(device);
  if (line.empty())
    line = "-";
  if (line.size() < NameColumn)
    line.resize(NameColumn, ' ');
  return line + "  " + device.GetSummary();
}

}  // namespace

TConsoleCommands::TConsoleCommands(const TConsoleEngine &engine, TConsoleInput &input, FILE *out)
    : Engine(engine), Input(input), Out(out) {}

// Names and answers from the network are printed here: the text is shown
// with its control characters escaped, the console's own line feeds kept.
void TConsoleCommands::Print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The text is formatted twice. A copy of the argument list is used for measuring, because a
  // va_list consumed by one vsnprintf cannot be used again.
  va_list measure;
  va_copy(measure, args);
  const int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // The buffer has one extra byte for vsnprintf's terminating NUL, which the resize below drops.
  // "Found 3 devices.\n" measures 17, is written into 18 bytes and is kept as 17. A negative
  // (failed) measure gives an empty text.
  std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  fputs(ShownText(text, true).c_str(), Out);
  fflush(Out);
}

// Without an analysis manager this is zero, which also keeps DeviceList's loop from using that
// null pointer.
size_t TConsoleCommands::DeviceCount() const {
  return Engine.AnalysisManager ? Engine.AnalysisManager->GetDeviceManager()->GetDeviceCount() : 0;
}

void TConsoleCommands::UnknownCommand(const std::string &word) { Print("Unknown command: %s\n", word.c_str()); }

void TConsoleCommands::DeviceList() {
  size_t count = DeviceCount();
  Print("Found %d devices.\n", static_cast<int>(count));
  // An index with no device behind it is skipped instead of ending the list.
  for (size_t index = 0; index < count; ++index)
    if (TNetworkDevice *device = Engine.AnalysisManager->GetDeviceManager()->GetDevice(index))
      Print("%s%s\n", ListLine(*device).c_str(), ClassSuffix(*device).c_str());
}

// "  class: printer" after a device's line, once it has a class.
std::string TConsoleCommands::ClassSuffix(TNetworkDevice &device) const {
  // GetClass is read only once at least one classification exists; otherwise the suffix is empty.
  const std::string deviceClass = device.GetClassificationCount() != 0 ? device.GetClass() : std::string();
  return deviceClass.empty() ? std::string() : "  class: " + deviceClass;
}

void TConsoleCommands::DeviceListSize() { Print("Found %d devices.\n", static_cast<int>(DeviceCount())); }

void TConsoleCommands::DeviceDetailMissing() { Print("A device must be specified by IP address or MAC address\n"); }

void TConsoleCommands::DeviceDetailByIP(const std::string &text) {
  TIPAddress address;
  // A text that does not convert (Convert has already said why) or a missing analysis manager ends
  // the command silently.
  if (!Convert(text, address, Out) || !Engine.AnalysisManager)
    return;
  if (TNetworkDevice *device = Engine.AnalysisManager->GetDeviceManager()->FindByIP(address))
    Print("%s", device->GetDetails().c_str());
  else
    Print("Unable to find device for %s\n", address.ToString().c_str());
}

void TConsoleCommands::DeviceDetailByMAC(const std::string &text) {
  TMacAddress mac;
  if (!Convert(text, mac, Out) || !Engine.AnalysisManager)
    return;
  if (TNetworkDevice *device = Engine.AnalysisManager->GetDeviceManager()->FindByMAC(mac))
    Print("%s", device->GetDetails().c_str());
  else
    Print("Unable to find devicee for %s\n", mac.ToString().c_str());
}

void TConsoleCommands::ClassifyByIP(const std::string &text) {
  TIPAddress address;
  if (!Convert(text, address, Out) || !Engine.AnalysisManager)
    return;
  TNetworkDevice *device = Engine.AnalysisManager->GetDeviceManager()->FindByIP(address);
  // With no device for the address, the dialogue never starts.
  if (device == nullptr) {
    Print("No device could be found for %s\n", address.ToString().c_str());
    return;
  }
  OverrideClassification(device);
}

// Reads one answer; an empty line asks again, "q" or "Q" aborts.
TConsoleCommands::TAnswer TConsoleCommands::Ask(const char *question, std::string &answer) {
  // A bare line feed asks the same question again. Ended means the input gave no further line.
  for (;;) {
    Print("%s", question);
    std::string line;
    if (!Input.ReadLine(line, MaxAnswerLength))
      return TAnswer::Ended;
    if (line == "\n")
      continue;
    // "q" counts with or without its line feed, so an unterminated last line of "q" also aborts.
    if (line == "q\n" || line == "Q\n" || line == "q" || line == "Q") {
      Print("Aborting classification\n");
      return TAnswer::Aborted;
    }
    answer = line.substr(0, line.size() - 1);  // without its final character, the line feed
    return TAnswer::Given;
  }
}

void TConsoleCommands::OverrideClassification(TNetworkDevice *device) {
  Print("\nOverride the classification of %s\n", device->GetLabel().c_str());
  Print("The device is currently classified as: %s\n", CurrentClassification(*device).c_str());
  std::string vendor, model;
  // Both vendor and model are required: an abort or the end of input at either question returns
  // before anything on the device is changed.
  if (Ask("\nEnter the name of the manufacturer the device, e.g. Cisco (or 'q' to abort)\nvendor> ", vendor) !=
      TAnswer::Given)
    return;
  if (Ask("\nEnter a new model name for the device, e.g. 3560-24PS\nmodel> ", model) != TAnswer::Given)
    return;
  std::string deviceClass;
  // Here only an abort stops the dialogue, because AskClass reports the end of input as an empty
  // answer that was given.
  if (AskClass(deviceClass) == TAnswer::Aborted)
    return;
  device->AddStringEvidence("actual_vendor", vendor);
  device->AddStringEvidence("actual_model", model);
  // An empty class adds no actual_class evidence, which leaves the class to the service.
  if (!deviceClass.empty())
    device->AddStringEvidence("actual_class", deviceClass);
  Print("\nReclassified %s as %s %s\n", device->GetLabel().c_str(), vendor.c_str(), model.c_str());
  // The hint appears only when the configured classification engine is an empty string.
  if (Engine.Config && Engine.Config->GetClassificationEngine().empty())
    Print(
        "The classification service uses this answer for this device but does not learn from it: this engine "
        "does not sign in (set classification_engine and classification_token to teach it).\n");
  // AnalysisManager is not checked here; ClassifyByIP, the only caller, has already returned when
  // it is null.
  Engine.AnalysisManager->ClassifyDevice(device);
}

// The class is optional: an empty line or the end of input leaves it to the
// service; "q" aborts like the other questions.
TConsoleCommands::TAnswer TConsoleCommands::AskClass(std::string &deviceClass) {
  Print("\nEnter the class of the device, e.g. printer (empty: leave it to the service)\nclass> ");
  std::string line;
  // At the end of input the class stays as it was (empty in OverrideClassification) and the answer
  // counts as given.
  if (!Input.ReadLine(line, MaxAnswerLength))
    return TAnswer::Given;
  if (line == "q\n" || line == "Q\n" || line == "q" || line == "Q") {
    Print("Aborting classification\n");
    return TAnswer::Aborted;
  }
  // The line feed is removed only when one is present: "printer\n" gives "printer", and an
  // unterminated "printer" stays as it is.
  deviceClass = line.substr(0, line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0));
  return TAnswer::Given;
}

void TConsoleCommands::ClassifyByMAC(const std::string &) {
  Print("Classification by hardware address is not supported; use the IP address.\n");
}

void TConsoleCommands::ScanDevice(const std::string &text) {
  TIPAddress address;
  if (!Convert(text, address, Out) || !Engine.AnalysisManager)
    return;
  if (TNetworkDevice *device = Engine.AnalysisManager->GetDeviceManager()->FindByIP(address)) {
    // A device with pending scans is not scanned again, so repeating the command while scans are
    // pending issues nothing.
    if (device->GetPendingScanCount() > 0) {
      Print("A scan is already in progress for %s.\n", address.ToString().c_str());
    } else {
      Engine.AnalysisManager->IssueScans(device, false);
      Print("Scan initiated...\n");
    }
    return;
  }
  // For an unknown address the analysis manager tries to add the device. When it adds none, a
  // message is printed only for an address outside the home networks; otherwise nothing is
  // printed.
  if (Engine.AnalysisManager->AddDeviceByIP(address) != nullptr)
    Print("Device created and scan initiated...\n");
  else if (Engine.Config && !Engine.Config->IsHomeAddress(address))
    Print("IP address lies outside of ranges assigned to us.\n");
}

void TConsoleCommands::SubmitDevice(const std::string &) {
  Print("Submitting a device is not supported; devices are sent for classification when their scans end.\n");
}

void TConsoleCommands::ThreadStatus() {
  if (!Engine.Config || !Engine.ScanThreadStatus)
    return;
  int count = Engine.Config->GetScanThreads();
  // Threads are numbered from 1 on screen but from 0 for ScanThreadStatus, so "Thread[ 1]" asks
  // for index 0.
  for (int i = 1; i <= count; ++i)
    Print("Thread[%2d]: %s\n", i, Engine.ScanThreadStatus(static_cast<size_t>(i - 1)).c_str());
}

void TConsoleCommands::ScanQueueList() {
  if (!Engine.ScanRequests)
    return;
  TScanRequestQueue::TWalk walk(*Engine.ScanRequests);
  if (walk.Size() == 0)
    Print("Queue is empty\n");
  for (size_t i = 0; i < walk.Size(); ++i)
    Print("Event[%d]: %s\n", static_cast<int>(i + 1), walk.At(i)->GetDescription().c_str());
}

void TConsoleCommands::ScanQueueSize() {
  if (!Engine.ScanRequests)
    return;
  size_t size = 0;
  { size = Engine.ScanRequests->Size(); }
  Print("%d entries\n", static_cast<int>(size));
}

void TConsoleCommands::Config() {
  if (!Engine.Config)
    return;
  TAgentConfig &config = *Engine.Config;
  Print("General\n-------\n");
  Print("Number of Scan Threads: %d\n", config.GetScanThreads());
  // The debug level is shown as eight zero-padded hex digits and as a signed decimal, so 255
  // prints "000000FF (255)".
  Print("Debug Level: %8.8X (%d)\n", config.GetDebugLevel(), static_cast<int>(config.GetDebugLevel()));
  Print("Log File Name: %s\n", config.GetLogFile().c_str());
  Print("\nScanning Interface\n---------\n");
  // Any adapter getter that throws ends this section with its message, and the lines already
  // printed stay on the screen.
  try {
    Print("Interface Name: %s\n", config.GetAdapter() ? config.GetAdapter()->GetName().c_str() : "");
    Print("Promiscuous Mode: %s\n", config.IsPromiscuous() ? "True" : "False");
    Print("Interface IP Address: %s\n", config.GetAdapterAddress().ToString().c_str());
    Print("Interface IP Netmask: %s\n", config.GetAdapterNetmask().ToString().c_str());
    Print("Interface IP Network: %s\n", config.GetAdapterNetwork().ToString().c_str());
    Print("Interface IP Broadcast Address: %s\n", config.GetAdapterBroadcast().ToString().c_str());
  } catch (const std::exception &error) {
    Print("%s\n", error.what());
  }
  // The proxy lines appear only when both a host and a positive port are configured.
  if (!config.GetProxyHost().empty() && config.GetProxyPort() > 0) {
    Print("HTTP Proxy: %s\n", config.GetProxyHost().c_str());
    Print("HTTP Proxy Port: %d\n", config.GetProxyPort());
    Print("HTTP Proxy User: %s\n", config.GetProxyUserId().c_str());
    // The password itself is never shown.
    Print("HTTP Proxy Password: %s\n", config.GetProxyPassword().empty() ? "" : "********");
  }
  Print("\nNetworks\n--------\n");
  for (const TCIDRBlock &block : config.GetHomeNets())
    Print("Network: %s\n", block.ToString().c_str());
}

void TConsoleCommands::Help() {
  for (const char *line : HelpLines)
    Print("%s\n", line);
}

void TConsoleCommands::Quit() {
  // Only the shared shutdown flag is raised. The console thread's input counts as ended once the
  // flag is set, and without a flag the command does nothing here.
  if (Engine.ShuttingDown)
    Engine.ShuttingDown->store(true);
}

void TConsoleCommands::SnifferStatus() {
  if (!Engine.Sniffer)
    return;
  // A counter read that throws prints the exception's text instead of the counts.
  try {
    unsigned long received = Engine.Sniffer->GetPacketsReceived();
    unsigned long dropped = Engine.Sniffer->GetPacketsDropped();
    Print("%lu packets received.\n%lu packets dropped.\n", received, dropped);
  } catch (const std::exception &error) {
    Print("%s\n", error.what());
  }
}

void TConsoleCommands::DeferredList() {
  // Without an analysis manager the deferred list counts as empty and prints "List is empty".
  const std::vector<std::string> deferred = Engine.AnalysisManager
                                                ? Engine.AnalysisManager->GetScanPlan().GetDeferredScans().Describe()
                                                : std::vector<std::string>();
  if (deferred.empty())
    Print("List is empty\n");
  int position = 1;
  for (const std::string &description : deferred)
    Print("Event[%d]: %s\n", position++, description.c_str());
}

void TConsoleCommands::DeferredSize() {
  const size_t size = Engine.AnalysisManager ? Engine.AnalysisManager->GetScanPlan().GetDeferredScans().Size() : 0;
  Print("%d entries\n", static_cast<int>(size));
}

void TConsoleCommands::PacketQueueSize() {
  // Without an analysis manager nothing is printed, not even a zero.
  if (Engine.AnalysisManager)
    Print("%d packets\n", static_cast<int>(Engine.AnalysisManager->GetPacketQueue()->Size()));
}

void TConsoleCommands::ScanConfirm() {
  // The engine's handler does the work; this command prints nothing itself.
  if (Engine.ConfirmScanning)
    Engine.ConfirmScanning();
}

void TConsoleCommands::ReportWrite() {
  // The handler's text is printed whether it says where the reports went or why none were written.
  if (Engine.WriteReports)
    Print("%s\n", Engine.WriteReports().c_str());
}
