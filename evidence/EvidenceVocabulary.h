// The table of every evidence form (EvidenceVocabulary.cpp). The engine keeps,
// bounds, sends and lists a device's evidence by it; the service reads,
// signs and matches characteristics by it. A form is added by declaring it
// there: the device record bounds it, the request carries it, the reports,
// the console's device detail and the window list it, and the service feeds
// the fields that name rule families to those rules. A characteristic that
// the service does not declare is ignored there.
#pragma once

#include <string_view>
#include <vector>

#include "evidence/EvidenceForm.h"

class TEvidenceVocabulary {
 public:
  // The declared form of that name, or null.
  static const TEvidenceForm *Find(std::string_view name);
  // Every form, in declaration order.
  static const std::vector<TEvidenceForm> &All();
};
