#include "reports/ClassSummaryFileDumper.h"

#include <cstring>
#include <set>
#include <vector>

#include "devices/DeviceManager.h"

namespace {

bool IsUnsafeFileNameCharacter(unsigned char c) { return c < 0x20 || c == 0x7f || strchr("/\\:*?\"<>|", c) != nullptr; }

}  // namespace

std::string TClassSummaryFileDumper::ClassFileName(const std::string &className) {
  std::string name = className;
  for (char &c : name)
    if (IsUnsafeFileNameCharacter(static_cast<unsigned char>(c)))
      c = '_';
  return name + "_list.csv";
}

template <class Predicate>
void TClassSummaryFileDumper::WriteList(const TDeviceManager &devices, const std::string &fileName,
                                        Predicate belongs) const {
  TReportFile file = OpenReportFile(fileName);
  if (!file)
    return;
  WriteHeader(file.get());
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index) {
    const TNetworkDevice *device = devices.GetDevice(index);
    if (device != nullptr && belongs(*device))
      WriteDevice(file.get(), *device);
  }
}

void TClassSummaryFileDumper::Dump(const TDeviceManager &devices) {
  // Two class texts can reduce to one file name ("a/b" and "a_b"). Writing
  // one file per class would then let the later class overwrite the earlier
  // one's list, so each file name is written once, with the devices of every
  // class that reduces to it.
  std::set<std::string> written;
  for (const std::string &className : devices.GetClassNames()) {
    const std::string fileName = ClassFileName(className);
    if (!written.insert(fileName).second)
      continue;
    WriteList(devices, fileName, [&](const TNetworkDevice &device) {
      const std::string deviceClass = device.GetClass();
      return !deviceClass.empty() && ClassFileName(deviceClass) == fileName;
    });
  }
  WriteList(devices, "unknown_list.csv", [](const TNetworkDevice &device) { return device.GetClass().empty(); });
}
