// The SOAP side of one connection: the generated KelvaneBindingService with
// its five operations answered by the TClassificationService. One object per
// accepted connection, on the worker thread that serves it.
#pragma once

#include <optional>
#include <string>

#include "server/ClassificationService.h"
#include "server/Evidence.h"
#include "soapKelvaneBindingService.h"

class TKelvaneService : public KelvaneBindingService {
 public:
  // Request limits on top of gSOAP's own (message size, array length).
  static constexpr int MaxCharacteristics = 500;
  static constexpr int MaxPairs = 100;

  TKelvaneService(struct soap *connection, TClassificationService &service);

  // Serves the requests of one connection (keep-alive), freeing each
  // request's data before the next, and answering a request that cannot be
  // read with a SOAP fault.
  int serve() override;

  int ClassifyDevice(EvidenceGathered *Evidence, struct kv__ClassifyDeviceResponse &response) override;
  int SubmitEvidence(EvidenceGathered *Evidence, struct kv__SubmitEvidenceResponse &response) override;
  int ListDeviceClasses(struct kv__ListDeviceClassesResponse &response) override;
  int ReloadDatabase(struct kv__ReloadDatabaseResponse &response) override;
  int ServerVersion(std::string &Version) override;
  KelvaneBindingService *copy() override { return nullptr; }  // connections are never copied

  // The evidence of a request, or the reason it is refused.
  static std::optional<TEvidence> ReadEvidence(const EvidenceGathered *evidence, std::string &refusal);

 private:
  int BeginRequest();
  void RefuseRequest();
  ClassificationResults *NewResults(const std::vector<TCandidate> &candidates);

  TClassificationService &Service;
};
