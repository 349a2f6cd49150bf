# Writes the service's message table resource: the messages windmc compiled, plus one message windmc cannot
# express, as a language-neutral table.
#
#   cmake -DINPUT=<windmc image .bin> -DMESSAGE_ID=<id> -DMESSAGE_TEXT=<ASCII text> -DOUTPUT=<file.rc>
#         -P KdxMessageTable.cmake
#
# windmc writes an .mc file's messages as a MESSAGE_RESOURCE_DATA image: the count of blocks, the blocks
# (LowId, HighId, OffsetToEntries, each a DWORD) and the entries (WORD length, WORD flags, text). An .mc message
# id is built from fields (severity, customer bit, facility, code) that leave bit 28 out, so an id such as
# 0xFFFFFFFF cannot come from windmc; and windmc will not name the neutral language. This script appends the
# one message to windmc's image and writes the image as resource 1 of type 11 (RT_MESSAGETABLE), language
# neutral, as DWORDs in an .rc file, because a CMake script cannot write a binary file.

foreach(argument INPUT MESSAGE_ID MESSAGE_TEXT OUTPUT)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "KdxMessageTable.cmake needs -D${argument}=...")
  endif()
endforeach()

# The little-endian DWORD at a byte offset of a hex dump, as a number.
function(kdx_dword hex offset out)
  math(EXPR start "${offset} * 2")
  string(SUBSTRING "${hex}" ${start} 8 bytes)
  string(LENGTH "${bytes}" length)
  if(NOT length EQUAL 8)
    message(FATAL_ERROR "${INPUT} ends inside a DWORD at byte ${offset}")
  endif()
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" swapped "${bytes}")
  math(EXPR value "0x${swapped}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# A number as the hex dump of a little-endian DWORD or WORD.
function(kdx_hex_le value bytes out)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 digits)
  math(EXPR width "${bytes} * 2")
  string(LENGTH "${digits}" length)
  while(length LESS width)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  if(bytes EQUAL 4)
    string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" digits "${digits}")
  else()
    string(REGEX REPLACE "^(..)(..)$" "\\2\\1" digits "${digits}")
  endif()
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# windmc's image.
file(READ "${INPUT}" image HEX)
string(LENGTH "${image}" image_digits)
math(EXPR image_size "${image_digits} / 2")
kdx_dword("${image}" 0 block_count)
math(EXPR header "4 + 12 * ${block_count}")
math(EXPR misaligned "${image_size} % 4")
if(block_count EQUAL 0 OR image_size LESS header OR NOT misaligned EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a message table image")
endif()

# Its blocks, moved by the one block added to the table.
math(EXPR message_id "${MESSAGE_ID}")
set(blocks "")
set(last_high -1)
math(EXPR last "${block_count} - 1")
foreach(i RANGE ${last})
  math(EXPR at "4 + 12 * ${i}")
  kdx_dword("${image}" ${at} low)
  math(EXPR at "${at} + 4")
  kdx_dword("${image}" ${at} high)
  math(EXPR at "${at} + 4")
  kdx_dword("${image}" ${at} offset)
  if(NOT low GREATER last_high OR high LESS low OR offset LESS header OR NOT offset LESS image_size)
    message(FATAL_ERROR "${INPUT}: block ${i} is out of order or out of the image")
  endif()
  set(last_high ${high})
  math(EXPR offset "${offset} + 12")
  foreach(value ${low} ${high} ${offset})
    kdx_hex_le(${value} 4 hex)
    string(APPEND blocks "${hex}")
  endforeach()
endforeach()
if(NOT message_id GREATER last_high)
  message(FATAL_ERROR "Message ${MESSAGE_ID} must come after windmc's messages, which end at ${last_high}")
endif()

# The added message: UTF-16 text with its terminator, padded to a whole DWORD; flags 1 means UTF-16.
string(HEX "${MESSAGE_TEXT}" text_bytes)
string(REGEX MATCHALL ".." text_list "${text_bytes}")
set(text_utf16 "")
foreach(byte IN LISTS text_list)
  if(byte MATCHES "^[89a-f]")
    message(FATAL_ERROR "MESSAGE_TEXT must be ASCII")
  endif()
  string(APPEND text_utf16 "${byte}00")
endforeach()
string(APPEND text_utf16 "0000")
string(LENGTH "${text_utf16}" text_digits)
math(EXPR entry_length "4 + ${text_digits} / 2")
math(EXPR rest "${entry_length} % 4")
while(NOT rest EQUAL 0)
  string(APPEND text_utf16 "00")
  math(EXPR entry_length "${entry_length} + 1")
  math(EXPR rest "${entry_length} % 4")
endwhile()
kdx_hex_le(${entry_length} 2 entry_length_hex)

# The joined image: count, windmc's blocks, the new block, windmc's entries, the new entry.
math(EXPR joined_count "${block_count} + 1")
math(EXPR new_offset "${image_size} + 12")
kdx_hex_le(${joined_count} 4 joined)
string(APPEND joined "${blocks}")
foreach(value ${message_id} ${message_id} ${new_offset})
  kdx_hex_le(${value} 4 hex)
  string(APPEND joined "${hex}")
endforeach()
math(EXPR entries_start "${header} * 2")
string(SUBSTRING "${image}" ${entries_start} -1 entries)
string(APPEND joined "${entries}${entry_length_hex}0100${text_utf16}")

# As .rc DWORD literals, eight a line.
string(LENGTH "${joined}" joined_digits)
math(EXPR joined_size "${joined_digits} / 2")
set(body "")
set(at 0)
set(column 0)
while(at LESS joined_size)
  kdx_dword("${joined}" ${at} value)
  math(EXPR literal "${value}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR at "${at} + 4")
  if(column EQUAL 0)
    string(APPEND body "   ")
  endif()
  string(APPEND body " ${literal}L")
  math(EXPR column "(${column} + 1) % 8")
  if(at LESS joined_size)
    string(APPEND body ",")
  endif()
  if(column EQUAL 0 OR NOT at LESS joined_size)
    string(APPEND body "\n")
  endif()
endwhile()

file(WRITE "${OUTPUT}.tmp"
  "// Generated by cmake/KdxMessageTable.cmake from ${INPUT} and message ${MESSAGE_ID}; do not edit.\n"
  "LANGUAGE 0, 0 // neutral\n"
  "1 11 // RT_MESSAGETABLE\n"
  "BEGIN\n${body}END\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
