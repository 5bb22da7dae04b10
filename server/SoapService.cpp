#include "server/SoapService.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "server/HttpFraming.h"
#include "server/RequestBudget.h"
#include "soap/PairArray.h"

namespace {

template <typename Item>
Item **NewTable(struct soap *soap, size_t count) {
  // Never null, so that an empty list is written as an array of size 0.
  return static_cast<Item **>(soap_malloc(soap, sizeof(Item *) * (count > 0 ? count : 1)));
}

bool ReadPairs(const MapArray *array, TPairs &pairs, size_t &bytes) {
  if (!array)
    return true;
  if (array->__size < 0 || array->__size > TKelvaneService::MaxPairs || (array->__size > 0 && !array->__ptr))
    return false;
  for (int i = 0; i < array->__size; ++i)
    if (const kv__Map *map = array->__ptr[i]) {
      bytes += map->Key.size() + map->Value.size();
      pairs.emplace_back(map->Key, map->Value);
    }
  return true;
}

}  // namespace

TKelvaneService::TKelvaneService(struct soap *connection, TClassificationService &service, TRequestLimits limits,
                                 const std::string &request)
    : KelvaneBindingService(connection), Service(service), Limits(limits), Request(request) {
  soap->user = this;
  Receive = soap->frecv;
  soap->frecv = ReceiveRequest;
}

TKelvaneService::~TKelvaneService() {
  soap->frecv = Receive;
  soap->user = nullptr;
}

size_t TKelvaneService::ReceiveRequest(struct soap *soap, char *buffer, size_t length) {
  auto *self = static_cast<TKelvaneService *>(soap->user);
  const size_t count = std::min(length, self->Request.size() - self->RequestRead);
  std::memcpy(buffer, self->Request.data() + self->RequestRead, count);
  self->RequestRead += count;
  return count;  // 0 at the end: the request is complete, nothing more is read
}

bool TKelvaneService::StartsAsXml(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  const size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '<';
}

bool TKelvaneService::ScreenBody() {
  // The request was written by THttpFraming::ForSoap: its head is ours and
  // its body is all that follows. A body that does not start as XML is
  // refused before gSOAP looks at it (gSOAP recognises compressed and DIME
  // bodies by their first bytes and would unpack what the screen cannot
  // read).
  const std::string_view body = THttpFraming::BodyOf(Request);
  if (!StartsAsXml(body)) {
    Screen.Refuse("The message is not XML");
    return false;
  }
  return Screen.Feed(body.data(), body.size());
}

bool TKelvaneService::ReadAsFramed(const struct soap *soap, std::string_view request, size_t given) {
  const size_t unread = soap->buflen - soap->bufidx;
  const size_t bodyStart = request.size() - THttpFraming::BodyOf(request).size();
  return (soap->imode & (SOAP_ENC_ZLIB | SOAP_ENC_DIME | SOAP_ENC_MIME | SOAP_ENC_MTOM)) == 0 &&
         (soap->imode & SOAP_IO) != SOAP_IO_CHUNK && given >= unread && given - unread == bodyStart &&
         soap->length == request.size() - bodyStart;
}

int TKelvaneService::BeginRequest() {
  // gSOAP's soap_begin_serve, but leaving the connection open on failure so
  // that the peer can be told what was wrong with its request.
  soap_begin(soap);
  // The whole request is here already: nothing of one that broke a rule
  // reaches gSOAP.
  if (!ScreenBody())
    return soap->error = SOAP_SYNTAX_ERROR;
  if (soap_begin_recv(soap))
    return soap->error;
  if (!ReadAsFramed(soap, Request, RequestRead)) {
    Screen.Refuse("The request head was read two ways");
    return soap->error = SOAP_SYNTAX_ERROR;
  }
  if (soap_envelope_begin_in(soap) || soap_recv_header(soap) || soap_body_begin_in(soap))
    return soap->error;
  return SOAP_OK;
}

void TKelvaneService::RefuseRequest() {
  const int error = soap->error;
  // Nothing received (an idle keep-alive connection, a silent client, a
  // peer gone): there is nobody to answer.
  if (!Screen.Problem().empty()) {
    // The screen's reason, not gSOAP's syntax error.
    soap->error = SOAP_OK;
    soap_sender_fault(soap, Screen.Problem().c_str(), nullptr);
    *soap_faultcode(soap) = "SOAP-ENV:Client";
    soap_send_fault(soap);
    return;
  }
  if ((error == SOAP_EOF && soap->count == 0) || error == SOAP_TCP_ERROR || error == SOAP_SSL_ERROR)
    return;
  // A body that is not a SOAP envelope (gSOAP's SOAP_POST), or one that
  // ends too early, gets a fault of its own.
  if (error >= SOAP_STOP || error == SOAP_EOF)
    soap_sender_fault(soap, "Not a well-formed SOAP request", nullptr);
  soap_send_fault(soap);
}

bool TKelvaneService::IdentifyRequester() {
  Requester = {};
  if (!soap->userid && !soap->passwd)
    return true;
  const auto engine = Service.Authenticate(soap->userid ? soap->userid : "", soap->passwd ? soap->passwd : "");
  if (!engine)
    return false;
  Requester = *engine;
  return true;
}

int TKelvaneService::serve() {
  if (BeginRequest()) {
    const int error = soap->error;
    RefuseRequest();
    return error;
  }
  if (!IdentifyRequester()) {
    soap_sender_fault(soap, "Unknown engine or wrong token", nullptr);
    *soap_faultcode(soap) = "SOAP-ENV:Client";
    soap_send_fault(soap);
    return SOAP_FAULT;
  }
  if ((dispatch() || (soap->fserveloop && soap->fserveloop(soap))) && soap->error && soap->error < SOAP_STOP) {
    const int error = soap->error;
    RefuseRequest();
    return error;
  }
  return SOAP_OK;
}

std::optional<TEvidence> TKelvaneService::ReadEvidence(const EvidenceGathered *evidence, std::string &refusal,
                                                       size_t maxBytes) {
  TEvidence result;
  size_t bytes = 0;
  if (!evidence)
    return result;
  if (evidence->__size < 0 || evidence->__size > MaxCharacteristics || (evidence->__size > 0 && !evidence->__ptr)) {
    refusal = "Too many characteristics (at most " + std::to_string(MaxCharacteristics) + ")";
    return std::nullopt;
  }
  for (int i = 0; i < evidence->__size; ++i) {
    const kv__CharacteristicValue *value = evidence->__ptr[i];
    if (!value)
      continue;
    TCharacteristic item{value->Characteristic, {}, {}};
    bytes += item.Name.size();
    if (!ReadPairs(value->Params, item.Params, bytes) || !ReadPairs(value->Values, item.Values, bytes)) {
      refusal =
          "Too many pairs in characteristic " + value->Characteristic + " (at most " + std::to_string(MaxPairs) + ")";
      return std::nullopt;
    }
    // Checked as the texts are copied: a request of many references to one
    // big text would otherwise grow a thousandfold here.
    if (bytes > maxBytes) {
      refusal = "Too much evidence text (at most " + std::to_string(maxBytes) + " bytes)";
      return std::nullopt;
    }
    result.Add(std::move(item));
  }
  return result;
}

ClassificationResults *TKelvaneService::NewResults(const std::vector<TCandidate> &candidates) {
  auto *results = soap_new_ClassificationResults(soap);
  results->__ptr = NewTable<kv__Classification>(soap, candidates.size());
  results->__size = 0;
  for (const auto &candidate : candidates) {
    auto *classification = soap_new_kv__Classification(soap);
    classification->Score = candidate.Score;
    classification->Result =
        NewPairArray(soap, {{"vendor", candidate.Vendor}, {"model", candidate.Model}, {"class", candidate.Class}});
    results->__ptr[results->__size++] = classification;
  }
  return results;
}

int TKelvaneService::ClassifyDevice(EvidenceGathered *Evidence, struct kv__ClassifyDeviceResponse &response) {
  std::string refusal;
  const auto evidence = ReadEvidence(Evidence, refusal, Limits.MaxEvidenceBytes);
  if (!evidence)
    return soap_senderfault(refusal.c_str(), nullptr);
  try {
    TRequestBudget budget(Limits.CpuBudget);
    response.Result = NewResults(Service.ClassifyDevice(*evidence, Requester));
    response.Evidence = nullptr;  // the service asks for nothing more
  } catch (const TBudgetExceeded &e) {
    return soap_senderfault(e.what(), nullptr);
  } catch (const std::exception &e) {
    return soap_receiverfault(e.what(), nullptr);
  }
  return SOAP_OK;
}

int TKelvaneService::SubmitEvidence(EvidenceGathered *Evidence, struct kv__SubmitEvidenceResponse &) {
  std::string refusal;
  const auto evidence = ReadEvidence(Evidence, refusal, Limits.MaxEvidenceBytes);
  if (!evidence)
    return soap_senderfault(refusal.c_str(), nullptr);
  try {
    TRequestBudget budget(Limits.CpuBudget);
    Service.SubmitEvidence(*evidence, Requester);
  } catch (const TBudgetExceeded &e) {
    return soap_senderfault(e.what(), nullptr);
  } catch (const TNotPermitted &e) {
    return soap_senderfault(e.what(), nullptr);
  } catch (const std::exception &e) {
    return soap_receiverfault(e.what(), nullptr);
  }
  return SOAP_OK;
}

int TKelvaneService::ListDeviceClasses(struct kv__ListDeviceClassesResponse &response) {
  const auto names = Service.ListDeviceClasses();
  auto *array = soap_new_StringArray(soap);
  array->__ptr = NewTable<std::string>(soap, names.size());
  array->__size = 0;
  for (const auto &name : names) {
    auto *text = soap_new_std__string(soap);
    *text = name;
    array->__ptr[array->__size++] = text;
  }
  response.DeviceClasses = array;
  return SOAP_OK;
}

int TKelvaneService::ReloadDatabase(struct kv__ReloadDatabaseResponse &) {
  try {
    Service.ReloadDatabase(Requester);
  } catch (const TNotPermitted &e) {
    return soap_senderfault(e.what(), nullptr);
  } catch (const std::exception &e) {
    return soap_receiverfault(e.what(), nullptr);
  }
  return SOAP_OK;
}

int TKelvaneService::ServerVersion(std::string &Version) {
  Version = TClassificationService::ServerVersion();
  return SOAP_OK;
}
