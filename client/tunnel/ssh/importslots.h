#pragma once
// The import slots of one loaded shared object: where its calls to functions of other objects are bound.
// Pointing a slot elsewhere changes what that one object calls and nothing else in the process.

#include <cstddef>

namespace client::forward {

class ImportSlots {
  public:
    // The shared object that holds `member` (any function of it). No object: nothing is found.
    explicit ImportSlots(const void* member);

    // Binds the object's calls of the function `name` to `replacement`; returns the number of slots changed
    // (0 when the object does not import it through a slot).
    std::size_t redirect(const char* name, void* replacement);

  private:
    unsigned long base_ = 0;        // the object's load bias
    const void* dynamic_ = nullptr; // its dynamic section
    bool found_ = false;
};

} // namespace client::forward
