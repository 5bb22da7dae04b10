#include "scan/ScanDNSQuery.h"

#include <memory>
#include <netdb.h>

#include "scan/ScanResult.h"

std::unique_ptr<TScanResult> TScanDNSQuery::Run(TScanThread *) {
  char host[HostBufferSize] = {};
  // Without a name the resolver leaves the numeric text or nothing in the
  // buffer; either is passed on and the analysis manager ignores it. The
  // look-up stays outside any cancellation window: a kill unwinding inside
  // the resolver could leave its state behind.
  getnameinfo(Target.GetSockAddr(), Target.GetSockAddrLen(), host, sizeof host, nullptr, 0, NI_NOFQDN);
  auto result = std::make_unique<TScanResult>(std::string(host), Target);
  result->SetType(RESULT_HOSTNAME);
  return result;
}
