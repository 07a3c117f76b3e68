#pragma once
// Qt objects cross into Python as their addresses; the Python side wraps them with PyQt5's sip
// (`sip.wrapinstance(address, kind)`) and hands them back with `sip.unwrapinstance(object)`.

#include <QObject>

#include <cstdint>

namespace client::script {

inline std::uintptr_t addressOf(QObject* object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

// The object at `address` when it is a `T`, else null (also for the address 0).
template <class T> T* objectAt(std::uintptr_t address) {
    return address ? qobject_cast<T*>(reinterpret_cast<QObject*>(address)) : nullptr;
}

} // namespace client::script
