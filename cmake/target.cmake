# ARM build: freestanding, position independent, linked at 0 by the image
# builder (tools/) with boot/image.ld.

set(KELVO_ARM_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -fno-short-enums -fpic -mno-unaligned-access
  -mfloat-abi=soft -Os -g -Wall -Wextra -Werror
  -ffunction-sections -fno-common -fno-asynchronous-unwind-tables -fno-unwind-tables)

# Boot head and lib/ run on every ARM-state processor from ARMv4 on; the EFI
# stub runs only on ARMv7, where Thumb-2 is smaller. Calls between the two
# interwork: the linker turns BL into BLX (or adds a veneer for a tail call),
# and on ARMv7 the ARM-state returns of lib/ (MOV pc, LDM ... pc) switch back
# to Thumb by bit 0 of the return address.
set(KELVO_ARM_V4_FLAGS -march=armv4 -marm)
set(KELVO_ARM_V7_FLAGS -march=armv7-a -mthumb)

set(KELVO_INCLUDE_DIRS ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/lib/include)

# libfdt for the image: Debian's armel static library (ARMv5TE, ARM state).
kelvo_debian_package(libfdt-dev armel LIBFDT_ARMEL_ROOT)
kelvo_multiarch(armel ARMEL_TRIPLET)
set(KELVO_LIBFDT_A ${LIBFDT_ARMEL_ROOT}/usr/lib/${ARMEL_TRIPLET}/libfdt.a)
set(KELVO_LIBFDT_INCLUDE ${LIBFDT_ARMEL_ROOT}/usr/include)

# kelvo_arm_library(<name> V4|V7 <sources>...): an object library of the image.
# Its objects go into the image kit (see boot/CMakeLists.txt).
function(kelvo_arm_library name arch)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${KELVO_ARM_COMMON_FLAGS} ${KELVO_ARM_${arch}_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility=hidden -fno-stack-protector>
    $<$<COMPILE_LANGUAGE:C>:-fvisibility=hidden -fno-stack-protector>)
  target_include_directories(${name} PRIVATE ${KELVO_INCLUDE_DIRS} ${KELVO_LIBFDT_INCLUDE})
  set_property(GLOBAL APPEND PROPERTY KELVO_IMAGE_OBJECTS $<TARGET_OBJECTS:${name}>)
  set_property(GLOBAL APPEND PROPERTY KELVO_IMAGE_TARGETS ${name})
endfunction()

# kelvo_image_kit(): what the image builder links: the image's objects in one
# archive, libfdt and the linker script, gathered in ${CMAKE_BINARY_DIR}/kit.
function(kelvo_image_kit)
  get_property(objects GLOBAL PROPERTY KELVO_IMAGE_OBJECTS)
  get_property(targets GLOBAL PROPERTY KELVO_IMAGE_TARGETS)
  set(kit ${CMAKE_BINARY_DIR}/kit)
  add_library(kelvo_image STATIC ${objects})
  set_target_properties(kelvo_image PROPERTIES LINKER_LANGUAGE C
    ARCHIVE_OUTPUT_DIRECTORY ${kit})
  add_custom_command(OUTPUT ${kit}/image.ld ${kit}/libfdt.a
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/boot/image.ld ${kit}/image.ld
    COMMAND ${CMAKE_COMMAND} -E copy ${KELVO_LIBFDT_A} ${kit}/libfdt.a
    DEPENDS ${PROJECT_SOURCE_DIR}/boot/image.ld ${KELVO_LIBFDT_A})
  add_custom_target(kit ALL DEPENDS ${kit}/image.ld ${kit}/libfdt.a kelvo_image)
endfunction()

# kelvo_arm_program(<name> LINKER_SCRIPT <file> OUTPUT <raw file> SOURCES <src>...
#                   [COMPILE_OPTIONS <opt>...]): a bare-metal ARM program that is
# not part of the image (demo and test kernels, test loader, probes), linked
# with its own script as <name>.elf and copied out raw as <OUTPUT> in the
# current binary folder.
function(kelvo_arm_program name)
  cmake_parse_arguments(arg "" "LINKER_SCRIPT;OUTPUT" "SOURCES;COMPILE_OPTIONS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS ${arg_LINKER_SCRIPT})
  target_compile_options(${name} PRIVATE -marm ${arg_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -nostdlib -nostartfiles -T ${arg_LINKER_SCRIPT}
    -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT})
endfunction()
