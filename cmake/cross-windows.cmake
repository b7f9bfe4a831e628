# Cross build for Windows (cmake/toolchain-mingw64.cmake): Asio from the host, the
# run-time files beside the executables, and Wine as CTest's emulator.

# Asio is header-only and the same for every target, so the host's copy serves. The
# host's include folder must stay out of a Windows compile (and the find root hides
# it), so the build sees Asio through a folder holding only Asio's headers.
find_path(BRIMO_HOST_ASIO_DIR asio.hpp PATHS /usr/include /usr/local/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT BRIMO_HOST_ASIO_DIR)
  message(FATAL_ERROR "asio.hpp not found on the host (libasio-dev)")
endif()
set(ASIO_INCLUDE_DIR ${CMAKE_BINARY_DIR}/asio-include)
file(MAKE_DIRECTORY ${ASIO_INCLUDE_DIR})
foreach(_entry asio.hpp asio)
  file(CREATE_LINK ${BRIMO_HOST_ASIO_DIR}/${_entry} ${ASIO_INCLUDE_DIR}/${_entry} SYMBOLIC)
endforeach()

# Every executable in one folder, which also holds the DLLs and plug-ins they load:
# Windows (and Wine) look for DLLs beside the executable.
set(BRIMO_WINDOWS_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${BRIMO_WINDOWS_BIN})

function(_brimo_imported_file out target)
  get_target_property(_file ${target} LOCATION)
  if(NOT _file OR NOT EXISTS "${_file}")
    message(FATAL_ERROR "${target}: no file for this build (${_file})")
  endif()
  set(${out} "${_file}" PARENT_SCOPE)
endfunction()

# The compiler's own run-time DLLs.
set(BRIMO_RUNTIME_DLLS)
foreach(_dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${_dll}")
  endif()
  get_filename_component(_path "${_path}" REALPATH)
  list(APPEND BRIMO_RUNTIME_DLLS "${_path}")
endforeach()

# Qt and QCustomPlot; QtTest only for the tests.
set(BRIMO_QT_DLLS)
foreach(_target Qt5::Core Qt5::Gui Qt5::Widgets Qt5::PrintSupport QCustomPlot::QCustomPlot)
  _brimo_imported_file(_path ${_target})
  list(APPEND BRIMO_QT_DLLS "${_path}")
endforeach()
_brimo_imported_file(BRIMO_QTTEST_DLL Qt5::Test)

# Plug-ins, each in the folder Qt looks in beside the executable: the Windows platform
# (Qt for Windows built without FreeType has no offscreen one), JPEG for the saved
# pictures, ICO for the window icon (without it brimoiv.ico loads as an empty icon),
# and the native widget style.
set(BRIMO_QT_PLUGINS
  "Qt5::QWindowsIntegrationPlugin|platforms"
  "Qt5::QJpegPlugin|imageformats"
  "Qt5::QICOPlugin|imageformats"
  "Qt5::QWindowsVistaStylePlugin|styles")
set(BRIMO_QT_PLUGIN_FILES)
foreach(_plugin ${BRIMO_QT_PLUGINS})
  string(REPLACE "|" ";" _pair "${_plugin}")
  list(GET _pair 0 _target)
  list(GET _pair 1 _folder)
  _brimo_imported_file(_path ${_target})
  file(COPY ${_path} DESTINATION ${BRIMO_WINDOWS_BIN}/${_folder})
  list(APPEND BRIMO_QT_PLUGIN_FILES "${_path}|${_folder}")
endforeach()

file(COPY ${BRIMO_RUNTIME_DLLS} ${BRIMO_QT_DLLS} ${BRIMO_QTTEST_DLL}
          ${CMAKE_SOURCE_DIR}/resources/brimoiv.ico
     DESTINATION ${BRIMO_WINDOWS_BIN})

# Licence texts of what the zip bundles, kept by scripts/build-windows-deps.sh beside
# each library and by Debian for the compiler's run time.
get_filename_component(BRIMO_QT_PREFIX "${Qt5_DIR}/../../.." ABSOLUTE)
get_filename_component(BRIMO_QCP_PREFIX "${QCustomPlot_DIR}/../../.." ABSOLUTE)
set(BRIMO_LICENCE_FILES
  "${BRIMO_QT_PREFIX}/licenses/LICENSE.LGPL3|Qt-LGPL-3.txt"
  "${BRIMO_QCP_PREFIX}/licenses/GPL-3.txt|QCustomPlot-GPL-3.txt"
  "/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright|mingw-w64-gcc-runtime.txt"
  "/usr/share/doc/mingw-w64-x86-64-dev/copyright|mingw-w64-runtime.txt")

# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh
    CACHE FILEPATH "Runs a Windows executable for CTest")
