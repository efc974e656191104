# Writes the bytes of IN as a comma-separated list of hex literals to OUT.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," list "${hex}")
file(WRITE ${OUT} "${list}\n")
