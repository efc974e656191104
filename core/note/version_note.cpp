// The build's version as an ELF note in every program and module (see core/elf_note.h): owner
// "Quarn32", type 1, file version high and low, product version high and low. The version of the
// files an update replaces is read from it.
#ifndef QN_VERSION_HIGH
#error "QN_VERSION_HIGH and QN_VERSION_LOW come from the build"
#endif
#define QN_NOTE_TEXT2(x) #x
#define QN_NOTE_TEXT(x) QN_NOTE_TEXT2(x)

asm(".pushsection .note.quarn32.version, \"a\", %note\n"
    ".balign 4\n"
    ".long 8\n"   // owner name size, with its zero
    ".long 16\n"  // description size
    ".long 1\n"   // type: version
    ".asciz \"Quarn32\"\n"
    ".balign 4\n"
    ".long " QN_NOTE_TEXT(QN_VERSION_HIGH) "\n"
    ".long " QN_NOTE_TEXT(QN_VERSION_LOW) "\n"
    ".long " QN_NOTE_TEXT(QN_VERSION_HIGH) "\n"
    ".long " QN_NOTE_TEXT(QN_VERSION_LOW) "\n"
    ".popsection\n");
