// Pulls the faceplate JPEG into read-only data at build time. VELAPANEL_PATH comes from the
// build (the JPEG in resources/); the object is rebuilt when the file changes.
#ifndef VELAPANEL_PATH
#error "VELAPANEL_PATH must name the faceplate JPEG"
#endif

__asm__(".section .rodata.velapanel,\"a\",@progbits\n"
        ".global VELAPANEL_JPG\n"
        ".hidden VELAPANEL_JPG\n"
        ".type VELAPANEL_JPG, @object\n"
        ".balign 16\n"
        "VELAPANEL_JPG:\n"
        ".incbin \"" VELAPANEL_PATH "\"\n"
        ".global VELAPANEL_JPG_END\n"
        ".hidden VELAPANEL_JPG_END\n"
        "VELAPANEL_JPG_END:\n"
        ".byte 0\n"
        ".previous\n");
