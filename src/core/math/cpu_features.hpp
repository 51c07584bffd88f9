// What the processor offers the kernels that have versions for wider vector units, asked at run
// time; every version of a kernel gives the same bits, so the answer changes only the speed.
#pragma once

namespace quorvane {

bool cpu_has_avx2() noexcept;

// The AVX-512 subsets the kernels are compiled for (F, DQ, BW, VL); the check includes the OS
// saving the registers.
bool cpu_has_avx512() noexcept;

}  // namespace quorvane
