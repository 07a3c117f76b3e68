# Gives the Python class of a window a property per field and widget and a method per operation of its member
# table (membertable.h); `address` answers the address of the object behind an instance.
def _install(cls, address):
    import importlib
    from PyQt5 import sip

    def field(name, writable):
        return property(lambda self: _get(address(self), name),
                        (lambda self, value: _set(address(self), name, value)) if writable else None)

    def widget(name, kind):
        return property(lambda self: sip.wrapinstance(_get(address(self), name), kind))

    def operation(name):
        def operation(self, *args):
            return _call(address(self), name, args)
        operation.__name__ = name
        return operation

    for name, kind, detail in _members():
        if kind == "field":
            setattr(cls, name, field(name, detail == "writable"))
        elif kind == "widget":
            qt, widgetClass = detail.split(".")
            setattr(cls, name, widget(name, getattr(importlib.import_module("PyQt5." + qt), widgetClass)))
        else:
            setattr(cls, name, operation(name))
