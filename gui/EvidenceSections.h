// A device's evidence arranged for the detail view: one section per evidence
// form, in the vocabulary's order (so a form added there shows here without
// a change to the window), each value with its fields' labels and texts.
// Every text that came from the network is turned into its display form
// first: a device names itself, and a name must not be able to forge lines,
// reorder text or hide characters on the user's screen.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "devices/NetworkDevice.h"

class TEvidenceSections {
 public:
  struct TField {
    QString Label;  // the field's name in words ("vendor class")
    QString Text;   // display form
  };
  struct TValue {
    std::vector<TField> Fields;  // the fields that say something, in the form's order
    QString Summary;             // its identity in one line: the key fields' texts
  };
  struct TSection {
    QString FormName;  // the characteristic's name ("mdns")
    QString Title;     // the form's title ("mDNS service")
    std::vector<TValue> Values;
  };

  // The sections of the forms the device has values of, vocabulary order
  // first, then names the vocabulary does not declare (under their own name).
  static std::vector<TSection> Arrange(const TNetworkDevice::TEvidenceList &evidence);

  // The display form of a text: printable characters as they stand, a
  // backslash doubled, line feed, carriage return and tab as \n \r \t, other
  // control bytes and bytes that are not UTF-8 as \xNN, and invisible
  // formatting characters (direction overrides, zero-width marks) as \u{NNNN}.
  // escaped: the text is in the engine's escaped form and is read back
  // to its bytes first.
  static QString DisplayText(const std::string &text, bool escaped);

  // A field's name in words: "vendor_class" gives "vendor class".
  static QString FieldLabel(std::string_view name);
};
