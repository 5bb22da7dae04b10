/*
 * Wraps one gSOAP context for each binding. Each operation checks that the context exists, sets
 * the HTTP Basic credentials, and runs the call through a generated proxy made on that context for
 * that one call. The destructor clears the credential pointers and the token, then releases
 * everything the context allocated. FaultText turns a context's last error into a single line;
 * when a transport error left no fault, it first asks the runtime to fill one in.
 */
#include "classify/KelvaneBinding.h"

#include <algorithm>
#include <cstdio>

#include "soap/SoapContext.h"
#include "soapKelvaneBindingProxy.h"

namespace {

// The generated proxy drives the calls. Made on our context it only borrows
// it, so one per call costs little and frees nothing.
using TBorrowedProxy = KelvaneBindingProxy;

// Returned without touching the network when the context could not be made.
constexpr int NoContextError = SOAP_EOM;

const char *OrDefault(const char *text, const char *fallback) { return text != nullptr ? text : fallback; }

}  // namespace

// soap_new can fail; the null is kept, and every operation then returns NoContextError without
// calling out.
KelvaneBinding::KelvaneBinding(std::string endpoint) : Soap(soap_new()), Endpoint(std::move(endpoint)) {
  if (Soap != nullptr)
    ConfigureKelvaneContext(Soap);
}

KelvaneBinding::~KelvaneBinding() {
  // The token's bytes are overwritten so they do not linger in freed memory after the string goes.
  std::fill(EngineToken.begin(), EngineToken.end(), '\0');
  if (Soap == nullptr)
    return;
  // These point into this object's EngineName and EngineToken, so they are dropped before the
  // context's cleanup runs.
  Soap->userid = nullptr;
  Soap->passwd = nullptr;
  // Managed objects go first, then the rest of the context's data, the usual order for a gSOAP
  // context.
  soap_destroy(Soap);
  soap_end(Soap);
  soap_free(Soap);  // also ends the context and closes its socket
}

void KelvaneBinding::ApplyCredentials() {
  const bool signIn = !EngineName.empty() && !EngineToken.empty();
  // Both or neither: with only a name or only a token, the call goes out unauthenticated.
  Soap->userid = signIn ? EngineName.c_str() : nullptr;
  Soap->passwd = signIn ? EngineToken.c_str() : nullptr;
}

int KelvaneBinding::ClassifyDevice(EvidenceGathered *evidence, kv__ClassifyDeviceResponse &response) {
  if (Soap == nullptr)
    return NoContextError;
  ApplyCredentials();
  return TBorrowedProxy(Soap).ClassifyDevice(Endpoint.c_str(), SoapAction, evidence, response);
}

int KelvaneBinding::ServerVersion(std::string &version) {
  if (Soap == nullptr)
    return NoContextError;
  ApplyCredentials();
  std::string received;
  int result = TBorrowedProxy(Soap).ServerVersion(Endpoint.c_str(), SoapAction, received);
  if (result == SOAP_OK)
    version = received;
  return result;
}

int KelvaneBinding::ReloadDatabase(kv__ReloadDatabaseResponse &response) {
  if (Soap == nullptr)
    return NoContextError;
  ApplyCredentials();
  return TBorrowedProxy(Soap).ReloadDatabase(Endpoint.c_str(), SoapAction, response);
}

int KelvaneBinding::SubmitEvidence(EvidenceGathered *evidence, kv__SubmitEvidenceResponse &response) {
  if (Soap == nullptr)
    return NoContextError;
  ApplyCredentials();
  return TBorrowedProxy(Soap).SubmitEvidence(Endpoint.c_str(), SoapAction, evidence, response);
}

int KelvaneBinding::ListDeviceClasses(kv__ListDeviceClassesResponse &response) {
  if (Soap == nullptr)
    return NoContextError;
  ApplyCredentials();
  return TBorrowedProxy(Soap).ListDeviceClasses(Endpoint.c_str(), SoapAction, response);
}

std::string FaultText(struct soap *soap) {
  if (soap_check_state(soap))
    return "SOAP struct not initialized";
  if (soap->error == SOAP_OK)
    return "No error";
  const char **code = soap_faultcode(soap);
  if (code == nullptr || *code == nullptr) {
    // Transport errors carry no fault yet: let the runtime describe the error.
    soap_set_fault(soap);
    code = soap_faultcode(soap);
  }
  // A subcode exists only in SOAP 1.2 faults, which is version 2 here.
  const char *subcode = soap->version == 2 ? soap_fault_subcode(soap) : nullptr;
  const char *reason = soap_fault_string(soap);
  const char *detail = soap_fault_detail(soap);
  const bool versionKnown = soap->version != 0;
  char text[2001];
  // With a known version the line starts "SOAP 1.1 fault" or "SOAP 1.2 fault"; without one, the
  // error number takes the version's place, as in "Error <n> fault". snprintf cuts the line at
  // 2000 characters.
  snprintf(text, sizeof text, "%s%d fault: %s [%s] \"%s\" Detail: %s", versionKnown ? "SOAP 1." : "Error ",
           versionKnown ? static_cast<int>(soap->version) : soap->error,
           OrDefault(code != nullptr ? *code : nullptr, "[no code]"), OrDefault(subcode, "no subcode"),
           OrDefault(reason, "[no reason]"), OrDefault(detail, "[no detail]"));
  return text;
}
