#pragma once
// Replacement for soap_array_begin_out that writes xsi:type="SOAP-ENC:Array"
// on SOAP 1.1 encoded arrays. soapC.cpp is compiled with
// -Dsoap_array_begin_out=kelvane_array_begin_out.
#include <stdsoap2.h>

// C linkage: in soapC.cpp the renamed declaration comes from stdsoap2.h, which
// declares its functions extern "C".
extern "C" int kelvane_array_begin_out(struct soap *soap, const char *tag, int id, const char *type,
                                       const char *offset);
