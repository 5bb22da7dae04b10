// The "kv:ClassifyDevice" request under construction: the device's evidence
// turned into characteristic values, each with its parameter and value pairs.
// Everything is allocated in the binding's runtime context and goes with it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/MultiTypeMapValue.h"
#include "soapKelvaneBindingProxy.h"  // the generated types (and soapH.h next to them)

class TEvidenceRequest {
 public:
  static constexpr int MaxCharacteristics = 200;
  static constexpr int MaxPairs = 20;  // per Params or Values list

  // An empty evidence array with room for MaxCharacteristics values; raises
  // when there is no context to allocate in.
  explicit TEvidenceRequest(struct soap *soap);

  // Appends a characteristic value with no lists; raises "Maximum
  // characteristic count exceeded\n" when the array is full.
  kv__CharacteristicValue *AddCharacteristic(const std::string &name);
  // Append a pair to the item's Params or Values, making the list on first
  // use; raise "Maximum map count exceeded\n" when the list is full.
  void AddParam(kv__CharacteristicValue *item, const std::string &key, const std::string &text);
  void AddValue(kv__CharacteristicValue *item, const std::string &key, const std::string &text);

  // One evidence entry as one characteristic value: the fields of its
  // declared form, each as a parameter or a value pair, in the form's order.
  // A value that fits no field of its form is sent as the name alone; so is
  // a name no form declares, which is also reported on stdout. A value of a
  // kind its form cannot hold (a text for a port) raises.
  void AddEvidence(const std::string &name, const TMultiTypeMapValue &value);

  EvidenceGathered *GetEvidence() const { return Evidence; }

  using TEntries = std::vector<std::pair<std::string, TMultiTypeMapValue>>;
  // What goes into one request, in the device's order: every entry when they
  // fit under MaxCharacteristics. A device with more (some have ~200 open
  // ports) sends what tells the most, in this order of value, as far as it
  // fits: what identifies it (addresses, names, what it said of itself, probe
  // answers, OS fingerprints: every other form), then the states of its
  // scans and its attributes, then its open ports and IP protocols (in the
  // order stored). leftOut: the entries left out, by name.
  static TEntries Choose(const TEntries &entries, std::map<std::string, size_t> &leftOut);

 private:
  void AddPair(MapArray *&list, const std::string &key, const std::string &text);

  struct soap *Soap;
  EvidenceGathered *Evidence;
};
