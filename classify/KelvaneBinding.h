// Client proxy of the classification service "urn:Kelvane": one runtime
// context, one endpoint, the service's five operations. The SOAP types and
// serializers are generated from soap/kelvane.h.
#pragma once

#include <string>

#include "soapKelvaneBindingProxy.h"  // the generated types (and soapH.h next to them)

class KelvaneBinding {
 public:
  // Where the bundled service listens when nothing else is configured.
  static constexpr const char *DefaultEndpoint = "https://localhost:8443/api/classification";
  static constexpr const char *SoapAction = "urn:KelvaneAction";

  explicit KelvaneBinding(std::string endpoint = DefaultEndpoint);
  // Deletes everything the context allocated (requests and responses alike),
  // then the context itself.
  virtual ~KelvaneBinding();
  KelvaneBinding(const KelvaneBinding &) = delete;
  KelvaneBinding &operator=(const KelvaneBinding &) = delete;

  // Each returns 0 once the response is received and decoded, else the
  // runtime's error code (FaultText tells what went wrong). Responses belong
  // to the context and live as long as the binding.
  virtual int ClassifyDevice(EvidenceGathered *evidence, kv__ClassifyDeviceResponse &response);
  // version is only written on success.
  virtual int ServerVersion(std::string &version);
  virtual int ReloadDatabase(kv__ReloadDatabaseResponse &response);
  virtual int SubmitEvidence(EvidenceGathered *evidence, kv__SubmitEvidenceResponse &response);
  virtual int ListDeviceClasses(kv__ListDeviceClassesResponse &response);

  struct soap *Soap;     // owned; null when no context could be made
  std::string Endpoint;  // read at every call
  // The engine's name and token, sent with every call (HTTP Basic) when
  // both are set; the context borrows them during a call.
  std::string EngineName;
  std::string EngineToken;

 private:
  // The runtime forgets the credentials after each call.
  void ApplyCredentials();
};

// The last failure of a context as one line of text:
// "SOAP 1.1 fault: <code> [<subcode>] "<reason>" Detail: <detail>".
std::string FaultText(struct soap *soap);
