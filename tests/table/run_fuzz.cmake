# Runs the fuzzer briefly on a fresh seed corpus; called by ctest with FUZZER and CORPUS set.
# A seed's first byte chooses the table's settings (see fuzz_open.cpp).
file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}")
string(ASCII 4 semicolonWithHeader)
string(ASCII 37 commaWithHeaderAndEdits)
string(ASCII 68 wizardSource)
file(WRITE "${CORPUS}/header" "${semicolonWithHeader}a;b;c\n1;\"x;y\";3\n")
file(WRITE "${CORPUS}/profiles" "${commaWithHeaderAndEdits}descr,port\r\nx,1\r\n")
file(WRITE "${CORPUS}/multiline" "${wizardSource}a;b\r\n1;\"x\r\ny\"\r\n2;\"stray\r\n3;4\r\n")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=20 -rss_limit_mb=2048 -max_len=4096
    "-artifact_prefix=${CORPUS}/" "${CORPUS}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer failed (${result}); the input is in ${CORPUS}")
endif()
file(REMOVE_RECURSE "${CORPUS}")
