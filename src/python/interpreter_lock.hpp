// Running plain C++ without the interpreter lock. On CPython the lock is released while a kernel
// reads array memory and touches no Python object, so other Python threads (a Dask worker's, a
// web server's) run meanwhile; on PyPy every call keeps the lock, as its C-API emulation expects.
#pragma once

#include "python/py.hpp"

namespace quorvane {

template <class Body>
decltype(auto) without_interpreter_lock(Body&& body) {
#if defined(PYPY_VERSION)
    return body();
#else
    // Restored on every way out, exceptions included, before the frame sees the result.
    struct Reacquire {
        PyThreadState* state;
        ~Reacquire() { PyEval_RestoreThread(state); }
    } reacquire{PyEval_SaveThread()};
    return body();
#endif
}

}  // namespace quorvane
