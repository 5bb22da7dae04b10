// Reads capture files (pcap or pcapng, as libpcap reads them) frame by frame
// through the same decoding as live capture, and hands each packet to its
// consumer on the calling thread: what "tollard -r" replays. Nothing is sent
// anywhere and no interface is opened. A file that cannot be opened, or one
// whose last record is cut short, ends the reading with a message; the
// frames read before it were handed on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "packets/Packet.h"

class TCaptureFileReader {
 public:
  using TConsumer = std::function<void(const TPacket &packet)>;
  // Asked between frames; true stops the reading.
  using TStopRequested = std::function<bool()>;

  explicit TCaptureFileReader(TConsumer consumer, TStopRequested stop = nullptr)
      : Consumer(std::move(consumer)), Stop(std::move(stop)) {}

  // Reads the whole file; false (with GetError) when it could not be opened
  // or read to its end.
  bool Read(const std::string &path);

  // "<path>: <reason>" of the last failure.
  const std::string &GetError() const { return Error; }
  uint64_t GetFrames() const { return Frames; }
  // Frames too short for an Ethernet header (counted, not handed on).
  uint64_t GetShortFrames() const { return ShortFrames; }

 private:
  TConsumer Consumer;
  TStopRequested Stop;
  std::string Error;
  uint64_t Frames = 0;
  uint64_t ShortFrames = 0;
};
