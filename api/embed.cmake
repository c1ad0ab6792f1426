# Turns the OpenAPI description into a C++ source that HTTP mode serves at GET /v1/openapi.json:
#     cmake -DINPUT=api/openapi.json -DOUTPUT=api_description.cpp -P embed.cmake
# The bytes go in as a table of numbers, so that no text of the description can end a literal.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Made from api/openapi.json by api/embed.cmake at build time; not to be edited.\n"
  "#include <string_view>\n\n"
  "namespace httpmode {\n\n"
  "namespace {\n"
  "const unsigned char Description[${size} + 1] = {\n${bytes}0};\n"
  "}  // namespace\n\n"
  "std::string_view ApiDescription() {\n"
  "    return {reinterpret_cast<const char*>(Description), ${size}};\n"
  "}\n\n"
  "}  // namespace httpmode\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
