// Writes one report per device class ("<class>_list.csv") and one of the
// devices without a class ("unknown_list.csv").
#pragma once

#include <string>

#include "reports/DeviceDumper.h"

class TClassSummaryFileDumper : public TDeviceDumper {
 public:
  void Dump(const TDeviceManager &devices) override;

  // The report file name of a class. The class text comes from the
  // classification service, so it is reduced to one plain file name: every
  // directory separator, control character and character that file systems
  // refuse becomes "_", and the "_list.csv" ending means the result can never
  // be "." or "..". The file therefore always lies inside the report
  // directory, whatever the service sent.
  static std::string ClassFileName(const std::string &className);

 private:
  // Writes the header and every device for which belongs(device) holds.
  template <class Predicate>
  void WriteList(const TDeviceManager &devices, const std::string &fileName, Predicate belongs) const;
};
