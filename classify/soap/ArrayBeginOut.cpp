// Opening tag of a SOAP-encoded array, used by the generated serializers in
// place of gSOAP's soap_array_begin_out (see CMakeLists.txt).
//
// gSOAP 2.8.124 leaves out xsi:type="SOAP-ENC:Array" on SOAP 1.1 arrays, but
// the service's peers expect <Params xsi:type="SOAP-ENC:Array"
// SOAP-ENC:arrayType="kv:Map[2]">. Everything else (SOAP 1.2, literal XML,
// arrays without a type) goes to the library's own function.
#include "classify/soap/ArrayBeginOut.h"

extern "C" int kelvane_array_begin_out(struct soap *soap, const char *tag, int id, const char *type, const char *offset)
{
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
