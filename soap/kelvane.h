// clang-format off
// gSOAP description of the classification service "urn:Kelvane".
//
// soapcpp2 turns this file into the serializers (soapC.cpp), the client proxy
// (KelvaneBindingProxy) and the service skeleton (KelvaneBindingService) at
// build time; see soap/CMakeLists.txt. The wire format it yields is
// SOAP 1.1 RPC/encoded:
//  - every type and operation element lives in the "kv" namespace, members
//    inside them are unqualified and carry no xsi:type;
//  - lists are SOAP-encoded arrays (xsi:type="SOAP-ENC:Array" together with
//    SOAP-ENC:arrayType="kv:Map[n]"), their items are elements named "item";
//  - optional lists are pointers: a null pointer is left out of the message.
// The array structs are deliberately left without a namespace prefix: with a
// prefix soapcpp2 would describe them as literal sequences instead of
// SOAP-encoded arrays.

//gsoap kv service name:             KelvaneBinding
//gsoap kv service namespace:        urn:Kelvane
//gsoap kv service style:            rpc
//gsoap kv service encoding:         encoded
//gsoap kv schema namespace:         urn:Kelvane
//gsoap kv schema form:              unqualified
//gsoap kv service method-action:    ClassifyDevice urn:KelvaneAction
//gsoap kv service method-action:    SubmitEvidence urn:KelvaneAction
//gsoap kv service method-action:    ListDeviceClasses urn:KelvaneAction
//gsoap kv service method-action:    ReloadDatabase urn:KelvaneAction
//gsoap kv service method-action:    ServerVersion urn:KelvaneAction

#include <string>

class kv__Map;
class kv__Characteristic;
class kv__CharacteristicValue;
class kv__Classification;

/// List of texts (device classes).
class StringArray
{ public:
    std::string **__ptr;
    int __size;
};

/// List of key/value text pairs.
class MapArray
{ public:
    kv__Map **__ptr;
    int __size;
};

/// Evidence the client sends for one device.
class EvidenceGathered
{ public:
    kv__CharacteristicValue **__ptr;
    int __size;
};

/// Evidence the service asks the client for.
class EvidenceNeeded
{ public:
    kv__Characteristic **__ptr;
    int __size;
};

/// Candidate classifications, best first.
class ClassificationResults
{ public:
    kv__Classification **__ptr;
    int __size;
};

/// One key/value pair.
class kv__Map
{ public:
    std::string Key;
    std::string Value;
};

/// A characteristic the service would like to know.
class kv__Characteristic
{ public:
    std::string Characteristic;
    MapArray *Params;
};

/// One piece of evidence: its name, what it was measured with, what was found.
class kv__CharacteristicValue
{ public:
    std::string Characteristic;
    MapArray *Params;
    MapArray *Values;
};

/// One candidate classification: a score (0..100) and its result pairs
/// ("vendor", "model", "class").
class kv__Classification
{ public:
    int Score;
    MapArray *Result;
};

struct kv__ClassifyDeviceResponse
{
    ClassificationResults *Result;
    EvidenceNeeded *Evidence;
};

struct kv__SubmitEvidenceResponse
{
};

struct kv__ListDeviceClassesResponse
{
    StringArray *DeviceClasses;
};

struct kv__ReloadDatabaseResponse
{
};

/// Classify one device from its evidence.
int kv__ClassifyDevice(EvidenceGathered *Evidence, struct kv__ClassifyDeviceResponse &response);

/// Store evidence (with its feedback) for learning, without classifying.
int kv__SubmitEvidence(EvidenceGathered *Evidence, struct kv__SubmitEvidenceResponse &response);

/// The vocabulary of device classes the service answers with.
int kv__ListDeviceClasses(struct kv__ListDeviceClassesResponse &response);

/// Reload the rule files and the hardware-address registry.
int kv__ReloadDatabase(struct kv__ReloadDatabaseResponse &response);

/// The service's version text.
int kv__ServerVersion(std::string &Version);
