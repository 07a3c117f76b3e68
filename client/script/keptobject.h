#pragma once
// A Python object kept by C++ code that may drop it without holding the GIL, or after the interpreter has
// been finalised: then the reference is left alone (leaked), since nothing may touch Python any more.

#include <pybind11/pybind11.h>

namespace client::script {

struct KeptObject {
    pybind11::object object;

    KeptObject() = default;
    KeptObject(const KeptObject&) = delete;
    KeptObject& operator=(const KeptObject&) = delete;
    ~KeptObject() {
        if (!Py_IsInitialized()) {
            object.release();
            return;
        }
        pybind11::gil_scoped_acquire gil;
        object = pybind11::object();
    }
};

} // namespace client::script
