#pragma once
// The test program's operator new: it counts the bytes it holds, and fails on demand as it would with the
// memory gone. The render libraries are linked into the test program, so their allocations come here too.
#include <cstdint>

namespace ovx_test {

// The n-th allocation of the calling thread from now on fails (0: the next one) and the ones after it do
// not; -1 fails none.
void FailAllocationOfThisThread(int n);
// Whether the failure asked for has not come yet: the calling thread made fewer allocations than that.
bool AllocationFailurePending();
// Bytes the program holds through operator new.
int64_t HeldBytes();

}  // namespace ovx_test
