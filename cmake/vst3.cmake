# Kestrel.vst3: the same plug-in as Kestrel.clap, presented to VST3 hosts by clap-wrapper.
#
# The wrapper links our entry unit (plugin/clap/vela_entry.cpp, which exports clap_entry) and the
# kestrel_plugin library into a module that also exports GetPluginFactory, ModuleEntry and
# ModuleExit; at load time it finds clap_entry inside itself. The VST3 class id is the wrapper's
# default, derived from the plug-in id, and the descriptor's features become VST3 sub-categories.
#
# None of the three packages below is in Debian; the user supplies local copies:
#   CLAP_SDK_ROOT      CLAP SDK 1.2 (the folder with include/clap/clap.h and CMakeLists.txt);
#                      the CLAP module is then built against the same headers
#   VST3_SDK_ROOT      Steinberg VST3 SDK (base, pluginterfaces, public.sdk, cmake)
#   CLAP_WRAPPER_ROOT  free-audio/clap-wrapper
# Nothing is downloaded: the wrapper's own dependency download stays off.

set(VST3_SDK_ROOT "" CACHE PATH "Root of the Steinberg VST3 SDK (holds base/, pluginterfaces/, public.sdk/, cmake/)")
set(CLAP_WRAPPER_ROOT "" CACHE PATH "Root of clap-wrapper (free-audio/clap-wrapper)")

if(NOT CLAP_SDK_ROOT OR NOT EXISTS "${CLAP_SDK_ROOT}/CMakeLists.txt")
  message(FATAL_ERROR "KESTREL_VST3 needs -DCLAP_SDK_ROOT=<CLAP SDK 1.2 folder> (with include/clap and CMakeLists.txt)")
endif()
foreach(_part base pluginterfaces public.sdk cmake)
  if(NOT VST3_SDK_ROOT OR NOT EXISTS "${VST3_SDK_ROOT}/${_part}")
    message(FATAL_ERROR "KESTREL_VST3 needs -DVST3_SDK_ROOT=<VST3 SDK folder> with ${_part}/ in it")
  endif()
endforeach()
if(NOT CLAP_WRAPPER_ROOT OR NOT EXISTS "${CLAP_WRAPPER_ROOT}/cmake/wrap_vst3.cmake")
  message(FATAL_ERROR "KESTREL_VST3 needs -DCLAP_WRAPPER_ROOT=<clap-wrapper folder>")
endif()
if(NOT TARGET kestrel_plugin)
  message(FATAL_ERROR "KESTREL_VST3: the plug-in library kestrel_plugin is not defined")
endif()

# clap-wrapper up to at least v0.13.0 hands a parameter rescan on to the VST3 host's component
# handler without checking that the host gave it one. Kestrel asks for a rescan when a loaded
# state changed values, and a host may load a state before it sets the handler (Steinberg's
# validator does, in its bypass persistence test): the module then crashes. Later wrapper
# versions check; with an older copy, say so at configure time.
file(READ "${CLAP_WRAPPER_ROOT}/src/wrapasvst3.cpp" _kestrel_wrapper_src)
string(FIND "${_kestrel_wrapper_src}" "\n  this->componentHandler->restartComponent(vstflags);" _kestrel_unguarded)
if(NOT _kestrel_unguarded EQUAL -1)
  message(WARNING "clap-wrapper at ${CLAP_WRAPPER_ROOT} calls componentHandler->restartComponent in "
    "ClapAsVst3::param_rescan without checking the handler: a VST3 host that loads a state before "
    "setting its component handler crashes. Put that call inside if (this->componentHandler) "
    "(see README, VST3).")
endif()

set(CLAP_WRAPPER_DOWNLOAD_DEPENDENCIES OFF)
set(CLAP_WRAPPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
add_subdirectory("${CLAP_WRAPPER_ROOT}" clap-wrapper EXCLUDE_FROM_ALL)

add_library(Kestrel_vst3 MODULE ${PROJECT_SOURCE_DIR}/plugin/clap/vela_entry.cpp)
target_link_libraries(Kestrel_vst3 PRIVATE kestrel_plugin)
# Puts the module at <build>/Kestrel.vst3/Contents/<arch>-linux/Kestrel.so.
target_add_vst3_wrapper(TARGET Kestrel_vst3
  OUTPUT_NAME Kestrel
  ASSET_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
# Older wrappers ignore ASSET_OUTPUT_DIRECTORY and add a Debug/ or Release/ level; pin the place.
set(_kestrel_vst3_dir "${PROJECT_BINARY_DIR}/Kestrel.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux")
set_target_properties(Kestrel_vst3 PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${_kestrel_vst3_dir}"
  LIBRARY_OUTPUT_DIRECTORY_DEBUG "${_kestrel_vst3_dir}"
  LIBRARY_OUTPUT_DIRECTORY_RELEASE "${_kestrel_vst3_dir}")
# Only the four entry symbols leave the module, as with Kestrel.clap: the SDK's and the
# wrapper's template instances stay private, so two plug-ins in one host cannot interpose.
file(WRITE "${PROJECT_BINARY_DIR}/kestrel_vst3.map"
  "{\n  global: clap_entry; GetPluginFactory; ModuleEntry; ModuleExit;\n  local: *;\n};\n")
target_link_options(Kestrel_vst3 PRIVATE "-Wl,--version-script=${PROJECT_BINARY_DIR}/kestrel_vst3.map")
set_property(TARGET Kestrel_vst3 APPEND PROPERTY LINK_DEPENDS "${PROJECT_BINARY_DIR}/kestrel_vst3.map")
# The wrapper opens the module once more to find clap_entry in it and closes that handle in a
# static destructor, i.e. from inside the module during exit: that last close would unmap the
# code it runs in, and the host crashes as it quits. A module that is never unmapped is immune.
target_link_options(Kestrel_vst3 PRIVATE -Wl,-z,nodelete)

# User install: ~/.vst3 (the VST3 per-user folder on Linux); a system prefix gets <prefix>/lib/vst3.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}/.local")
  set(KESTREL_VST3_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where Kestrel.vst3 is installed")
else()
  set(KESTREL_VST3_DIR "${CMAKE_INSTALL_PREFIX}/lib/vst3" CACHE PATH "Where Kestrel.vst3 is installed")
endif()
install(TARGETS Kestrel_vst3
  LIBRARY DESTINATION "${KESTREL_VST3_DIR}/Kestrel.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux")
