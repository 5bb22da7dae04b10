// The one definition of gSOAP's global namespace table, which the runtime
// library refers to. Order and accepted patterns: SOAP-ENV, SOAP-ENC, xsi, xsd
// (each also accepting the W3C dated variants when reading), then kv = "urn:Kelvane".
// The proxy and service classes install the same table in their contexts.
#include "soapH.h"
#include "KelvaneBinding.nsmap"
