# Post-generation patch: makes the oplog clients' receivers fail on a reply they cannot take.
#
# 1. A reply under another method's name. The generated synchronous receiver skips the reply's body
#    and then goes on to read a result record from whatever follows: over a memory buffer that ends in
#    END_OF_FILE, over a socket it waits out the time-out or swallows the next reply. The patch makes
#    it throw TProtocolException INVALID_DATA once the body is consumed, as the concurrent client's
#    receiver already does, so the stream stays in step and the next call reads its own reply.
# 2. A reply that is neither T_REPLY nor T_EXCEPTION. Both clients skip the body and fall through in
#    the same way. The patch throws TApplicationException INVALID_MESSAGE_TYPE after the skip. The
#    concurrent client's receive sentry is not committed on that path, so its connection is marked
#    bad, as for any call that ends half-way.
#
# Usage: cmake -DFILE=<generated devivu_oplog_interface.cpp> -DEXPECT=<methods> -P patch_oplog_receivers.cmake
# Fails unless the first replacement happened exactly EXPECT times (the synchronous receivers) and the
# second exactly 2 * EXPECT times (both clients' receivers).
if(NOT DEFINED FILE OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "patch_oplog_receivers: FILE and EXPECT are required")
endif()
file(READ ${FILE} text)

set(skip_body "iprot_->skip(::apache::thrift::protocol::T_STRUCT);")
set(end_body "iprot_->readMessageEnd();")
set(end_transport "iprot_->getTransport()->readEnd();")

# 1. The synchronous receivers' name check: two-space indentation, nothing after the skip.
set(name_check_regex
    "\n  if \\(fname\\.compare\\(\"([a-z_]+)\"\\) != 0\\) {\n    iprot_->skip\\(::apache::thrift::protocol::T_STRUCT\\);\n    iprot_->readMessageEnd\\(\\);\n    iprot_->getTransport\\(\\)->readEnd\\(\\);\n  }\n")
# Counted by the growth of the text: each replaced block gains exactly one line. (A list of matches
# would not do: CMake splits lists at the semicolons inside each match.)
set(name_throw "    throw ::apache::thrift::protocol::TProtocolException(::apache::thrift::protocol::TProtocolException::INVALID_DATA);\n")
string(LENGTH "${text}" before)
string(REGEX REPLACE "${name_check_regex}"
       "\n  if (fname.compare(\"\\1\") != 0) {\n    ${skip_body}\n    ${end_body}\n    ${end_transport}\n${name_throw}  }\n"
       text "${text}")
string(LENGTH "${text}" after)
string(LENGTH "${name_throw}" throw_len)
math(EXPR count "(${after} - ${before}) / ${throw_len}")
if(NOT count EQUAL EXPECT)
  message(FATAL_ERROR "patch_oplog_receivers: ${FILE}: expected ${EXPECT} synchronous name checks, found ${count}")
endif()

# 2. Both clients' message-type checks, at either indentation.
set(patched_types 0)
foreach(indent "  " "      ")
  set(old "\n${indent}if (mtype != ::apache::thrift::protocol::T_REPLY) {\n${indent}  ${skip_body}\n${indent}  ${end_body}\n${indent}  ${end_transport}\n${indent}}\n")
  set(new "\n${indent}if (mtype != ::apache::thrift::protocol::T_REPLY) {\n${indent}  ${skip_body}\n${indent}  ${end_body}\n${indent}  ${end_transport}\n${indent}  throw ::apache::thrift::TApplicationException(::apache::thrift::TApplicationException::INVALID_MESSAGE_TYPE);\n${indent}}\n")
  string(LENGTH "${text}" before)
  string(REPLACE "${old}" "${new}" text "${text}")
  string(LENGTH "${text}" after)
  string(LENGTH "${old}" old_len)
  string(LENGTH "${new}" new_len)
  math(EXPR n "(${after} - ${before}) / (${new_len} - ${old_len})")
  if(NOT n EQUAL EXPECT)
    message(FATAL_ERROR "patch_oplog_receivers: ${FILE}: expected ${EXPECT} message-type checks indented "
                        "by '${indent}', found ${n}")
  endif()
  math(EXPR patched_types "${patched_types} + ${n}")
endforeach()

# Nothing else may check the message type: a generator that adds a third receiver form must fail here.
string(REGEX MATCHALL "if \\(mtype != ::apache::thrift::protocol::T_REPLY\\)" all_types "${text}")
list(LENGTH all_types total_types)
if(NOT total_types EQUAL patched_types)
  message(FATAL_ERROR "patch_oplog_receivers: ${FILE}: ${total_types} message-type checks, ${patched_types} patched")
endif()
file(WRITE ${FILE} "${text}")
