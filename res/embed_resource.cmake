# Writes a C++ source that holds the bytes of a compiled resource image.
# Run as: cmake -DINPUT=<file.res> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_resource.cmake
# The source defines <name>[] with the bytes and <name>Size with their count.
foreach(_var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "embed_resource.cmake: ${_var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Break the list into lines of 16 bytes (80 characters) to keep the file readable.
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " _bytes "${_bytes}")

file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by res/embed_resource.cmake; do not edit.\n"
  "#include <cstddef>\n\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}Size;\n\n"
  "alignas(4) const unsigned char ${SYMBOL}[] = {\n  ${_bytes}0x00};\n"
  "const std::size_t ${SYMBOL}Size = ${_size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
