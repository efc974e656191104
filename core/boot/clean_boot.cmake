# The clean diskette boot sector: assembled with nasm at build time and compiled into QnCore as a
# byte array (clean_boot_sector.inc, included by core/clean_boot_sector.cpp).
find_program(QN_NASM nasm REQUIRED)
set(QN_BOOT_ASM ${CMAKE_CURRENT_SOURCE_DIR}/boot/clean_boot.asm)
set(QN_BOOT_BIN ${CMAKE_CURRENT_BINARY_DIR}/boot/clean_boot.bin)
set(QN_BOOT_INC ${CMAKE_CURRENT_BINARY_DIR}/boot/clean_boot_sector.inc)
add_custom_command(
  OUTPUT ${QN_BOOT_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/boot
  COMMAND ${QN_NASM} -f bin -o ${QN_BOOT_BIN} ${QN_BOOT_ASM}
  DEPENDS ${QN_BOOT_ASM}
  VERBATIM)
add_custom_command(
  OUTPUT ${QN_BOOT_INC}
  COMMAND ${CMAKE_COMMAND} -DIN=${QN_BOOT_BIN} -DOUT=${QN_BOOT_INC}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/boot/bin_to_inc.cmake
  DEPENDS ${QN_BOOT_BIN} ${CMAKE_CURRENT_SOURCE_DIR}/boot/bin_to_inc.cmake
  VERBATIM)
target_sources(QnCore PRIVATE ${QN_BOOT_INC})
target_include_directories(QnCore PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/boot)
