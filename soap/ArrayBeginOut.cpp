// Opening tag of a SOAP-encoded array, used by the generated serializers in
// place of gSOAP's soap_array_begin_out (see CMakeLists.txt).
//
// gSOAP 2.8.124 leaves out xsi:type="SOAP-ENC:Array" on SOAP 1.1 arrays, but
// the service's peers expect <Params xsi:type="SOAP-ENC:Array"
// SOAP-ENC:arrayType="kv:Map[2]">. Everything else (SOAP 1.2, literal XML,
// arrays without a type) goes to the library's own function.
#include "soap/ArrayBeginOut.h"

#include <cstring>

extern "C" int kelvane_array_begin_out(struct soap *soap, const char *tag, int id, const char *type,
                                       const char *offset) {
  const bool encodedSoap11 = soap->version == 1 && soap->encodingStyle && type && *type;
  if (!encodedSoap11)
    return soap_array_begin_out(soap, tag, id, type, offset);
  if (soap_element(soap, tag, id, "SOAP-ENC:Array"))
    return soap->error;
  if (offset && soap_attribute(soap, "SOAP-ENC:offset", offset))
    return soap->error;
  if (soap_attribute(soap, "SOAP-ENC:arrayType", type))
    return soap->error;
  return soap_element_start_end_out(soap, nullptr);
}

extern "C" int kelvane_element_id(struct soap *soap, const char *tag, int id, const void *p, const void *a, int n,
                                  const char *type, int t, char **mark) {
  const int result = soap_element_id(soap, tag, id, p, a, n, type, t, mark);
  const bool omittedMember = result < 0 && p == nullptr && soap->error == SOAP_OK && tag && strcmp(tag, "item") != 0;
  if (omittedMember)
    soap->null = 0;
  return result;
}
