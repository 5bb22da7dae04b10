/*
 * Converts a device's evidence into the SOAP array a client sends, with every object allocated in
 * the gSOAP context: one characteristic value per item, and parameter or value lists left null
 * when they hold no pairs.
 */
#include "server/SoapEvidence.h"

#include "soap/PairArray.h"

namespace {

// A list without pairs is left out of the message.
MapArray *PairsOrNothing(struct soap *soap, const TPairs &pairs) {
  return pairs.empty() ? nullptr : NewPairArray(soap, pairs);
}

}  // namespace

EvidenceGathered *NewSoapEvidence(struct soap *soap, const TEvidence &evidence) {
  const auto &items = evidence.GetItems();
  auto *gathered = soap_new_EvidenceGathered(soap);
  // Allocates at least one slot, so evidence without items still gets a non-null table with __size
  // 0.
  gathered->__ptr = static_cast<kv__CharacteristicValue **>(
      soap_malloc(soap, sizeof(kv__CharacteristicValue *) * (items.empty() ? 1 : items.size())));
  gathered->__size = 0;
  for (const auto &item : items) {
    auto *value = soap_new_kv__CharacteristicValue(soap);
    value->Characteristic = item.Name;
    value->Params = PairsOrNothing(soap, item.Params);
    value->Values = PairsOrNothing(soap, item.Values);
    gathered->__ptr[gathered->__size++] = value;
  }
  return gathered;
}
