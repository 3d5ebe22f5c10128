# Turns a folder of files into two generated sources: an assembler file that
# pulls every file in with .incbin (no hex dump, so large bundles compile fast)
# and a C++ table of path, bytes and content type.
# Inputs: ROOT (folder to embed), PREFIX (path prefix in the table, e.g. "static"),
#         OUT_S, OUT_CPP (files to write).

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT files)

set(asm "    .section .rodata\n")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  set(abs "${ROOT}/${rel}")
  string(REPLACE "\\" "\\\\" absq "${abs}")
  string(REPLACE "\"" "\\\"" absq "${absq}")
  string(APPEND asm "    .global telvo_embedded_${i}_begin\n    .balign 16\n")
  string(APPEND asm "telvo_embedded_${i}_begin:\n    .incbin \"${absq}\"\n")
  string(APPEND asm "    .global telvo_embedded_${i}_end\ntelvo_embedded_${i}_end:\n    .byte 0\n")
  string(REPLACE "\"" "\\\"" relq "${PREFIX}/${rel}")
  string(APPEND table "    {\"${relq}\", telvo_embedded_${i}_begin, telvo_embedded_${i}_end},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm "    .section .note.GNU-stack,\"\",%progbits\n")

set(decls "")
math(EXPR last "${i} - 1")
if(i GREATER 0)
  foreach(n RANGE ${last})
    string(APPEND decls "extern const char telvo_embedded_${n}_begin[];\nextern const char telvo_embedded_${n}_end[];\n")
  endforeach()
endif()

set(cpp "// Generated from the files under ${PREFIX}/ at build time. Do not edit.
#include \"server/embedded_files.hpp\"

extern \"C\" {
${decls}}

namespace telvo::server {
namespace {
struct Entry {
  const char* path;
  const char* begin;
  const char* end;
};
const Entry entries[] = {
${table}    {nullptr, nullptr, nullptr},
};
}  // namespace

std::vector<EmbeddedFile> EmbeddedFileList() {
  std::vector<EmbeddedFile> out;
  for (const Entry* e = entries; e->path != nullptr; ++e) {
    out.push_back({e->path, std::string_view(e->begin, static_cast<std::size_t>(e->end - e->begin))});
  }
  return out;
}
}  // namespace telvo::server
")

# Only touch the outputs when they change, so an unchanged tree rebuilds nothing.
foreach(pair "OUT_S;asm" "OUT_CPP;cpp")
  list(GET pair 0 outvar)
  list(GET pair 1 contentvar)
  set(old "")
  if(EXISTS "${${outvar}}")
    file(READ "${${outvar}}" old)
  endif()
  if(NOT old STREQUAL "${${contentvar}}")
    file(WRITE "${${outvar}}" "${${contentvar}}")
  endif()
endforeach()
