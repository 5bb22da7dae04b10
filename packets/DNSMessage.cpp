#include "packets/DNSMessage.h"

namespace {

// The two top bits of a label's first byte: 00 a length, 11 a pointer; 01
// and 10 (extended label types, RFC 6891) are not used in names any more.
constexpr uint8_t LabelKindMask = 0xC0;
constexpr uint8_t LabelKindLength = 0x00;
constexpr uint8_t LabelKindPointer = 0xC0;
constexpr uint8_t PointerHighBits = 0x3F;  // the rest of a pointer's first byte
constexpr size_t RecordFixedLength = 10;   // type, class, TTL, data length

}  // namespace

TDNSMessage::TDNSMessage(const uint8_t *bytes, size_t length, size_t maxQuestions, size_t maxRecords)
    : Message(bytes, length) {
  uint16_t counts[4] = {};  // questions, answers, authority and additional records
  if (!Message.ReadBE16(Id) || !Message.ReadBE16(Flags) || !Message.ReadBE16(counts[0]) ||
      !Message.ReadBE16(counts[1]) || !Message.ReadBE16(counts[2]) || !Message.ReadBE16(counts[3]))
    return;
  HeaderRead = true;
  for (size_t index = 0; index < counts[0]; ++index) {
    if (index >= maxQuestions && maxRecords == 0)
      return;
    TDNSQuestion question;
    if (!ReadQuestion(question))
      return;
    if (index < maxQuestions)
      Questions.push_back(std::move(question));
  }
  const size_t recordCount = size_t{counts[1]} + counts[2] + counts[3];
  for (size_t index = 0; index < recordCount && index < maxRecords; ++index) {
    TDNSRecord record;
    if (!ReadRecord(record))
      return;
    Records.push_back(std::move(record));
  }
}

bool TDNSMessage::ReadName(size_t offset, TDNSName &name, size_t &next) const {
  name.clear();
  size_t wireLength = 1;  // the root label that ends every name
  size_t jumps = 0;
  bool jumped = false;
  while (true) {
    uint8_t first = 0;
    if (!Message.ReadU8At(offset, first))
      return false;
    if ((first & LabelKindMask) == LabelKindPointer) {
      uint8_t second = 0;
      if (++jumps > MaxPointerJumps || !Message.ReadU8At(offset + 1, second))
        return false;
      if (!jumped)
        next = offset + 2;
      jumped = true;
      offset = (static_cast<size_t>(first & PointerHighBits) << 8) | second;
      continue;
    }
    if ((first & LabelKindMask) != LabelKindLength)
      return false;
    if (first == 0) {
      if (!jumped)
        next = offset + 1;
      return true;
    }
    wireLength += 1 + first;
    std::string label;
    if (wireLength > MaxNameLength || !Message.ReadTextAt(offset + 1, first, label))
      return false;
    name.push_back(std::move(label));
    offset += 1 + first;
  }
}

std::string TDNSMessage::NameText(const TDNSName &name) {
  std::string text;
  for (const std::string &label : name) {
    if (!text.empty())
      text += '.';
    text += label;
  }
  return text;
}

bool TDNSMessage::ReadQuestion(TDNSQuestion &question) {
  size_t next = 0;
  if (!ReadName(Message.GetPosition(), question.Name, next) || !Message.Skip(next - Message.GetPosition()))
    return false;
  return Message.ReadBE16(question.Type) && Message.ReadBE16(question.Class);
}

bool TDNSMessage::ReadRecord(TDNSRecord &record) {
  size_t next = 0;
  uint16_t dataLength = 0;
  if (!ReadName(Message.GetPosition(), record.Name, next) || !Message.Skip(next - Message.GetPosition()))
    return false;
  if (!Message.CanRead(RecordFixedLength))
    return false;
  Message.ReadBE16(record.Type);
  Message.ReadBE16(record.Class);
  Message.ReadBE32(record.TTL);
  Message.ReadBE16(dataLength);
  const size_t dataOffset = Message.GetPosition();
  if (!Message.Skip(dataLength))
    return false;
  ReadRecordData(dataOffset, dataLength, record);
  return true;
}

// Names inside the data may point anywhere in the message, so they are
// read through the whole message; the data length still bounds where they
// start and, for uncompressed names, where they end.
void TDNSMessage::ReadRecordData(size_t offset, size_t length, TDNSRecord &record) const {
  const TByteReader data = Message.SubReader(offset, length);
  size_t next = 0;
  switch (record.Type) {
    case TypeA: {
      uint32_t address = 0;
      if (length == 4 && data.ReadBE32At(0, address))
        record.Address = TIPAddress(address);
      break;
    }
    case TypePTR:
    case TypeCNAME:
      if (!ReadName(offset, record.Target, next) || next > offset + length)
        record.Target.clear();
      break;
    case TypeSRV: {
      constexpr size_t TargetOffset = 6;  // after priority, weight and port
      if (length <= TargetOffset || !data.ReadBE16At(4, record.Port) ||
          !ReadName(offset + TargetOffset, record.Target, next) || next > offset + length) {
        record.Target.clear();
        record.Port = 0;
      }
      break;
    }
    case TypeTXT: {
      TByteReader texts = data;
      uint8_t textLength = 0;
      std::string text;
      while (texts.ReadU8(textLength) && texts.ReadText(textLength, text))
        record.Texts.push_back(std::move(text));
      break;
    }
    default: break;
  }
}
