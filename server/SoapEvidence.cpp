#include "server/SoapEvidence.h"

namespace {

MapArray *NewPairs(struct soap *soap, const TPairs &pairs) {
  if (pairs.empty())
    return nullptr;  // a missing list is left out of the message
  auto *array = soap_new_MapArray(soap);
  array->__ptr = static_cast<kv__Map **>(soap_malloc(soap, sizeof(kv__Map *) * pairs.size()));
  array->__size = 0;
  for (const auto &[key, value] : pairs) {
    auto *map = soap_new_kv__Map(soap);
    map->Key = key;
    map->Value = value;
    array->__ptr[array->__size++] = map;
  }
  return array;
}

}  // namespace

EvidenceGathered *NewSoapEvidence(struct soap *soap, const TEvidence &evidence) {
  const auto &items = evidence.GetItems();
  auto *gathered = soap_new_EvidenceGathered(soap);
  gathered->__ptr = static_cast<kv__CharacteristicValue **>(
      soap_malloc(soap, sizeof(kv__CharacteristicValue *) * (items.empty() ? 1 : items.size())));
  gathered->__size = 0;
  for (const auto &item : items) {
    auto *value = soap_new_kv__CharacteristicValue(soap);
    value->Characteristic = item.Name;
    value->Params = NewPairs(soap, item.Params);
    value->Values = NewPairs(soap, item.Values);
    gathered->__ptr[gathered->__size++] = value;
  }
  return gathered;
}
