#include "soap/SoapContext.h"

// The table itself is defined by KelvaneNamespaces.cpp from the generated nsmap.
extern SOAP_NMAC struct Namespace namespaces[];

void ConfigureKelvaneContext(struct soap *soap) {
  soap_set_imode(soap, SOAP_C_UTFSTRING);
  soap_set_omode(soap, SOAP_C_UTFSTRING | SOAP_XML_TREE);
  InstallKelvaneNamespaces(soap);
}

void InstallKelvaneNamespaces(struct soap *soap) {
  if (!soap->namespaces)
    soap_set_namespaces(soap, namespaces);
}

const struct Namespace *KelvaneNamespaces() { return namespaces; }
