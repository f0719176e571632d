# Writes the bytes of IN as the array behind desktop::iconPng() into OUT.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "#include \"desktop/icon.h\"\n\nnamespace nemra::desktop\n{\nnamespace\n{\nconst unsigned char kIcon[] = {${bytes}};\n}\n\nstd::string_view iconPng()\n{\n    return {reinterpret_cast<const char*>(kIcon), sizeof kIcon};\n}\n\n} // namespace nemra::desktop\n")
