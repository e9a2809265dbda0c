# Foreign-architecture Debian libraries are fetched by name and unpacked into
# the build tree, never installed: an installed foreign package pins the host's
# C library and breaks later installs.
set(KELVO_DEPS_DIR "${KELVO_DEPS_DIR}" CACHE PATH "where fetched Debian packages are unpacked")
if(NOT KELVO_DEPS_DIR)
  set(KELVO_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH "" FORCE)
endif()

# kelvo_debian_package(<package> <arch> <out-var>): <out-var> = unpacked root.
function(kelvo_debian_package package arch out)
  set(root ${KELVO_DEPS_DIR}/${package}_${arch})
  if(NOT EXISTS ${root}/.unpacked)
    file(MAKE_DIRECTORY ${KELVO_DEPS_DIR}/debs)
    execute_process(COMMAND apt-get download ${package}:${arch}
      WORKING_DIRECTORY ${KELVO_DEPS_DIR}/debs
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    file(GLOB deb ${KELVO_DEPS_DIR}/debs/${package}_*_${arch}.deb)
    if(NOT deb)
      message(FATAL_ERROR "apt-get download ${package}:${arch} failed (run "
        "scripts/setup.sh first: it adds the architecture and updates the lists): ${err}")
    endif()
    list(GET deb 0 deb)
    execute_process(COMMAND dpkg-deb -x ${deb} ${root} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -x ${deb} failed")
    endif()
    file(TOUCH ${root}/.unpacked)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kelvo_multiarch(<arch> <out-var>): the library folder name, e.g. arm-...-gnueabi.
function(kelvo_multiarch arch out)
  execute_process(COMMAND dpkg-architecture -a${arch} -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${out} ${triplet} PARENT_SCOPE)
endfunction()
