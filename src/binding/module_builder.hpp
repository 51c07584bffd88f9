// What both extension modules share: the method table built from a constexpr table of function
// descriptors (one generic entry per row), and attaching those functions to a new module.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "binding/frame.hpp"

namespace quorvane::module_builder {

template <const auto& Functions, std::size_t Index>
PyObject* entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t positional_count, PyObject* keyword_names) {
    return frame::call(Functions[Index], args, positional_count, keyword_names);
}

template <const auto& Functions, std::size_t... Index>
std::array<PyMethodDef, sizeof...(Index)> method_table(std::index_sequence<Index...>) {
    return {{PyMethodDef{Functions[Index].name.data(),
                         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry<Functions, Index>)),
                         METH_FASTCALL | METH_KEYWORDS, Functions[Index].doc.data()}...}};
}

// Creates the module from `definition` and attaches every function, listing each in __all__.
// Returns a new reference, or nullptr with the exception set.
template <std::size_t N>
PyObject* create_module(PyModuleDef& definition, std::array<PyMethodDef, N>& methods);

PyObject* create_module_with(PyModuleDef& definition, PyMethodDef* methods, std::size_t count);

template <std::size_t N>
PyObject* create_module(PyModuleDef& definition, std::array<PyMethodDef, N>& methods) {
    return create_module_with(definition, methods.data(), N);
}

}  // namespace quorvane::module_builder
