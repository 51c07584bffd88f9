/*
 * Creates the native-fault exception class on the first fault and reuses it for later ones, so
 * that all faults share one type.
 */
#include "binding/native_fault.hpp"

#include "binding/py.hpp"

namespace quorvane {

namespace {

constexpr const char* kInternalFaultName = "_quorvane.NativeFault";
constexpr const char* kInternalFaultDoc =
    "Raised when the native code of _quorvane fails. Like SystemExit it derives from "
    "BaseException, so that it propagates to the top instead of being handled as an "
    "ordinary error.";
constexpr const char* kGenericFaultText = "_quorvane failed inside a call";

PyObject* internal_fault_type = nullptr;  // created once per process, on first need

}  // namespace

void raise_native_fault(const std::string& text) noexcept {
    if (internal_fault_type == nullptr) {
        PyObject* created = PyErr_NewExceptionWithDoc(kInternalFaultName, kInternalFaultDoc,
                                                      PyExc_BaseException, nullptr);
        if (created == nullptr) return;  // its own failure (out of memory) stays set
        // Checked again because creating a class runs interpreter code, during which another call
        // may have stored its own. The first stored class wins and the spare reference is dropped,
        // so an except clause holding the first still matches.
        if (internal_fault_type == nullptr) {
            internal_fault_type = created;
        } else {
            Py_DECREF(created);
        }
    }
    PyErr_SetString(internal_fault_type, text.empty() ? kGenericFaultText : text.c_str());
}

}  // namespace quorvane
