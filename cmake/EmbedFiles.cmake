# Writes OUTPUT, a C++ source that holds every file of SOURCE_DIR as bytes
# (admin/PageFiles.h declares its table). Run by the build with cmake -P;
# the output is rewritten only when it changes.
file(GLOB names RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(SORT names)
set(arrays "")
set(table "")
set(count 0)
foreach(name IN LISTS names)
  if(name MATCHES "^\\." OR IS_DIRECTORY ${SOURCE_DIR}/${name})
    continue()
  endif()
  file(READ ${SOURCE_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${count}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(kFile${count}), ${size}}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
  "// Made by cmake/EmbedFiles.cmake from admin/web/ at build time: edit those files.\n"
  "#include \"admin/PageFiles.h\"\n\nnamespace admin {\nnamespace {\n\n${arrays}\n}  // namespace\n\n"
  "const PageFile kPageFiles[] = {\n${table}};\n"
  "const std::size_t kPageFileCount = ${count};\n\n}  // namespace admin\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
