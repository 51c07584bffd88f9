# Sourced by the build scripts (ROOT set): compiles through ccache when it is installed. The core
# library compiles to the same objects in build/, build-pypy/ and build-cpython/, so a fresh
# machine compiles it once instead of three times; a rerun recompiles only what changed. Paths
# under the checkout are hashed relative to it, so the cache serves every folder it is cloned to.
# CMake reads the launcher and the compiler when a build folder is first configured; the compiler
# is named the same way everywhere, as ccache keys on its name (c++ and g++ would not share).
# Builds with debug information (the sanitizer build) would also hash the working folder; with
# NOHASHDIR they are shared too, at the cost of debug paths naming the folder that compiled first.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
  export CXX="${CXX:-g++}" CC="${CC:-gcc}"
fi
