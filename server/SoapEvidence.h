// Builds the SOAP form of a device's evidence in a gSOAP context (owned by the
// context), as a client sends it. Used by the service's tests and benchmark.
#pragma once

#include "server/Evidence.h"
#include "soapH.h"

EvidenceGathered *NewSoapEvidence(struct soap *soap, const TEvidence &evidence);
