/* Image file library (libimgfrt.so): the readers of shading reference images.
 *
 * Both readers deliver one sample per pixel, row after row from the top row, without
 * padding: one byte per sample for 8 bits, two bytes (unsigned, native order) for 16 bits.
 * They return non-zero on success and zero on failure. A file whose header can be read but
 * whose kind is not delivered (a BMP of another depth, a TIFF with another sample size or
 * several samples per pixel) fails with the out values describing what the file holds, so
 * a caller can say why it was refused. Malformed, truncated or oversized files fail without
 * reading past what the file holds. A delivered buffer belongs to the caller, who releases
 * it with ImgfrtFreeBuffer. */
#ifndef VELMORA_IMGFRT_H
#define VELMORA_IMGFRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMGFRT_API __attribute__((visibility("default")))

/* Largest image delivered, in samples; larger ones fail. */
#define IMGFRT_MAX_SAMPLES (64u * 1024u * 1024u)

/* 8-bit palette BMP (bottom-up or top-down, uncompressed): the samples are the grey levels
 * of the palette entries. */
IMGFRT_API int ImgfrtReadBmp(const char* fileName, void** pixels, int32_t* width, int32_t* height,
                             int32_t* bitsPerPixel);

/* Greyscale TIFF with 8 or 16 bits per sample and one sample per pixel, in strips or tiles,
 * with any compression libtiff decodes. */
IMGFRT_API int ImgfrtReadTiff(const char* fileName, void** pixels, int32_t* width,
                              int32_t* height, int32_t* bitsPerSample, int32_t* samplesPerPixel);

/* Releases a buffer delivered by a reader; null is allowed. */
IMGFRT_API void ImgfrtFreeBuffer(void* pixels);

#ifdef __cplusplus
}
#endif

#endif
