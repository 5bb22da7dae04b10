// Replacement for soap_array_begin_out that writes xsi:type="SOAP-ENC:Array"
// on SOAP 1.1 encoded arrays. soapC.cpp is compiled with
// -Dsoap_array_begin_out=kelvane_array_begin_out.
#pragma once

#include <stdsoap2.h>

// C linkage: in soapC.cpp the renamed declaration comes from stdsoap2.h, which
// declares its functions extern "C".
extern "C" int kelvane_array_begin_out(struct soap *soap, const char *tag, int id, const char *type,
                                       const char *offset);

// Replacement for soap_element_id (soapC.cpp is compiled with
// -Dsoap_element_id=kelvane_element_id). gSOAP marks the output "sparse" when
// it leaves out a null member, and the mark outlives the member: after an item
// whose last list is absent, the next array item would carry a needless
// SOAP-ENC:position. Only a null array item itself keeps the mark.
extern "C" int kelvane_element_id(struct soap *soap, const char *tag, int id, const void *p, const void *a, int n,
                                  const char *type, int t, char **mark);
