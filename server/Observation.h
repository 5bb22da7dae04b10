// What one piece of evidence says about a device. Any of vendor, model and
// class may be empty; Weight (0..1) says how far this kind of evidence is
// trusted (a CDP platform string far more than one open port).
#pragma once

#include <string>

struct TObservation {
  std::string Vendor;  // canonical vendor name ("HP", not "Hewlett Packard")
  std::string Model;
  std::string Class;  // a class of the vocabulary
  double Weight = 0;
  std::string Source;  // e.g. "snmp.sys_description" (explains a result)
};
