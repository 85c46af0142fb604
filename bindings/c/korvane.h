/* korvane.h: the Korvane block codec for C and for any foreign-function interface.
 *
 * A block packs at most 65535 bytes. Two choices shape it and are not recorded in it: whether it
 * starts with a size field, and the byte order of its 16-bit header fields; the reader must make
 * the same choices as the packer. Every function is safe to call from many threads at once; none
 * keeps state between calls except the calling thread's last error message.
 *
 * Build: cc program.c $(pkg-config --cflags --libs korvane)
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

/* The version of this header; korvane_version() gives the library's, which a program loaded
 * with another build of the library may find different. */
#define KORVANE_VERSION "0.1.0"

/* Flags, or-ed together. */
#define KORVANE_NO_SIZE_HEADER 1u /* the block has no size field: its unpacked size is told */
#define KORVANE_LITTLE_ENDIAN 2u  /* header fields little-endian (big-endian without the flag) */
#define KORVANE_BEST 4u           /* pack: the smallest block instead of the standard one */
#define KORVANE_LENIENT 8u        /* unpack: a block that is not well formed, as far as it goes */

/* Status values. On any failure *block_length, *data_size and *block_used are left as they were,
 * a block array is not written, and korvane_last_error() says what went wrong. */
typedef enum korvane_status {
    KORVANE_OK = 0,
    KORVANE_ERROR_LIMIT,            /* the data or a size is over the format's limits */
    KORVANE_ERROR_CORRUPT,          /* the block breaks the format */
    KORVANE_ERROR_TARGET_TOO_SMALL, /* the output array cannot hold the result */
    KORVANE_ERROR_NO_MEMORY,        /* working memory could not be had */
    KORVANE_ERROR_ARGUMENT          /* a null pointer where data is needed, or an unknown flag */
} korvane_status;

/* The library's version, "0.1.0": KORVANE_VERSION as the library was built. */
KORVANE_API const char* korvane_version(void);

/* The longest block that size bytes can pack to with these flags: a block array of this
 * capacity never gives KORVANE_ERROR_TARGET_TOO_SMALL. 0 when size is over 65535, which no block
 * holds. */
KORVANE_API size_t korvane_pack_bound(size_t size, unsigned flags);

/* Packs the size bytes at data into one block at block, which holds capacity bytes, and sets
 * *block_length to the block's length. data may be null when size is 0. */
KORVANE_API korvane_status korvane_pack(const unsigned char* data, size_t size,
                                        unsigned char* block, size_t capacity, unsigned flags,
                                        size_t* block_length);

/* Unpacks the block at the start of the length bytes at block (bytes after the block are
 * ignored) into data, which holds capacity bytes; sets *data_size to the unpacked size and
 * *block_used to the block's exact packed length. unpacked_size is read only with
 * KORVANE_NO_SIZE_HEADER: it is then the block's unpacked size. data may be null when capacity
 * is 0.
 *
 * Strict, as `korvane unpack` is: a block that is not well formed (one byte other than a careful
 * packer writes: fill bits that are not zero, literal bytes left over, a token longer than the
 * data, as well as anything that cannot be decoded) gives KORVANE_ERROR_CORRUPT, with the
 * inspector's verdict and the unpacked position of the fault as the message, and writes nothing.
 * With KORVANE_LENIENT it is unpacked as far as its bytes go, forgiving what does not change the
 * data; what cannot be decoded still gives KORVANE_ERROR_CORRUPT, and the bytes of data before
 * the fault may then have been written. */
KORVANE_API korvane_status korvane_unpack(const unsigned char* block, size_t length,
                                          unsigned char* data, size_t capacity, unsigned flags,
                                          size_t unpacked_size, size_t* data_size,
                                          size_t* block_used);

/* The message of the calling thread's last failure, "" before any; valid until the thread's
 * next failing call into this library. */
KORVANE_API const char* korvane_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
