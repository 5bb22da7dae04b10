#include "scan/NextHopResolver.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/Log.h"
#include "capture/PacketQueue.h"
#include "config/AgentConfig.h"
#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "capture/PacketQueueRegistration.h"
#include "packets/ARPMessage.h"
#include "packets/ProbePackets.h"
#include "scan/ScanContext.h"
#include "scan/SocketGuard.h"

namespace {

constexpr int NetlinkReplyTimeoutMs = 1000;
constexpr const char *NeighbourTablePath = "/proc/net/arp";
constexpr unsigned CompleteEntryFlag = 0x2;

int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

struct TRouteRequest {
  struct nlmsghdr Header;
  struct rtmsg Route;
  char Attributes[64];
};

void AddAttribute(TRouteRequest &request, unsigned short type, const void *data, size_t length) {
  auto *attribute =
      reinterpret_cast<struct rtattr *>(reinterpret_cast<char *>(&request) + NLMSG_ALIGN(request.Header.nlmsg_len));
  attribute->rta_type = type;
  attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  memcpy(RTA_DATA(attribute), data, length);
  request.Header.nlmsg_len = NLMSG_ALIGN(request.Header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

bool SendRouteRequest(int socket, const TIPAddress &destination) {
  TRouteRequest request;
  memset(&request, 0, sizeof request);
  request.Header.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
  request.Header.nlmsg_type = RTM_GETROUTE;
  request.Header.nlmsg_flags = NLM_F_REQUEST;
  request.Header.nlmsg_seq = 1;
  request.Route.rtm_family = AF_INET;
  request.Route.rtm_dst_len = 32;
  const uint32_t address = htonl(destination.GetHostLong());
  AddAttribute(request, RTA_DST, &address, sizeof address);
  struct sockaddr_nl kernel {};
  kernel.nl_family = AF_NETLINK;
  return sendto(socket, &request, request.Header.nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&kernel),
                sizeof kernel) == static_cast<ssize_t>(request.Header.nlmsg_len);
}

// Reads the gateway and output interface of the kernel's RTM_NEWROUTE answer.
bool ReadRouteReply(const char *buffer, ssize_t length, TNextHopResolver::TRoute &route) {
  int remaining = static_cast<int>(length);
  for (auto *header = reinterpret_cast<const struct nlmsghdr *>(buffer); NLMSG_OK(header, remaining);
       header = NLMSG_NEXT(header, remaining)) {
    if (header->nlmsg_type != RTM_NEWROUTE)
      return false;  // NLMSG_ERROR: no route
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(struct rtmsg)))
      return false;
    auto *message = static_cast<const struct rtmsg *>(NLMSG_DATA(header));
    int attributeLength = static_cast<int>(RTM_PAYLOAD(header));
    for (auto *attribute = RTM_RTA(message); RTA_OK(attribute, attributeLength);
         attribute = RTA_NEXT(attribute, attributeLength)) {
      if (attribute->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attribute) >= 4) {
        uint32_t gateway;
        memcpy(&gateway, RTA_DATA(attribute), sizeof gateway);
        route.Gateway = TIPAddress(ntohl(gateway));
      } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
        memcpy(&route.InterfaceIndex, RTA_DATA(attribute), sizeof(int));
      }
    }
    return true;
  }
  return false;
}

}  // namespace

bool TNextHopResolver::LookupRoute(const TIPAddress &destination, TRoute &route) {
  route = TRoute();
  TSocketGuard socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.IsValid() || !SendRouteRequest(socket.Get(), destination))
    return false;
  struct pollfd readable = {socket.Get(), POLLIN, 0};
  int ready;
  {
    TCancellationWindow window;
    ready = poll(&readable, 1, NetlinkReplyTimeoutMs);
  }
  if (ready <= 0)
    return false;
  char buffer[8192];
  const ssize_t length = recv(socket.Get(), buffer, sizeof buffer, 0);
  return length > 0 && ReadRouteReply(buffer, length, route);
}

TMacAddress TNextHopResolver::FindNeighbourInTable(const std::string &table, const TIPAddress &address,
                                                   const std::string &interfaceName) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // column titles
  const std::string wanted = address.ToString();
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string ip, hardwareType, flags, mac, mask, device;
    if (!(fields >> ip >> hardwareType >> flags >> mac >> mask >> device))
      continue;
    if (ip != wanted || (!interfaceName.empty() && device != interfaceName))
      continue;
    if ((strtoul(flags.c_str(), nullptr, 16) & CompleteEntryFlag) == 0)
      continue;
    try {
      return TMacAddress(mac);
    } catch (const std::exception &) {
      continue;
    }
  }
  return TMacAddress();
}

TMacAddress TNextHopResolver::LookupKernelNeighbour(const TIPAddress &address, const std::string &interfaceName) {
  std::ifstream file(NeighbourTablePath);
  if (!file)
    return TMacAddress();
  std::stringstream table;
  table << file.rdbuf();
  return FindNeighbourInTable(table.str(), address, interfaceName);
}

TMacAddress TNextHopResolver::AskByARP(const TScanContext &context, const TIPAddress &address) {
  TSniffThread *sniffer = context.GetSniffer();
  if (sniffer == nullptr)
    return TMacAddress();
  const std::vector<uint8_t> frame =
      ProbePackets::BuildARPRequest(context.GetAdapterMac(), context.GetAdapterAddress(), address);
  TPacketQueue queue;
  TPacketQueueRegistration registration(sniffer, queue);
  SendFrame(context, frame.data(), static_cast<int>(frame.size()));
  CancellableSleepMs(ARPListenMs);
  registration.Remove();
  TMacAddress found;
  while (std::optional<TSharedPacket> packet = queue.Get()) {
    const std::optional<TARPMessage> reply = TARPMessage::ReadReply(**packet);
    if (reply && reply->SenderIP == address)
      found = reply->SenderMac;
  }
  return found;
}

bool TNextHopResolver::FindCached(const TIPAddress &hop, TMacAddress &mac) {
  std::lock_guard<std::mutex> guard(CacheLock);
  auto entry = Cache.find(hop.GetHostLong());
  if (entry == Cache.end() || entry->second.ExpiresAt <= NowSeconds())
    return false;
  mac = entry->second.Mac;
  return true;
}

void TNextHopResolver::Remember(const TIPAddress &hop, const TMacAddress &mac) {
  std::lock_guard<std::mutex> guard(CacheLock);
  const int64_t lifetime = mac.IsSet() ? KnownLifetimeSeconds : UnknownLifetimeSeconds;
  Cache[hop.GetHostLong()] = TCachedHop{mac, NowSeconds() + lifetime};
}

void TNextHopResolver::Forget() {
  std::lock_guard<std::mutex> guard(CacheLock);
  Cache.clear();
}

TMacAddress TNextHopResolver::ResolveHop(const TScanContext &context, const TIPAddress &hop) {
  TMacAddress mac = LookupKernelNeighbour(hop, context.GetAdapterName());
  if (mac.IsSet() || FindCached(hop, mac))
    return mac;
  mac = AskByARP(context, hop);
  Remember(hop, mac);
  return mac;
}

TMacAddress TNextHopResolver::Resolve(const TScanContext &context, const TIPAddress &destination) {
  TRoute route;
  if (!LookupRoute(destination, route)) {
    ConsoleError("Error getting route to %s.\n", destination.ToString().c_str());
    // Without the kernel's word only a neighbour on our own subnet can be
    // reached: ask for the destination itself.
  }
  const TIPAddress hop = route.Gateway.IsSet() ? route.Gateway : destination;
  return ResolveHop(context, hop);
}

TNextHopResolver &NextHopResolver() {
  static TNextHopResolver resolver;
  return resolver;
}
