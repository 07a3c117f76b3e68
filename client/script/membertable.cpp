/*
 * Serves a window to Python by name: each Member carries a getter, a setter or a call for one
 * field, widget or operation, and the table finds both the member and the QObject behind an
 * address for every request. bind gives a shared copy of the table to the four natives _members,
 * _get, _set and _call, and only then runs membertable.py in the module's namespace, whose
 * _install builds the class from _members and routes its properties and methods through the other
 * three. _get resolves the address before the name, while _set and _call look up the name first.
 */
#include "client/script/membertable.h"

#include "client/script/host.h"

#include <memory>

namespace py = pybind11;

namespace client::script {

MemberTable::MemberTable(std::string what, std::function<QObject*(std::uintptr_t)> objectAt,
                         std::vector<Member> members)
    : what_(std::move(what)), objectAt_(std::move(objectAt)), members_(std::move(members)) {}

// `field` picks among these overloads by the member's type; an unset text reads as None.
py::object MemberTable::toPython(const std::optional<std::string>& text) {
    return text ? py::object(py::str(*text)) : py::none();
}
py::object MemberTable::toPython(bool flag) {
    return py::bool_(flag);
}
py::object MemberTable::toPython(int number) {
    return py::int_(number);
}

// None clears the text; any other value goes through str(), so writing 5 stores "5".
template <> std::optional<std::string> MemberTable::fromPython(py::handle value) {
    if (value.is_none()) return std::nullopt;
    return py::str(value).cast<std::string>();
}
template <> bool MemberTable::fromPython(py::handle value) {
    return value.cast<bool>();
}
template <> int MemberTable::fromPython(py::handle value) {
    return value.cast<int>();
}

// objectAt_ answers null for an address that holds no object of the window class, and the script
// then gets TypeError carrying `what_`.
QObject& MemberTable::objectAt(std::uintptr_t address) const {
    QObject* object = objectAt_(address);
    if (!object) throw py::type_error(what_);
    return *object;
}

// Kind and name must both match, so a widget's name passed to _set, or a field's name passed to
// _call, raises AttributeError; among equal names the first wins.
const MemberTable::Member& MemberTable::member(const std::string& name, Member::Kind kind) const {
    for (const Member& m : members_)
        if (m.kind == kind && name == m.name) return m;
    throw py::attribute_error(name);
}

// (name, "field" / "widget" / "operation", "writable" or the widget's class) for `_install` to build from.
py::list MemberTable::describe() const {
    py::list described;
    for (const Member& m : members_) {
        switch (m.kind) {
        case Member::Kind::Field:
            described.append(py::make_tuple(m.name, "field", m.set ? "writable" : "read-only"));
            break;
        case Member::Kind::Widget:
            described.append(py::make_tuple(m.name, "widget", m.pythonClass));
            break;
        case Member::Kind::Operation:
            described.append(py::make_tuple(m.name, "operation", py::none()));
            break;
        }
    }
    return described;
}

// Any member with a getter answers here, which covers fields and widgets; operations have none, so
// reading one this way raises AttributeError.
py::object MemberTable::get(std::uintptr_t address, const std::string& name) const {
    QObject& object = objectAt(address);
    for (const Member& m : members_)
        if (m.get && name == m.name) return m.get(object);
    throw py::attribute_error(name);
}

void MemberTable::set(std::uintptr_t address, const std::string& name, py::handle value) const {
    const Member& m = member(name, Member::Kind::Field);
    // A field built without a setter (readOnlyField, or a const member) ends here.
    if (!m.set) throw py::attribute_error("can't set attribute " + name);
    m.set(objectAt(address), value);
}

py::object MemberTable::call(std::uintptr_t address, const std::string& name, const py::tuple& args) const {
    return member(name, Member::Kind::Operation).call(objectAt(address), args);
}

void MemberTable::bind(py::module_& module) const {
    // The four functions own this shared copy, so the module keeps working after the table `bind`
    // was called on is gone.
    auto table = std::make_shared<const MemberTable>(*this);
    module.def("_members", [table] { return table->describe(); });
    module.def("_get", [table](std::uintptr_t address, const std::string& name) {
        return table->get(address, name);
    });
    module.def("_set", [table](std::uintptr_t address, const std::string& name, py::object value) {
        table->set(address, name, value);
    });
    module.def("_call", [table](std::uintptr_t address, const std::string& name, const py::tuple& args) {
        return table->call(address, name, args);
    });
    runResource(":/client/script/membertable.py", module.attr("__dict__"), "<client.script.membertable>");
}

} // namespace client::script
