/*
 * The decoder plug-in interface: a shared module named "*.sph" in the program folder that
 * exports these two functions by name. Plain C, so that modules can be written in any
 * language that produces such a library.
 */
#ifndef KESTRUNE_SPI_PLUGIN_H
#define KESTRUNE_SPI_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version a module reports for information number 0. */
#define SPI_PLUGIN_VERSION "00IN"

/*
 * Writes a NUL-terminated UTF-8 text of at most bufferLength bytes (the NUL included) into
 * buffer. Number 0: the interface version, 4 characters. Numbers 2, 4, 6 and so on: one
 * text per format the module reads, a list of items "*.ext" separated by ";". For a number
 * it does not have, the module writes nothing. The host ignores the result.
 */
int GetPluginInfo(int infoNumber, char* buffer, int bufferLength);

/* Never passed by the host (always NULL); a module must accept its absence. */
typedef int (*SpiProgressCallback)(int done, int total, intptr_t data);

/*
 * Decodes the picture in the file fileName (UTF-8). The host passes offset 0 and flags 0
 * (read from the named file). On success the result is 0, *info points to a block holding
 * a BITMAPINFOHEADER (little-endian, biSize 40 or more) followed by its bit masks and colour
 * table as the bit depth needs, and *bits to the pixel rows of that header (each row padded
 * to 4 bytes, bottom-up for a positive biHeight, top-down for a negative one). Both blocks
 * are allocated with the process's malloc and freed by the host with free(); their sizes
 * must cover what the header describes. Any other result is a failure and the host leaves
 * *info and *bits alone.
 */
int GetPicture(const char* fileName, intptr_t offset, unsigned int flags, void** info, void** bits,
               SpiProgressCallback progress, intptr_t data);

typedef int (*SpiGetPluginInfoProc)(int infoNumber, char* buffer, int bufferLength);
typedef int (*SpiGetPictureProc)(const char* fileName, intptr_t offset, unsigned int flags, void** info,
                                 void** bits, SpiProgressCallback progress, intptr_t data);

/* The header's layout, for modules that fill it field by field. */
typedef struct SpiBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} SpiBitmapInfoHeader;

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_SPI_PLUGIN_H */
