# Installs the build into a scratch prefix, checks that only the host's files
# landed there and that the library carries no debug information (the
# component "debug" installs it apart), then builds the example host against
# the installed copy twice, through find_package and through pkg-config (with
# the run path the header and README tell a pkg-config host to give), and
# has both remesh a mesh with no library path set.
# Arguments: -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<a scratch directory>
#   -DGENERATOR= -DMAKE_PROGRAM= -DC_COMPILER= (those of the build)
#   -DLIBDIR= -DINCLUDEDIR= (relative install dirs) -DCONFIG=<lower-case build type>
#   -DVERSION=<project version> [-DHOST_FLAGS=<flags a host of this build needs>]
#   [-DHOST_LINK_FLAGS=<flags its link alone needs>] (each one space-separated text)
#   -DREADELF=<readelf>
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")
separate_arguments(host_link_flags UNIX_COMMAND "${HOST_LINK_FLAGS}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: exit ${rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("install" "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}")

file(GLOB_RECURSE installed RELATIVE "${prefix}" LIST_DIRECTORIES false "${prefix}/*")
list(SORT installed)
set(expected
  ${INCLUDEDIR}/quorvel.h
  ${LIBDIR}/cmake/quorvel/quorvelConfig.cmake
  ${LIBDIR}/cmake/quorvel/quorvelConfigVersion.cmake
  ${LIBDIR}/cmake/quorvel/quorvelTargets-${CONFIG}.cmake
  ${LIBDIR}/cmake/quorvel/quorvelTargets.cmake
  ${LIBDIR}/libquorvel.so
  ${LIBDIR}/pkgconfig/quorvel.pc)
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# The installed library: no debug information, a link to its debug file.
set(library "${prefix}/${LIBDIR}/libquorvel.so")
run("the installed library's sections" "${READELF}" -S --wide "${library}")
if(out MATCHES "\\.debug_info")
  message(FATAL_ERROR "the installed library carries debug information")
endif()
if(NOT out MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "the installed library has no link to its debug information")
endif()
run("the installed library's dependencies" "${READELF}" -d --wide "${library}")
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${out}")
list(TRANSFORM needed REPLACE "Shared library: \\[([^]]+)\\]" "\\1")
# A sanitized build loads its sanitizer runtimes too; no host of a release has them.
# Their runtime also takes over the thread-local lookups that otherwise make
# the library load the C library's loader itself.
set(sanitized FALSE)
if(needed MATCHES "asan|ubsan|clang_rt")
  set(sanitized TRUE)
endif()
list(FILTER needed EXCLUDE REGEX "asan|ubsan|clang_rt")
list(SORT needed)
# The debug information, as the component "debug" installs it.
set(debug_prefix "${WORK}/debug-prefix")
run("install the debug component" "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${debug_prefix}"
  --component debug)
file(GLOB_RECURSE debug_installed RELATIVE "${debug_prefix}" LIST_DIRECTORIES false "${debug_prefix}/*")
if(NOT debug_installed STREQUAL "${LIBDIR}/libquorvel.so.debug")
  message(FATAL_ERROR "the debug component installed: ${debug_installed}")
endif()
run("the debug file's sections" "${READELF}" -S --wide "${debug_prefix}/${LIBDIR}/libquorvel.so.debug")
if(NOT out MATCHES "\\.debug_info")
  message(FATAL_ERROR "the debug file carries no debug information")
endif()

# find_package, with the build's generator and compiler.
set(host "${WORK}/cmake-host")
run("configure the find_package host" "${CMAKE_COMMAND}" -S "${SOURCE}/tests/install/host" -B "${host}"
  -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
  "-DCMAKE_C_FLAGS=${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_LINK_FLAGS}"
  "-DCMAKE_PREFIX_PATH=${prefix}"
  "-DREMESH_SOURCE=${SOURCE}/examples/remesh.c" "-DQUORVEL_VERSION=${VERSION}")
# A quorvel installed elsewhere on the machine must not stand in for this one.
file(STRINGS "${host}/CMakeCache.txt" found REGEX "^quorvel_DIR:")
if(NOT found STREQUAL "quorvel_DIR:PATH=${prefix}/${LIBDIR}/cmake/quorvel")
  message(FATAL_ERROR "find_package took another quorvel: ${found}")
endif()
run("build the find_package host" "${CMAKE_COMMAND}" --build "${host}")
file(READ "${host}/runtime_dependencies.txt" named)
list(SORT named)
if(sanitized)
  list(FILTER named EXCLUDE REGEX "^ld-linux")
  list(FILTER needed EXCLUDE REGEX "^ld-linux")
endif()
if(NOT named STREQUAL needed)
  message(FATAL_ERROR "the package names ${named} as run-time libraries, the library loads ${needed}")
endif()

# pkg-config, looking only at the scratch prefix for the same reason.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
run("pkg-config version" pkg-config --modversion quorvel)
string(STRIP "${out}" version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says version ${version}, the project is ${VERSION}")
endif()
run("pkg-config flags" pkg-config --cflags --libs quorvel)
separate_arguments(flags UNIX_COMMAND "${out}")
run("pkg-config libdir" pkg-config --variable=libdir quorvel)
string(STRIP "${out}" libdir)
file(MAKE_DIRECTORY "${WORK}/pkg-config-host")
run("build the pkg-config host" "${C_COMPILER}" -std=c99 -Wall -Wextra -Werror -pedantic ${host_flags}
  "${SOURCE}/examples/remesh.c" -o "${WORK}/pkg-config-host/remesh" ${flags}
  "-Wl,-rpath,${libdir}" ${host_link_flags})

# Each host finds the library through its run path alone.
unset(ENV{LD_LIBRARY_PATH})
foreach(name cmake-host pkg-config-host)
  set(mesh "${WORK}/${name}.obj")
  run("${name} remesh" "${WORK}/${name}/remesh" -s "method = triangles"
    "${SOURCE}/examples/data/fandisk.off" "${mesh}")
  if(NOT EXISTS "${mesh}")
    message(FATAL_ERROR "${name}: exit 0 but no ${mesh}")
  endif()
endforeach()
message(STATUS "installed ${VERSION}; both hosts built and remeshed")
