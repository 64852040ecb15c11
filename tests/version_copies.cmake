# The version's one home is the project() call; the Python package keeps copies
# that its own tooling needs. Each must equal it.
#   cmake -DVERSION=<project version> -DROOT=<source tree> -P version_copies.cmake
set(copies
  "python/pyproject.toml|^version = \"([^\"]*)\""
  "python/qarnevol/program.py|^PACKAGE_VERSION = \"([^\"]*)\"")
set(failed FALSE)
foreach(copy IN LISTS copies)
  string(REPLACE "|" ";" parts "${copy}")
  list(GET parts 0 file)
  list(GET parts 1 pattern)
  file(STRINGS "${ROOT}/${file}" lines REGEX "${pattern}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(SEND_ERROR "${file}: ${count} lines match ${pattern}, expected one")
    set(failed TRUE)
    continue()
  endif()
  string(REGEX REPLACE "${pattern}" "\\1" found "${lines}")
  if(NOT found STREQUAL VERSION)
    message(SEND_ERROR "${file} says ${found}, the project is ${VERSION}")
    set(failed TRUE)
  else()
    message(STATUS "${file}: ${found}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the Python package's version differs from the project's")
endif()
