// What a decoder read in a frame about a device: one evidence record of a
// declared form, and whose it is. Decoders only report; the analysis finds
// or makes the device and keeps the evidence.
#pragma once

#include <vector>

#include "evidence/EvidenceRecord.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"

struct TFrameFinding {
  enum class TSubject {
    Sender,     // the frame's sender: its source MAC and source IPv4 address
    ByMac,      // the device of Mac (Address: the address it says it has, may be unset)
    ByAddress,  // the device of Address (Mac: its hardware address when the frame tells it)
  };

  explicit TFrameFinding(TEvidenceRecord evidence) : Evidence(std::move(evidence)) {}
  TFrameFinding(TSubject subject, TMacAddress mac, TIPAddress address, TEvidenceRecord evidence)
      : Subject(subject), Mac(mac), Address(address), Evidence(std::move(evidence)) {}

  TSubject Subject = TSubject::Sender;
  TMacAddress Mac;
  TIPAddress Address;
  TEvidenceRecord Evidence;
};

using TFrameFindings = std::vector<TFrameFinding>;
