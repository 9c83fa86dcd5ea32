# Post-generation patch: a list read from a peer grows with the elements that arrive.
#
# The generated readers size a list to the count its header announces and then read the elements
# into it, so a few header bytes announcing a million records make the decoder value-initialise a
# million records before the first one arrives (and wait for them). The patch drops that resize and
# grows the list when an element's read begins beyond its end, to twice the elements begun so far
# and 16 more (never past the announced count): what a list holds is at most twice what actually
# arrived, and a list whose elements all arrive ends at its announced size, as before. Sets and maps
# already grow per element.
#
# Usage: cmake -DFILE=<generated .cpp> -DEXPECT=<lists> -P patch_list_growth.cmake
# Fails unless exactly EXPECT list readers were rewritten and none is left sized ahead.
if(NOT DEFINED FILE OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "patch_list_growth: FILE and EXPECT are required")
endif()
file(READ ${FILE} text)

#   <list>.resize(_sizeN);          ->   uint32_t _iM;
#   uint32_t _iM;                         for (_iM = 0; _iM < _sizeN; ++_iM)
#   for (_iM = 0; _iM < _sizeN; ++_iM)    {
#   {                                       if (_iM == <list>.size()) <list>.resize(<min(_sizeN, 2 _iM + 16)>);
set(reader_regex
    "\n( *)([^\n]+)\\.resize\\((_size[0-9]+)\\);\n( *)uint32_t (_i[0-9]+);\n( *)for \\((_i[0-9]+) = 0; _i[0-9]+ < _size[0-9]+; \\+\\+_i[0-9]+\\)\n( *)\\{\n")
set(grow "if (\\7 == \\2.size()) \\2.resize(\\3 < 2 * static_cast<size_t>(\\7) + 16 ? \\3 : 2 * static_cast<size_t>(\\7) + 16);")
string(REGEX REPLACE "${reader_regex}" "\n\\4uint32_t \\5;\n\\6for (\\7 = 0; \\7 < \\3; ++\\7)\n\\8{\n\\8  ${grow}\n"
       text "${text}")
string(REGEX MATCHALL "2 \\* static_cast<size_t>\\(_i[0-9]+\\) \\+ 16\\)" grown "${text}")
list(LENGTH grown count)
if(NOT count EQUAL EXPECT)
  message(FATAL_ERROR "patch_list_growth: ${FILE}: expected ${EXPECT} list readers, rewrote ${count}")
endif()
string(REGEX MATCH "\\.resize\\(_size[0-9]+\\)" left "${text}")
if(left)
  message(FATAL_ERROR "patch_list_growth: ${FILE}: a list is still sized to its announced count")
endif()
file(WRITE ${FILE} "${text}")
