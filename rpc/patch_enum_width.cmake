# Post-generation patch: gives every generated enumeration a fixed 32-bit underlying type.
#
# The generator declares `enum type {` with no fixed underlying type and decodes an enumeration
# field with a static_cast from the i32 on the wire. Without a fixed type, a value outside the
# enumerators' range (a peer's 7 or -1) is undefined behaviour, and the optimiser may assume it never
# happens. With `enum type : int32_t {` every 32-bit value is a valid value, so an unknown value
# decodes, prints and encodes again unchanged. Names, values, arrays, maps and the wire stay as they
# are.
#
# Usage: cmake -DFILE=<generated header> -DEXPECT=<number of enumerations> -P patch_enum_width.cmake
# Fails unless exactly EXPECT declarations were replaced and no other enumeration is left.
if(NOT DEFINED FILE OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "patch_enum_width: FILE and EXPECT are required")
endif()
file(READ ${FILE} text)
string(REGEX MATCHALL "\n  enum type {\n" plain "${text}")
string(REGEX MATCHALL "[ \t]enum[ \t]" any "${text}")
list(LENGTH plain count)
list(LENGTH any declared)
if(NOT count EQUAL EXPECT OR NOT declared EQUAL EXPECT)
  message(FATAL_ERROR "patch_enum_width: ${FILE}: expected ${EXPECT} replacements, found ${count} "
                      "`enum type {` among ${declared} enumerations")
endif()
string(REPLACE "\n  enum type {\n" "\n  enum type : int32_t {\n" text "${text}")
file(WRITE ${FILE} "${text}")
