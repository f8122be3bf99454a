# Writes a C++ source that holds the bytes of a file, run at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DHEADER=<include> -DNAMESPACE=<ns>
#         -DFUNCTION=<name> -P EmbedText.cmake
# The source defines  std::string_view <NAMESPACE>::<FUNCTION>()  returning the
# file's bytes unchanged (declared in HEADER). The bytes go in as numbers, so
# any encoding and any character survive the compiler as they are.
foreach(var INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line (CMake's expressions have no counted repetition).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
file(RELATIVE_PATH shown "${CMAKE_CURRENT_LIST_DIR}/.." "${INPUT}")

file(WRITE "${OUTPUT}" "// Generated from ${shown} by cmake/EmbedText.cmake at build time.
// Edit that file, not this one.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

namespace {

// The file's ${size} bytes and a closing zero, so the array is never empty.
constexpr unsigned char kBytes[] = {
    ${bytes}0x00};

}  // namespace

std::string_view ${FUNCTION}() {
  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1};
}

}  // namespace ${NAMESPACE}
")
