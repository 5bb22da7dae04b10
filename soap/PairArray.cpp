/*
 * Builds MapArray tables in a gSOAP context's memory. NewPairArray sizes the table once through
 * NewEmptyPairArray, then fills it with AppendPair, which relies on that room having been
 * reserved.
 */
#include "soap/PairArray.h"

MapArray *NewEmptyPairArray(struct soap *soap, size_t capacity) {
  MapArray *array = soap_new_MapArray(soap);
  if (array == nullptr)
    return nullptr;
  // A capacity of 0 still gets one slot, so __ptr is never null for a successfully made array.
  array->__ptr = static_cast<kv__Map **>(soap_malloc(soap, sizeof(kv__Map *) * (capacity > 0 ? capacity : 1)));
  array->__size = 0;
  return array->__ptr == nullptr ? nullptr : array;
}

bool AppendPair(struct soap *soap, MapArray *array, const std::string &name, const std::string &value) {
  kv__Map *pair = soap_new_kv__Map(soap);
  if (pair == nullptr)
    return false;
  pair->Key = name;
  pair->Value = value;
  // There is no bounds check here: __size must stay below the capacity the array was made with.
  array->__ptr[array->__size++] = pair;
  return true;
}

MapArray *NewPairArray(struct soap *soap, const TSoapPairs &pairs) {
  MapArray *array = NewEmptyPairArray(soap, pairs.size());
  if (array == nullptr)
    return nullptr;
  for (const auto &[name, value] : pairs)
    if (!AppendPair(soap, array, name, value))
      return nullptr;
  return array;
}
