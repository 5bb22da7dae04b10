#include "scan/ScanRequestFactory.h"

#include "scan/ScanARPQuery.h"
#include "scan/ScanDNSQuery.h"
#include "scan/ScanIPProtocol.h"
#include "scan/ScanNBNSQuery.h"
#include "scan/ScanNMAP.h"
#include "scan/ScanPromisc.h"
#include "scan/ScanTCP.h"
#include "scan/ScanUDP.h"

TScanRequest *CreateScanRequest(int32_t type, const TIPAddress &target, TScanResultQueue *replyQueue) {
  switch (type) {
    case SCAN_ARP_QUERY: return new TScanARPQuery(target, replyQueue);
    case SCAN_PROMISC: return new TScanPromisc(target, replyQueue);
    case SCAN_TCP_PORTS: return new TScanTCP(target, replyQueue);
    case SCAN_UDP_PORTS: return new TScanUDP(target, replyQueue);
    case SCAN_IP_PROTOS: return new TScanIPProtocol(target, replyQueue);
    case SCAN_DNS_QUERY: return new TScanDNSQuery(target, replyQueue);
    case SCAN_NBNS_QUERY: return new TScanNBNSQuery(target, replyQueue);
    case SCAN_NMAP: return new TScanNMAP(target, replyQueue);
    default: return nullptr;
  }
}
