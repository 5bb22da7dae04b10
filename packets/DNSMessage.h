// Reader of DNS messages (RFC 1035, section 4), as unicast DNS and multicast
// DNS (RFC 6762) carry them: the header, the questions and the resource
// records, with compressed names followed a bounded number of times.
//
// A message is read in order and the reading stops at the first entry that
// does not fit in the bytes or whose name is malformed: what was read before
// it is kept, so a message cut by the capture gives its complete entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/IPAddress.h"
#include "packets/ByteReader.h"

// A domain name as its labels, each as sent (bytes, case kept); the root
// name has none.
using TDNSName = std::vector<std::string>;

struct TDNSQuestion {
  TDNSName Name;
  uint16_t Type = 0;
  uint16_t Class = 0;  // mDNS sets the top bit to ask for a unicast answer
};

struct TDNSRecord {
  TDNSName Name;       // owner
  uint16_t Type = 0;   //
  uint16_t Class = 0;  // mDNS sets the top bit to flush the cache
  uint32_t TTL = 0;    //
  // The data of the types a reader needs, read when the record's data is
  // well formed; otherwise left empty.
  TDNSName Target;                 // PTR, CNAME: the name; SRV: the host
  uint16_t Port = 0;               // SRV
  std::vector<std::string> Texts;  // TXT: the character strings
  TIPAddress Address;              // A
};

class TDNSMessage {
 public:
  static constexpr size_t HeaderLength = 12;
  // RFC 1035 3.1: a name takes at most 255 bytes in its uncompressed form.
  static constexpr size_t MaxNameLength = 255;
  // Compression pointers followed for one name; a loop of pointers ends here.
  static constexpr size_t MaxPointerJumps = 32;

  static constexpr uint16_t TypeA = 1;
  static constexpr uint16_t TypeCNAME = 5;
  static constexpr uint16_t TypePTR = 12;
  static constexpr uint16_t TypeTXT = 16;
  static constexpr uint16_t TypeAAAA = 28;
  static constexpr uint16_t TypeSRV = 33;
  static constexpr uint8_t OpcodeQuery = 0;

  // Reads the header and at most maxQuestions questions and maxRecords
  // resource records (answers, then authority, then additional records).
  // Questions beyond maxQuestions are stepped over when records are wanted.
  TDNSMessage(const uint8_t *bytes, size_t length, size_t maxQuestions, size_t maxRecords);

  bool HasHeader() const { return HeaderRead; }
  uint16_t GetId() const { return Id; }
  bool IsResponse() const { return (Flags & 0x8000) != 0; }
  uint8_t GetOpcode() const { return static_cast<uint8_t>((Flags >> 11) & 0x0F); }
  const std::vector<TDNSQuestion> &GetQuestions() const { return Questions; }
  const std::vector<TDNSRecord> &GetRecords() const { return Records; }

  // The name that starts at offset of the message; next is set to the
  // offset after it (after the first pointer when the name is compressed).
  // False for a name that runs past the message, a pointer outside it, a
  // label type other than length or pointer, more than MaxPointerJumps
  // pointers or more than MaxNameLength bytes.
  bool ReadName(size_t offset, TDNSName &name, size_t &next) const;

  // The labels joined by "."; the root name is "".
  static std::string NameText(const TDNSName &name);

 private:
  bool ReadQuestion(TDNSQuestion &question);
  bool ReadRecord(TDNSRecord &record);
  void ReadRecordData(size_t offset, size_t length, TDNSRecord &record) const;

  TByteReader Message;
  bool HeaderRead = false;
  uint16_t Id = 0;
  uint16_t Flags = 0;
  std::vector<TDNSQuestion> Questions;
  std::vector<TDNSRecord> Records;
};
