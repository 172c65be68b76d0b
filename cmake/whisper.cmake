# whisper.cpp as a subproject, CPU only. The sources are fetched by
# scripts/setup.sh.
#
# How a recognition uses the engine's threads, all decided here:
# - ggml runs each graph on an OpenMP team of the engine's thread count.
# - OpenBLAS is Debian's OpenMP build, so its matrix products run on that same
#   team: one pool of threads, never two pools busy or spinning at once. (The
#   default pthread build keeps a pool of its own, whose threads spin between
#   products while ggml's team spins between graphs: on all cores a
#   recognition took twice as long as on four.)
# - OpenBLAS takes the large matrix products only while a recognition runs on
#   at most 4 threads (patches/ggml-blas-thread-limit.patch): there its
#   kernels are the fastest; on more threads ggml's own kernels (with the
#   llamafile ones for the large products) scale better. ggml sets OpenBLAS's
#   thread count before each product; our code sets no threading knob.
set(OSTREL_WHISPER_DIR ${CMAKE_SOURCE_DIR}/third_party/whisper.cpp)
if(NOT EXISTS ${OSTREL_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp sources missing: run scripts/setup.sh first")
endif()
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(GGML_CUDA OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN OFF CACHE BOOL "" FORCE)
set(GGML_METAL OFF CACHE BOOL "" FORCE)
set(GGML_OPENCL OFF CACHE BOOL "" FORCE)
set(GGML_SYCL OFF CACHE BOOL "" FORCE)
set(GGML_HIP OFF CACHE BOOL "" FORCE)
set(GGML_OPENVINO OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP ON CACHE BOOL "" FORCE)
set(GGML_LLAMAFILE ON CACHE BOOL "" FORCE)
set(GGML_BLAS ON CACHE BOOL "" FORCE)
set(GGML_BLAS_VENDOR OpenBLAS CACHE STRING "" FORCE)
set(GGML_CCACHE ON CACHE BOOL "" FORCE)

# OpenBLAS's OpenMP build (Debian libopenblas-openmp-dev), linked by its path:
# the build selected by the system's alternatives may be another one.
find_library(OSTREL_OPENBLAS_OPENMP NAMES openblas NO_DEFAULT_PATH
             PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-openmp)
find_path(OSTREL_OPENBLAS_OPENMP_INCLUDE cblas.h NO_DEFAULT_PATH
          PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-openmp)
if(NOT OSTREL_OPENBLAS_OPENMP OR NOT OSTREL_OPENBLAS_OPENMP_INCLUDE)
  message(FATAL_ERROR "OpenBLAS's OpenMP build is missing: run scripts/setup.sh first")
endif()
# What ggml's BLAS search (FindBLAS, then pkg-config) would otherwise find.
set(BLAS_openblas_LIBRARY ${OSTREL_OPENBLAS_OPENMP} CACHE FILEPATH "" FORCE)
set(BLAS_INCLUDE_DIRS ${OSTREL_OPENBLAS_OPENMP_INCLUDE})

add_subdirectory(${OSTREL_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)

# The BLAS backend is built from a patched copy of its source; the shared
# sources stay as fetched.
set(_blas_source ${OSTREL_WHISPER_DIR}/ggml/src/ggml-blas/ggml-blas.cpp)
set(_blas_patch ${CMAKE_SOURCE_DIR}/cmake/patches/ggml-blas-thread-limit.patch)
set(_blas_patched ${CMAKE_BINARY_DIR}/whisper.cpp-patched/ggml-blas.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_blas_source} ${_blas_patch})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/whisper.cpp-patched)
execute_process(COMMAND patch --quiet --output=${_blas_patched} ${_blas_source} ${_blas_patch}
                RESULT_VARIABLE _patched)
if(NOT _patched EQUAL 0)
  message(FATAL_ERROR "cannot apply ${_blas_patch} to ${_blas_source}")
endif()
get_target_property(_blas_sources ggml-blas SOURCES)
list(TRANSFORM _blas_sources REPLACE "^(.*/)?ggml-blas\\.cpp$" "${_blas_patched}")
set_property(TARGET ggml-blas PROPERTY SOURCES ${_blas_sources})
