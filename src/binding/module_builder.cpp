/*
 * Builds an extension module in two steps: the bare module is created from its definition, then
 * each function is bound to it and listed in __all__. A failure at any step drops the module and
 * returns nullptr with the Python exception still set.
 */
#include "binding/module_builder.hpp"

namespace quorvane::module_builder {

namespace {

using py::Ref;

bool attach_function(PyObject* module, PyObject* module_name, PyMethodDef& definition) {
    Ref function = Ref::steal(PyCFunction_NewEx(&definition, module, module_name));
    if (!function) return false;
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return false;
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ is made good with a new list; any other lookup failure stays set
        // and ends the attachment.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    if (PyList_Append(all.get(), name.get()) < 0) return false;
    return PyObject_SetAttr(module, name.get(), function.get()) == 0;
}

}  // namespace

PyObject* create_module_with(PyModuleDef& definition, PyMethodDef* methods, std::size_t count) {
    Ref module = Ref::steal(PyModule_Create2(&definition, 1013));
    if (!module) return nullptr;
    Ref module_name = Ref::steal(PyObject_GetAttrString(module.get(), "__name__"));
    if (!module_name) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (!attach_function(module.get(), module_name.get(), methods[i])) return nullptr;
    }
    return module.release();
}

}  // namespace quorvane::module_builder
