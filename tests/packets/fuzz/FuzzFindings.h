// What every fuzz target of a decoder of announced evidence checks beyond
// memory errors: each field text is escaped (printable ASCII only) and
// within its form's bound, whatever the input bytes were.
#pragma once

#include <cstdlib>

#include "packets/FrameFinding.h"

inline void CheckFindings(const TFrameFindings &findings) {
  for (const TFrameFinding &finding : findings) {
    for (const std::string &text : finding.Evidence.GetTexts()) {
      if (text.size() > finding.Evidence.GetForm().MaxFieldBytes)
        abort();
      for (const char c : text)
        if (c < 0x20 || c > 0x7E)
          abort();
    }
  }
}
