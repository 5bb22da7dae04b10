#include "classify/EvidenceRequest.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "evidence/EvidenceVocabulary.h"
#include "soap/PairArray.h"

namespace {

template <class Item>
Item **NewPointerTable(struct soap *soap, int capacity) {
  auto **table = static_cast<Item **>(soap_malloc(soap, sizeof(Item *) * static_cast<size_t>(capacity)));
  if (table == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  return table;
}

}  // namespace

TEvidenceRequest::TEvidenceRequest(struct soap *soap) : Soap(soap), Evidence(nullptr) {
  if (Soap == nullptr)
    throw std::runtime_error("SOAP struct not initialized");
  Evidence = soap_new_EvidenceGathered(Soap);
  if (Evidence == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  Evidence->__ptr = NewPointerTable<kv__CharacteristicValue>(Soap, MaxCharacteristics);
  Evidence->__size = 0;
}

kv__CharacteristicValue *TEvidenceRequest::AddCharacteristic(const std::string &name) {
  if (Evidence->__size >= MaxCharacteristics)
    throw std::runtime_error("Maximum characteristic count exceeded\n");
  kv__CharacteristicValue *item = soap_new_kv__CharacteristicValue(Soap);
  if (item == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  item->Characteristic = name;
  Evidence->__ptr[Evidence->__size++] = item;
  return item;
}

void TEvidenceRequest::AddParam(kv__CharacteristicValue *item, const std::string &key, const std::string &text) {
  AddPair(item->Params, key, text);
}

void TEvidenceRequest::AddValue(kv__CharacteristicValue *item, const std::string &key, const std::string &text) {
  AddPair(item->Values, key, text);
}

void TEvidenceRequest::AddPair(MapArray *&list, const std::string &key, const std::string &text) {
  if (list == nullptr) {
    list = NewEmptyPairArray(Soap, MaxPairs);
    if (list == nullptr)
      throw std::runtime_error("Out of memory building the classification request");
  }
  if (list->__size >= MaxPairs)
    throw std::runtime_error("Maximum map count exceeded\n");
  if (!AppendPair(Soap, list, key, text))
    throw std::runtime_error("Out of memory building the classification request");
}

void TEvidenceRequest::AddEvidence(const std::string &name, const TMultiTypeMapValue &value) {
  kv__CharacteristicValue *item = AddCharacteristic(name);
  const TEvidenceForm *form = TEvidenceVocabulary::Find(name);
  if (form == nullptr) {
    // Every name the engine keeps is declared; one that is not still goes
    // out, bare, for the service to pass over.
    printf("Unhandled characteristic: %s\n", name.c_str());
    fflush(stdout);
    return;
  }
  const std::optional<TEvidenceRecord> record = value.ToRecord(*form);
  if (!record)
    return;  // the name alone: nothing the value holds fits its form
  for (size_t index = 0; index < form->Fields.size(); ++index) {
    const TEvidenceField &field = form->Fields[index];
    const std::string key(field.Name);
    if (field.Role == TFieldRole::Param)
      AddParam(item, key, record->GetTexts()[index]);
    else
      AddValue(item, key, record->GetTexts()[index]);
  }
}
