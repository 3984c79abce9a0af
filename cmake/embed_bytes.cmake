# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAME=<symbol> -P embed_bytes.cmake
# Writes a C++ source that holds the bytes of INPUT as the array NAME and its size as NAME_size,
# both declared in HEADER. Rewrites OUTPUT only when its text changes.
foreach(arg INPUT OUTPUT HEADER NAME)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "embed_bytes: ${arg} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "embed_bytes: ${INPUT} is empty")
endif()
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n  " bytes "${bytes}")
string(STRIP "${bytes}" bytes)
get_filename_component(input_name "${INPUT}" NAME)

set(text "// Generated at build time from ${input_name} by cmake/embed_bytes.cmake: do not edit.
#include \"${HEADER}\"

extern \"C\" {

const unsigned char ${NAME}[] = {
  ${bytes}
};
const size_t ${NAME}_size = ${size};

}  // extern \"C\"
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
