// A subnet reported by a switch (its routes and interfaces). Kept in the
// device table's subnet list; nothing reads it back yet.
#pragma once

#include <cstdint>

#include "net/CIDRBlock.h"

struct TSubnet {
  TSubnet() = default;
  TSubnet(const TCIDRBlock &block, int32_t number) : Block(block), Number(number) {}

  TCIDRBlock Block;    // address and netmask
  int32_t Number = 0;  // given by the producer (the switch query passes 1)
  bool Flag = false;   // starts false; reserved for whoever consumes the list
};
