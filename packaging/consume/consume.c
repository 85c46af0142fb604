/* Packs, unpacks and meets a corrupt block through korvane.h and libkorvane alone. */
#include <korvane/korvane.h>

#include <stdio.h>
#include <string.h>

/* Packs 16 bytes into a fixed buffer, unpacks the block, then unpacks it again two bytes short,
   which must be refused as corrupt with a message. The length reported by the pack feeds both
   unpacks, so the order matters, and the first failure ends the program with status 1. */
int main(void) {
    const unsigned char data[] = "abcabcabcabcXabc";
    /* The literal's closing NUL is left out: 17 - 1 = 16 bytes. */
    const size_t size = sizeof data - 1;
    const unsigned char expected[] = {0x00, 0x10, 0x00, 0x06, 0x61, 0x62,
                                      0x63, 0x58, 0x62, 0xD0, 0x80};
    unsigned char block[64], unpacked[64];
    size_t length = 0, unpacked_size = 0, used = 0;

    if (korvane_pack_bound(size, 0) > sizeof block ||
        korvane_pack(data, size, block, sizeof block, 0, &length) != KORVANE_OK ||
        length != sizeof expected || memcmp(block, expected, length) != 0) {
        fprintf(stderr, "pack: %s\n", korvane_last_error());
        return 1;
    }
    if (korvane_unpack(block, length, unpacked, sizeof unpacked, 0, 0, &unpacked_size, &used) !=
            KORVANE_OK ||
        unpacked_size != size || used != length || memcmp(unpacked, data, size) != 0) {
        fprintf(stderr, "unpack: %s\n", korvane_last_error());
        return 1;
    }
    /* Cut short, the block's bit stream runs past its end. */
    if (korvane_unpack(block, length - 2, unpacked, sizeof unpacked, 0, 0, &unpacked_size, &used) !=
            KORVANE_ERROR_CORRUPT ||
        korvane_last_error()[0] == '\0') {
        fprintf(stderr, "a corrupt block was not refused\n");
        return 1;
    }
    /* No library call follows the refused unpack, so korvane_last_error() still gives its text. */
    printf("C: packed %zu bytes into %zu; corrupt block: %s\n", size, length, korvane_last_error());
    return 0;
}
