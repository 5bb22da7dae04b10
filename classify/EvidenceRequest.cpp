/*
 * Builds a classification request in memory owned by the SOAP context. The constructor allocates
 * the evidence list with a fixed table of MaxCharacteristics slots. AddEvidence appends one
 * characteristic per name and fills its parameter and value pairs from the name's declared form.
 * Choose trims an over-long evidence list to that limit beforehand. Every allocation failure and
 * every overflow of a fixed limit raises std::runtime_error.
 */
#include "classify/EvidenceRequest.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "evidence/EvidenceVocabulary.h"
#include "soap/PairArray.h"

namespace {

// Allocates room for capacity pointers from the SOAP context, which frees it with the rest of the
// message. The slots are left unset, so __size must bound every read.
template <class Item>
Item **NewPointerTable(struct soap *soap, int capacity) {
  auto **table = static_cast<Item **>(soap_malloc(soap, sizeof(Item *) * static_cast<size_t>(capacity)));
  if (table == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  return table;
}

// Rank of an entry in the order of value (lower goes first).
int ValueRank(const std::string &name) {
  // Ports and protocols rank last, so they are the first to be left out; names not listed here
  // rank 0 and are kept first.
  if (name == "tcp_port" || name == "udp_port" || name == "ip_protocol")
    return 2;
  if (name == "scan_status" || name == "attribute")
    return 1;
  return 0;
}

}  // namespace

TEvidenceRequest::TEntries TEvidenceRequest::Choose(const TEntries &entries, std::map<std::string, size_t> &leftOut) {
  leftOut.clear();
  const size_t cap = static_cast<size_t>(MaxCharacteristics);
  if (entries.size() <= cap)
    return entries;
  // Sorts indices rather than entries, stably, so equal ranks keep the device's order. Were the
  // cap 2, entries tcp_port, os, tcp_port would sort to indices 1, 0, 2. Indices 1 and 0 are kept
  // and sent back as tcp_port, os, and leftOut gets tcp_port 1.
  std::vector<size_t> order(entries.size());
  for (size_t index = 0; index < order.size(); ++index)
    order[index] = index;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ValueRank(entries[a].first) < ValueRank(entries[b].first); });
  for (size_t position = cap; position < order.size(); ++position)
    ++leftOut[entries[order[position]].first];
  order.resize(cap);
  std::sort(order.begin(), order.end());  // the device's order, as a request that fits has it
  TEntries chosen;
  chosen.reserve(cap);
  for (size_t index : order)
    chosen.push_back(entries[index]);
  return chosen;
}

TEvidenceRequest::TEvidenceRequest(struct soap *soap) : Soap(soap), Evidence(nullptr) {
  if (Soap == nullptr)
    throw std::runtime_error("SOAP struct not initialized");
  Evidence = soap_new_EvidenceGathered(Soap);
  if (Evidence == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  // The pointer table is sized once for MaxCharacteristics, which is why AddCharacteristic refuses
  // to go past that count.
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

// The list is created on first use with room for MaxPairs, so a characteristic without params or
// values sends no list. list is a reference, so the new array is stored in the item itself.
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
  // The record's texts follow the form's field order, so GetTexts()[index] belongs to
  // Fields[index]. Each field goes to Params or Values according to its role.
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
