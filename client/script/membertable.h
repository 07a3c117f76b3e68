#pragma once
// A window's face in Python as a table of its members: fields (read, and written where scripts may), widgets
// (their addresses, which the Python side wraps in the PyQt5 class the table names) and operations. `bind`
// gives a module the natives `_members`, `_get`, `_set` and `_call`, and `_install(cls, address)`
// (membertable.py), which gives the module's Python class of the window a property or a method per member;
// `address` answers the address of the object behind an instance.

#include "client/script/qtbridge.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace client::script {

class MemberTable {
  public:
    struct Member {
        enum class Kind { Field, Widget, Operation };
        const char* name;
        Kind kind;
        std::function<pybind11::object(QObject&)> get;
        std::function<void(QObject&, pybind11::handle)> set; // empty: scripts may not write the field
        const char* pythonClass = nullptr;                   // a widget's class in PyQt5 ("QtWidgets.QLabel")
        std::function<pybind11::object(QObject&, const pybind11::tuple&)> call;
    };

    // The members of a `Window` (a QObject class), and the table of them.
    template <class Window> struct Of;

    // `what` names the object in the error for an address that holds none ("not a connection window").
    MemberTable(std::string what, std::function<QObject*(std::uintptr_t)> objectAt,
                std::vector<Member> members);

    // Adds the natives and `_install` to `module`. The module keeps its own copy of the table.
    void bind(pybind11::module_& module) const;

    static pybind11::object toPython(const std::optional<std::string>& text);
    static pybind11::object toPython(bool flag);
    static pybind11::object toPython(int number);
    template <class T> static T fromPython(pybind11::handle value);

  private:
    QObject& objectAt(std::uintptr_t address) const;
    const Member& member(const std::string& name, Member::Kind kind) const;
    pybind11::list describe() const;
    pybind11::object get(std::uintptr_t address, const std::string& name) const;
    void set(std::uintptr_t address, const std::string& name, pybind11::handle value) const;
    pybind11::object call(std::uintptr_t address, const std::string& name, const pybind11::tuple& args) const;

    std::string what_;
    std::function<QObject*(std::uintptr_t)> objectAt_;
    std::vector<Member> members_;
};

template <> std::optional<std::string> MemberTable::fromPython(pybind11::handle value);
template <> bool MemberTable::fromPython(pybind11::handle value);
template <> int MemberTable::fromPython(pybind11::handle value);

template <class Window> struct MemberTable::Of {
    static MemberTable table(std::string what, std::vector<Member> members) {
        return MemberTable(std::move(what), &script::objectAt<Window>, std::move(members));
    }

    // A field scripts read, and write unless it is const.
    template <class T> static Member field(const char* name, T Window::*member) {
        Member m{name,
                 Member::Kind::Field,
                 [member](QObject& o) { return toPython(self(o).*member); },
                 {},
                 nullptr,
                 {}};
        if constexpr (!std::is_const_v<T>)
            m.set = [member](QObject& o, pybind11::handle value) { self(o).*member = fromPython<T>(value); };
        return m;
    }

    // A field scripts only read.
    template <class T> static Member readOnlyField(const char* name, T Window::*member) {
        Member m = field(name, member);
        m.set = {};
        return m;
    }

    template <class T> static Member widget(const char* name, T* Window::*member, const char* pythonClass) {
        return {name,
                Member::Kind::Widget,
                [member](QObject& o) { return pybind11::object(pybind11::int_(addressOf(self(o).*member))); },
                {},
                pythonClass,
                {}};
    }

    static Member operation(const char* name,
                            std::function<pybind11::object(Window&, const pybind11::tuple&)> call) {
        return {name,
                Member::Kind::Operation,
                {},
                {},
                nullptr,
                [call = std::move(call)](QObject& o, const pybind11::tuple& args) { return call(self(o), args); }};
    }

  private:
    // The table has checked the object's class.
    static Window& self(QObject& object) { return static_cast<Window&>(object); }
};

} // namespace client::script
