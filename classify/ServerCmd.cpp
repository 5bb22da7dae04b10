/*
 * Base command whose execution only counts an attempt and reports success.
 */
#include "classify/ServerCmd.h"

int TServerCmd::Execute(TKelvaneBinding &) {
  ++Attempts;
  return 0;
}
