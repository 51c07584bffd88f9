#include "core/math/cpu_features.hpp"

namespace quorvane {

namespace {

// May run before static constructors (a test's parameter list), where the CPU data is not set yet:
// hence __builtin_cpu_init first.
bool detect_avx2() noexcept {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool detect_avx512() noexcept {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

}  // namespace

bool cpu_has_avx2() noexcept {
    static const bool has = detect_avx2();
    return has;
}

bool cpu_has_avx512() noexcept {
    static const bool has = detect_avx512();
    return has;
}

}  // namespace quorvane
