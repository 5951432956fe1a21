# Writes OUT, a C++ source holding every factory preset file given in PRESETS (a ;-list) as a
# row of FACTORY_PRESETS: the file's stem as the load key and its whole text.
# Run as: cmake -DOUT=<file> -DPRESETS=<files> -P embed_presets.cmake
set(body "")
set(count 0)
foreach(f IN LISTS PRESETS)
  get_filename_component(key "${f}" NAME_WE)
  file(READ "${f}" text)
  if(text MATCHES "\\)KPRESET\"")
    message(FATAL_ERROR "${f} contains the embedding's closing delimiter")
  endif()
  string(APPEND body "    {\"${key}\", R\"KPRESET(${text})KPRESET\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from resources/presets by cmake/embed_presets.cmake; do not edit.
#include \"plugin/pipeline/presets.h\"

const FactoryPresetText FACTORY_PRESET_TEXTS[] = {
${body}};
const size_t N_FACTORY_PRESETS = ${count};
")
# Only a changed text rebuilds the library.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
