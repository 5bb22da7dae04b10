// The name/value pair arrays of the Kelvane messages (MapArray: a
// characteristic's "Params" and "Values", a classification's "Result"), built
// in a gSOAP context, which owns them and frees them with its other data.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "soapH.h"

using TSoapPairs = std::vector<std::pair<std::string, std::string>>;

// An empty array with room for `capacity` pairs. Its table is never null
// (room for one pair at least): an array with no pairs is still written, as
// kv:Map[0]; only a null array is left out of a message. Null when the context
// has no memory left.
MapArray *NewEmptyPairArray(struct soap *soap, size_t capacity);

// Appends a pair to an array of NewEmptyPairArray, which must have room for
// it. False when the context has no memory left.
bool AppendPair(struct soap *soap, MapArray *array, const std::string &name, const std::string &value);

// An array holding the pairs in their order (an empty one when there are
// none). Null when the context has no memory left.
MapArray *NewPairArray(struct soap *soap, const TSoapPairs &pairs);
