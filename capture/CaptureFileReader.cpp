/*
 * Opens a capture file with libpcap, rejects anything but Ethernet, and hands each decoded frame
 * to the consumer until the file ends, the stop callback asks, or libpcap fails. Every failure
 * leaves a message in Error and returns false.
 */
#include "capture/CaptureFileReader.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "packets/FrameDecoders.h"

namespace {

// libpcap's own words are fine for a damaged file; a missing or unreadable
// one is said plainly.
std::string OpenFailure(const std::string &path, const char *libraryText) {
  struct stat status {};
  // stat tells a missing or unreadable path, reported with errno's text, apart from a file that
  // exists but that libpcap rejected.
  if (stat(path.c_str(), &status) != 0)
    return path + ": " + strerror(errno);
  if (S_ISDIR(status.st_mode))
    return path + ": is a directory, not a capture file";
  return path + ": not a capture file libpcap can read (" + libraryText + ")";
}

// Closes the file however the reading ends.
class TOfflineCapture {
 public:
  explicit TOfflineCapture(pcap_t *handle) : Handle(handle) {}
  ~TOfflineCapture() {
    if (Handle != nullptr)
      pcap_close(Handle);
  }
  // Copying is deleted so the handle is closed exactly once.
  TOfflineCapture(const TOfflineCapture &) = delete;
  TOfflineCapture &operator=(const TOfflineCapture &) = delete;
  pcap_t *Get() const { return Handle; }

 private:
  pcap_t *Handle;
};

}  // namespace

bool TCaptureFileReader::Read(const std::string &path) {
  char error[PCAP_ERRBUF_SIZE] = {};
  TOfflineCapture capture(pcap_open_offline(path.c_str(), error));
  if (capture.Get() == nullptr) {
    Error = OpenFailure(path, error);
    return false;
  }
  if (pcap_datalink(capture.Get()) != DLT_EN10MB) {
    Error = path + ": frames of link type " + std::to_string(pcap_datalink(capture.Get())) +
            " are not Ethernet; only Ethernet captures can be read";
    return false;
  }
  struct pcap_pkthdr *header = nullptr;
  const u_char *bytes = nullptr;
  int status = 0;
  while ((status = pcap_next_ex(capture.Get(), &header, &bytes)) == 1) {
    ++Frames;
    // A short record still counts in Frames, so Frames minus ShortFrames is the number handed on.
    if (header->caplen < TPacket::EthernetHeaderLength) {
      ++ShortFrames;
      continue;
    }
    Consumer(TFrameDecoders::DecodeFrame(header, bytes));
    // Stop is asked only after the consumer has had the frame, so stopping after the tenth frame
    // reports 10.
    if (Stop && Stop()) {
      Error = path + ": reading stopped after " + std::to_string(Frames) + " frames";
      return false;
    }
  }
  // Only this status means a clean end of file; -1, such as for a cut-off last record, is an
  // error.
  if (status == PCAP_ERROR_BREAK)
    return true;  // the end of the file
  Error = path + ": " + pcap_geterr(capture.Get()) + " (after " + std::to_string(Frames) + " frames)";
  return false;
}
