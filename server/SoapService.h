// The SOAP side of one connection: the generated KelvaneBindingService with
// its five operations answered by the TClassificationService. One object per
// accepted connection, on the worker thread that serves it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "server/ClassificationService.h"
#include "server/Evidence.h"
#include "server/XmlScreen.h"
#include "soapKelvaneBindingService.h"

// What one request may cost the service.
struct TRequestLimits {
  // Bytes of evidence text (names, keys, values) one request may hand to
  // the classifier, counted after references are resolved: a value that
  // several items refer to counts once per item.
  size_t MaxEvidenceBytes = 4u << 20;
  std::chrono::milliseconds CpuBudget{2000};  // CPU time of one classification
};

class TKelvaneService : public KelvaneBindingService {
 public:
  // Request limits on top of gSOAP's own (message size, array length).
  static constexpr int MaxCharacteristics = 500;
  static constexpr int MaxPairs = 100;

  // `request` holds one whole request as THttpFraming::ForSoap wrote it:
  // the service reads that and nothing from the socket (it only writes its
  // answer there).
  TKelvaneService(struct soap *connection, TClassificationService &service, TRequestLimits limits,
                  const std::string &request);
  ~TKelvaneService() override;
  TKelvaneService(const TKelvaneService &) = delete;
  TKelvaneService &operator=(const TKelvaneService &) = delete;

  // Serves the one request, answering a request that cannot be read with a
  // SOAP fault; SOAP_OK when the connection may carry another request.
  int serve() override;

  int ClassifyDevice(EvidenceGathered *Evidence, struct kv__ClassifyDeviceResponse &response) override;
  int SubmitEvidence(EvidenceGathered *Evidence, struct kv__SubmitEvidenceResponse &response) override;
  int ListDeviceClasses(struct kv__ListDeviceClassesResponse &response) override;
  int ReloadDatabase(struct kv__ReloadDatabaseResponse &response) override;
  int ServerVersion(std::string &Version) override;
  KelvaneBindingService *copy() override { return nullptr; }  // connections are never copied

  // The evidence of a request, or the reason it is refused.
  static std::optional<TEvidence> ReadEvidence(const EvidenceGathered *evidence, std::string &refusal,
                                               size_t maxBytes = TRequestLimits{}.MaxEvidenceBytes);

  // Whether a body begins as an XML document (white space and a byte
  // order mark may come first).
  static bool StartsAsXml(std::string_view body);
  // Whether gSOAP, having read the head of `request` (written by
  // THttpFraming::ForSoap; `given` bytes of it handed to gSOAP so far), stopped
  // where the body begins, reads the body as it is and expects as many
  // bytes as were framed.
  static bool ReadAsFramed(const struct soap *soap, std::string_view request, size_t given);

 private:
  // Passes the request's body through the screen; false when it broke a rule.
  bool ScreenBody();
  // gSOAP's receive function: the bytes of the request read before.
  static size_t ReceiveRequest(struct soap *soap, char *buffer, size_t length);
  int BeginRequest();
  // The engine named by the request's credentials (HTTP Basic: engine name
  // and token); anonymous without credentials; false for wrong ones.
  bool IdentifyRequester();
  void RefuseRequest();
  ClassificationResults *NewResults(const std::vector<TCandidate> &candidates);

  TClassificationService &Service;
  const TRequestLimits Limits;
  TXmlScreen Screen;
  TRequester Requester;
  size_t (*Receive)(struct soap *, char *, size_t) = nullptr;  // gSOAP's own
  const std::string &Request;
  size_t RequestRead = 0;
};
