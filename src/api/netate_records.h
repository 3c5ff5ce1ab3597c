#pragma once
// The NetATE parameter records. The copy of netate.h on this branch places a format attribute where GCC
// refuses it (fixed where that header is written); until that fix arrives the attribute is dropped here.
// Remove the macro lines once it has.
#pragma push_macro("__attribute__")
#define __attribute__(x)
#include "netate/netate.h"
#pragma pop_macro("__attribute__")
