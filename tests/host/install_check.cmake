# Installs the build into a fresh prefix and runs the installed payhost from there.
# -DBUILD=build folder -DPREFIX=where to install -DSUBDIR=the templates' sub-folder
# -DLIBDIR=the program folder relative to the prefix -DBINDIR -DDATADIR
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${out}${err}")
endif()

set(program "${PREFIX}/${LIBDIR}")
set(expected
  "${program}/payhost" "${program}/libwq.so" "${program}/libVarnel.so"
  "${program}/libpayplatform.so" "${program}/libpayserver.so"
  "${PREFIX}/${BINDIR}/payhost"
  "${PREFIX}/${DATADIR}/applications/payroll.desktop"
  "${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/payroll.svg"
  "${PREFIX}/include/payroll/payhost_api.h")
foreach(t ${TEMPLATES})
  list(APPEND expected "${program}/${SUBDIR}/${t}")
endforeach()
foreach(f ${expected})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(NOT IS_SYMLINK "${PREFIX}/${BINDIR}/payhost")
  message(FATAL_ERROR "bin/payhost is not a link to the program folder")
endif()

file(READ "${PREFIX}/${DATADIR}/applications/payroll.desktop" desktop)
foreach(line "Exec=${PREFIX}/${BINDIR}/payhost" "Icon=payroll" "Name=工资管理" "Type=Application")
  string(FIND "${desktop}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the desktop entry lacks \"${line}\":\n${desktop}")
  endif()
endforeach()

# The installed files find each other, not the build folder's.
foreach(f payhost libwq.so libVarnel.so libpayserver.so)
  execute_process(COMMAND readelf -d "${program}/${f}" OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${f}")
  endif()
  string(FIND "${dyn}" "${BUILD}" at)
  if(at GREATER_EQUAL 0)
    message(FATAL_ERROR "${f} still points into the build folder:\n${dyn}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/${BINDIR}/payhost" --help
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: payhost")
  message(FATAL_ERROR "installed payhost --help: ${rc}\n${out}${err}")
endif()

# Both plug-ins load from the program folder on a fresh database, and close again.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "HOME=${PREFIX}/home"
  "${PREFIX}/${BINDIR}/payhost" --db "sqlite:${PREFIX}/demo.sqlite" --demo --open wq,Varnel --autoclose 100
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed payhost could not open its plug-ins: ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed and ran from ${PREFIX}")
