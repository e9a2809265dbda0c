# Host build: tools, tests, fuzz targets and benchmarks, all 32-bit (-m32) so
# that the stub's code meets the stand-in firmware with UEFI's 32-bit layout
# (UINTN and pointers of 4 bytes), as it does on the target.
include(CTest)
include(ExternalProject)

option(KELVO_SANITIZE "build host tests with AddressSanitizer and UBSan" ON)
option(KELVO_FUZZ "build the libFuzzer targets" ON)

set(KELVO_HOST_FLAGS -m32 -Wall -Wextra -Werror -g)
add_compile_options(${KELVO_HOST_FLAGS})
# 64-bit file sizes, inode numbers and times despite -m32: kernels past 4 GiB,
# filesystems with 64-bit inodes. Before GoogleTest, so that it agrees.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
add_link_options(-m32)
if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# GoogleTest from Debian's sources, built here for -m32.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -Wno-error)
include(GoogleTest)

# Host libraries for the 32-bit build, fetched like the armel one.
kelvo_multiarch(i386 I386_TRIPLET)
kelvo_debian_package(libfdt-dev i386 LIBFDT_I386_ROOT)
add_library(host_libfdt STATIC IMPORTED GLOBAL)
set_target_properties(host_libfdt PROPERTIES
  IMPORTED_LOCATION ${LIBFDT_I386_ROOT}/usr/lib/${I386_TRIPLET}/libfdt.a
  INTERFACE_INCLUDE_DIRECTORIES ${LIBFDT_I386_ROOT}/usr/include)

# The ARM side of this tree.
set(KELVO_ARM_BINARY_DIR ${CMAKE_BINARY_DIR}/arm)
# Files of the ARM build that host-side rules depend on.
set(KELVO_ARM_BYPRODUCTS
  ${KELVO_ARM_BINARY_DIR}/kit/libkelvo_image.a
  ${KELVO_ARM_BINARY_DIR}/kit/image.ld
  ${KELVO_ARM_BINARY_DIR}/kit/libfdt.a
  ${KELVO_ARM_BINARY_DIR}/tests/demo/demo_kernel.bin)
ExternalProject_Add(arm
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KELVO_ARM_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
             -DKELVO_DEPS_DIR=${KELVO_DEPS_DIR} -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KELVO_ARM_BYPRODUCTS}
  INSTALL_COMMAND "")

# kelvo_host_test(<name> <sources>...): a GoogleTest executable under CTest.
function(kelvo_host_test name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE gtest gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# kelvo_fuzz_target(<name> <sources>...): a libFuzzer target; CI runs each
# briefly through the ctest label "fuzz".
set(KELVO_FUZZ_SECONDS 20 CACHE STRING "seconds per fuzz target in the test run")
function(kelvo_fuzz_target name)
  if(NOT KELVO_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${KELVO_FUZZ_SECONDS}
    -rss_limit_mb=2048 -print_final_stats=1)
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# kelvo_boot_image(<name> KERNEL <file> [BSS_SIZE <n>] [DEPENDS <targets or files>...]):
# builds ${CMAKE_BINARY_DIR}/images/<name>.img (and <name>.elf) with the image
# builder from the ARM build's kit; the target is <name>_image.
function(kelvo_boot_image name)
  cmake_parse_arguments(arg "" "KERNEL;BSS_SIZE" "DEPENDS" ${ARGN})
  if(NOT arg_BSS_SIZE)
    set(arg_BSS_SIZE 0)
  endif()
  set(out ${CMAKE_BINARY_DIR}/images/${name}.img)
  add_custom_command(OUTPUT ${out} ${CMAKE_BINARY_DIR}/images/${name}.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/images
    COMMAND kelvo-mkimage --kernel ${arg_KERNEL} --bss-size ${arg_BSS_SIZE}
            --output ${out} --keep-elf ${CMAKE_BINARY_DIR}/images/${name}.elf
    DEPENDS kelvo-mkimage arm ${KELVO_ARM_BINARY_DIR}/kit/libkelvo_image.a
            ${KELVO_ARM_BINARY_DIR}/kit/image.ld ${arg_KERNEL} ${arg_DEPENDS}
    COMMENT "Building boot image ${name}")
  add_custom_target(${name}_image ALL DEPENDS ${out})
endfunction()
