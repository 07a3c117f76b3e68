#pragma once
// The bytes this process holds from the allocator (malloc and all that allocates through it, C++'s new and
// Qt's containers among them), counted from the moment start() is called: what is allocated is counted
// whether or not its pages are ever touched, unlike resident memory. The counting replaces the allocator's
// entry points of the program that links allocations.cpp; under the address sanitizer, which replaces them
// itself, nothing is counted.

namespace kvmr::test::allocations {

// Whether this build counts.
bool counted();
// Counts from now: the bytes held now are the zero of peak().
void start();
// The most bytes held beyond those at start().
long long peak();

} // namespace kvmr::test::allocations
