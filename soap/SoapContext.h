// Settings every Kelvane SOAP context needs, client or server.
#pragma once

#include <stdsoap2.h>

// Applies the modes the wire format depends on:
//  - SOAP_C_UTFSTRING in and out: texts are UTF-8 and travel unchanged
//    (without it gSOAP treats them as Latin-1 and encodes "é" twice);
//  - SOAP_XML_TREE on output: a pointer used twice is written twice instead
//    of as an href/id multi-reference (input still resolves href/id).
// Time-outs and size limits are the caller's: they differ between client and
// server, and gSOAP's defaults (0) mean "wait for ever".
void ConfigureKelvaneContext(struct soap *soap);

// Installs the Kelvane namespace table in a context that has none.
void InstallKelvaneNamespaces(struct soap *soap);

// The Kelvane namespace table (SOAP-ENV, SOAP-ENC, xsi, xsd, kv).
const struct Namespace *KelvaneNamespaces();
