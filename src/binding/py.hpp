// The owner of a Python reference, and the helpers that turn the interpreter's exception state
// into error values. The whole boundary includes this; nothing below it does.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <utility>

namespace quorvane::py {

// Owns one strong reference. A raw PyObject* anywhere else in this code base is borrowed.
class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }

    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// Releases the interpreter lock for its lifetime, so that other threads run while plain C++ reads
// memory the caller's objects keep alive. The guarded code must not touch a Python object.
class AllowThreads {
public:
    AllowThreads() noexcept : state_(PyEval_SaveThread()) {}
    ~AllowThreads() { PyEval_RestoreThread(state_); }
    AllowThreads(const AllowThreads&) = delete;
    AllowThreads& operator=(const AllowThreads&) = delete;

private:
    PyThreadState* state_;
};

// The exception currently set, taken out of the interpreter's state (normalised), so that it
// can be inspected and then either restored or dropped.
struct FetchedError {
    Ref type;
    Ref value;
    Ref traceback;

    static FetchedError fetch() noexcept;
    void restore() noexcept;  // hands the exception back to the interpreter
    // True for exceptions that are not Exception subclasses (KeyboardInterrupt, SystemExit,
    // this module's internal fault): those always propagate unchanged.
    bool is_base_exception_only() const noexcept;
};

// "<qualified type name>: <str(exception)>", the text of an error value carrying a host error.
std::string render(const FetchedError& error);

// The __qualname__ of an object's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* object);
std::string type_qualname(PyTypeObject* type);

}  // namespace quorvane::py
