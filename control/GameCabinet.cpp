// The carried cabinet, linked into the library's read-only data.
#include "GameCabinet.h"

// QV_STR expands its argument before QV_STR2 turns it into a string, so the build's
// QV_GAME_CABINET path reaches the .incbin directive as a quoted path rather than as the macro's
// name.
#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)

__asm__(".section .rodata.marrowbyweb_cabinet,\"a\",@progbits\n"
        ".balign 16\n"
        ".hidden marrowbyweb_cabinet_begin\n"
        ".hidden marrowbyweb_cabinet_end\n"
        "marrowbyweb_cabinet_begin:\n"
        ".incbin \"" QV_STR(QV_GAME_CABINET) "\"\n"
        "marrowbyweb_cabinet_end:\n"
        ".previous\n");

extern "C" const unsigned char marrowbyweb_cabinet_begin[];
extern "C" const unsigned char marrowbyweb_cabinet_end[];

const unsigned char* GameCabinetData() { return marrowbyweb_cabinet_begin; }
// The size is the distance between the two labels around the included bytes.
size_t GameCabinetSize() { return static_cast<size_t>(marrowbyweb_cabinet_end - marrowbyweb_cabinet_begin); }
