/*
 * Sends one NetBIOS node-status query from a UDP socket connected to the target. Replies are
 * collected until AnswerBufferSize bytes are counted, AnswerWaitMs passes without data, or the
 * TimeLimitMs deadline is over. Transaction ids come from one atomic counter shared by all
 * queries. Every outcome, failure included, yields a RESULT_NETBIOS_NAME result, with an empty
 * name when none was read.
 */
#include "scan/ScanNBNSQuery.h"

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "base/Log.h"
#include "base/TollardUtils.h"
#include "scan/ProbeSocket.h"
#include "packets/ProbePackets.h"
#include "scan/ScanResult.h"
#include "scan/SocketGuard.h"

namespace {

// Unsigned 16-bit, so after 65535 the id wraps to 0.
std::atomic<uint16_t> TransactionCounter{0};

std::unique_ptr<TScanResult> NetbiosNameResult(const std::string &name, const TIPAddress &target) {
  auto result = std::make_unique<TScanResult>(name, target);
  result->SetType(RESULT_NETBIOS_NAME);
  return result;
}

}  // namespace

uint16_t TScanNBNSQuery::NextTransactionId() { return TransactionCounter.fetch_add(1); }

std::unique_ptr<TScanResult> TScanNBNSQuery::Run(TScanThread *) {
  // The guard owns the descriptor, so early returns close it.
  TSocketGuard socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.IsValid())
    return NetbiosNameResult("", Target);
  const std::vector<uint8_t> query = ProbePackets::BuildNBNSStatusQuery(NextTransactionId());
  KV_LOG(DEBUG_SCAN, "Sending NBNS query to %s.\n", Target.ToString().c_str());

  struct sockaddr_in peer;
  memcpy(&peer, Target.GetSockAddr(), sizeof peer);
  peer.sin_port = htons(Port);
  // Connecting the UDP socket fixes the peer, so a plain send works and recv gets only datagrams
  // from that address and port.
  if (connect(socket.Get(), reinterpret_cast<struct sockaddr *>(&peer), sizeof peer) != 0 ||
      !ProbeSocket::SendAll(socket.Get(), query.data(), query.size())) {
    ConsoleError("send() failed when performing NBNS query. Aborting!\n");
    return NetbiosNameResult("", Target);
  }

  // Each datagram read replaces the previous one in the buffer; the running
  // total bounds how far the name may be looked for.
  uint8_t answer[AnswerBufferSize] = {};
  size_t total = 0;
  const TProbeDeadline deadline(TimeLimitMs);
  // Example: two 150-byte datagrams make the total 300 after the second, which ends the loop,
  // though the buffer then holds only the second.
  while (total < AnswerBufferSize && ProbeSocket::WaitReadable(socket.Get(), AnswerWaitMs, deadline)) {
    const ssize_t count = recv(socket.Get(), answer, sizeof answer, 0);
    if (count < 0)
      break;
    total += static_cast<size_t>(count);
  }

  std::string name;
  if (total < 1) {
    KV_LOG(DEBUG_SCAN, "%s did not respond to NBNS query.\n", Target.ToString().c_str());
  } else {
    KV_LOG(DEBUG_SCAN, "Received NBNS response from %s (%d bytes).\n", Target.ToString().c_str(),
           static_cast<int>(total));
    // The total can exceed what the buffer holds, so ReadNBNSName is given the buffer size as
    // well.
    name = ProbePackets::ReadNBNSName(answer, sizeof answer, total);
    KV_LOG(DEBUG_SCAN, "NETBIOS name for %s is %s.\n", Target.ToString().c_str(), ShownText(name).c_str());
  }
  socket.Close();
  return NetbiosNameResult(name, Target);
}
