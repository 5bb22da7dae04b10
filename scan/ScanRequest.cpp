#include "scan/ScanRequest.h"

namespace {

// Constructors run on the analysis manager, the scheduler and the console at
// once; each request must get its own id.
std::atomic<int32_t> NextRequestId{0};

}  // namespace

const char *ScanTypeName(int32_t type) {
  switch (type) {
    case SCAN_ARP_QUERY: return "SCAN_ARP_QUERY";
    case SCAN_PROMISC: return "SCAN_PROMISC";
    case SCAN_TCP_PORTS: return "SCAN_TCP_PORTS";
    case SCAN_UDP_PORTS: return "SCAN_UDP_PORTS";
    case SCAN_IP_PROTOS: return "SCAN_IP_PROTOS";
    case SCAN_SERVICE: return "SCAN_SERVICE";
    case SCAN_SNMP: return "SCAN_SNMP";
    case SCAN_SUBNET_ARP: return "SCAN_SUBNET_ARP";
    case SCAN_PING: return "SCAN_PING";
    case SCAN_SWITCH: return "SCAN_SWITCH";
    case SCAN_TELNET: return "SCAN_TELNET";
    case SCAN_DNS_QUERY: return "SCAN_DNS_QUERY";
    case SCAN_NBNS_QUERY: return "SCAN_NBNS_QUERY";
    case SCAN_NMAP: return "SCAN_NMAP";
    default: return "UNKNOWN";
  }
}

TScanRequest::TScanRequest(const TIPAddress &target, TScanResultQueue *replyQueue)
    : Target(target), ReplyQueue(replyQueue), RequestId(NextRequestId.fetch_add(1)) {}

int32_t TScanRequest::PeekNextRequestId() { return NextRequestId.load(); }

std::string TScanRequest::GetIdentity() const { return std::string(GetName()) + " " + Target.ToString(); }

std::string TScanRequest::DescribeTarget(const char *prefix) const { return prefix + Target.ToString(); }
