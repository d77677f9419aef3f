# Real locales for the tests, compiled by localedef into a folder of the build; tests point
# LOCPATH at it, so nothing outside the build is touched. One locale for each family of
# character set that the C library offers, and one whose case mapping knows ASCII only but
# whose character set bears the same name as de_DE.ISO-8859-1's. Each is compiled once per
# build folder, in parallel with the rest of the build.
find_program(LOCALEDEF localedef REQUIRED)
set(TEST_LOCPATH ${CMAKE_BINARY_DIR}/locales)
if(WIN32)
  # Wine takes the ANSI code page from LC_ALL, and the encoding of Unix file names from the
  # locale itself: without a real one, no name outside ASCII can be made.
  set(TEST_LOCALES ja_JP.UTF-8 en_US.UTF-8)
  set(other_locales)
else()
  set(TEST_LOCALES
    C.UTF-8 de_DE.ISO-8859-1 tr_TR.ISO-8859-9 ru_RU.KOI8-R ru_RU.CP1251 th_TH.TIS-620 zh_CN.GBK
    zh_CN.GB18030 zh_TW.BIG5 zh_HK.BIG5-HKSCS ja_JP.EUC-JP ko_KR.EUC-KR zh_TW.EUC-TW
    ja_JP.SHIFT_JIS ko_KR.JOHAB en_US.ISO_6937)
  set(other_locales POSIX.ISO-8859-1)
endif()
set(test_locale_outputs)
# JOHAB, where a colon can be the second byte of a character, and ISO 6937, where an accent and
# the letter after it are one character (though its MB_CUR_MAX is 1), serve the tool's tests too.
foreach(name ${TEST_LOCALES} ${other_locales})
  string(REGEX MATCH "^[^.]+" source ${name})
  string(REGEX REPLACE "^[^.]+\\." "" charmap ${name})
  # -c: some character sets are not ASCII-compatible (SHIFT_JIS), and the POSIX source defines
  # only some categories; localedef then warns and fails but writes the locale, whose LC_CTYPE
  # is all the tests need of those two.
  add_custom_command(
    OUTPUT ${TEST_LOCPATH}/${name}/LC_CTYPE
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TEST_LOCPATH}
    COMMAND sh -c "\"$0\" -c -i $1 -f $2 \"$3\" >/dev/null 2>&1; test -f \"$3/LC_CTYPE\""
            ${LOCALEDEF} ${source} ${charmap} ${TEST_LOCPATH}/${name}
    COMMENT "Compiling locale ${name}"
    VERBATIM)
  list(APPEND test_locale_outputs ${TEST_LOCPATH}/${name}/LC_CTYPE)
endforeach()
add_custom_target(test_locales DEPENDS ${test_locale_outputs})
