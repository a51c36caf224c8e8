/*
 * A decoder module for the plug-in host's tests. Its format ("KTPIC") carries the two
 * blocks a module hands over, so a test can build any header and pixel block:
 *   "KTPIC\0", uint32 info size, uint32 bits size (0xFFFFFFFF: hand over no bits block),
 *   the info block, the bits block.
 * A file starting "KTFAIL" gives result 1. TEST_PLUGIN_VARIANT makes the module variants
 * the registration tests need.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imageio/SpiPlugin.h"

/* The variants: what each announces. */
#if TEST_PLUGIN_VARIANT == 1
static const char* const Formats[] = {"*.pi;*.PIC", "*.mag", "*.ktp"};
#elif TEST_PLUGIN_VARIANT == 2
static const char* const Formats[] = {" *.KTP ;;*.kt2"};
#elif TEST_PLUGIN_VARIANT == 3
#define TEST_PLUGIN_VERSION "00AM"
static const char* const Formats[] = {"*.old"};
#elif TEST_PLUGIN_VARIANT == 4
#define TEST_PLUGIN_ANSWERS_EVERYTHING
static const char* const Formats[] = {"*.many"};
#elif TEST_PLUGIN_VARIANT == 5
#define TEST_PLUGIN_NO_PICTURE
static const char* const Formats[] = {"*.nod"};
#elif TEST_PLUGIN_VARIANT == 6
#define TEST_PLUGIN_COUNTS_DECODES
static const char* const Formats[] = {"*.ktp"};
#endif

#ifndef TEST_PLUGIN_VERSION
#define TEST_PLUGIN_VERSION SPI_PLUGIN_VERSION
#endif
#define FORMAT_COUNT ((int)(sizeof Formats / sizeof Formats[0]))

static void CopyText(char* buffer, int length, const char* text) {
  if (length <= 0) return;
  strncpy(buffer, text, (size_t)length - 1);
  buffer[length - 1] = '\0';
}

int GetPluginInfo(int infoNumber, char* buffer, int bufferLength) {
  if (infoNumber == 0) {
    CopyText(buffer, bufferLength, TEST_PLUGIN_VERSION);
    return 4;
  }
#ifdef TEST_PLUGIN_ANSWERS_EVERYTHING
  CopyText(buffer, bufferLength, Formats[0]);
  return 1;
#else
  if (infoNumber % 2 == 0 && infoNumber / 2 - 1 < FORMAT_COUNT) {
    CopyText(buffer, bufferLength, Formats[infoNumber / 2 - 1]);
    return 1;
  }
  return 0;
#endif
}

#ifndef TEST_PLUGIN_NO_PICTURE
static uint32_t ReadU32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static int Decode(const char* fileName, intptr_t offset, unsigned int flags, void** info, void** bits,
                  SpiProgressCallback progress, intptr_t data) {
  (void)progress, (void)data;
  if (offset != 0 || flags != 0) return 3;
  FILE* file = fopen(fileName, "rb");
  if (!file) return 4;
  unsigned char head[14];
  int result = 2;
  if (fread(head, 1, 6, file) == 6 && memcmp(head, "KTFAIL", 6) == 0) {
    result = 1;
  } else if (memcmp(head, "KTPIC", 6) == 0 && fread(head + 6, 1, 8, file) == 8) {
    const uint32_t infoSize = ReadU32(head + 6), bitsSize = ReadU32(head + 10);
    void* infoBlock = malloc(infoSize ? infoSize : 1);
    void* bitsBlock = bitsSize == 0xFFFFFFFFu ? NULL : malloc(bitsSize ? bitsSize : 1);
    if (infoBlock && fread(infoBlock, 1, infoSize, file) == infoSize &&
        (!bitsBlock || fread(bitsBlock, 1, bitsSize, file) == bitsSize)) {
      *info = infoBlock;
      *bits = bitsBlock;
      result = 0;
    } else {
      free(infoBlock);
      free(bitsBlock);
    }
  }
  fclose(file);
  return result;
}

#ifdef TEST_PLUGIN_COUNTS_DECODES
#include <unistd.h>

/* The most decodes that ran at once, each held open a while so that overlaps show. */
static int Running, MostRunning;
int MostDecodesAtOnce(void) { return __atomic_load_n(&MostRunning, __ATOMIC_SEQ_CST); }

int GetPicture(const char* fileName, intptr_t offset, unsigned int flags, void** info, void** bits,
               SpiProgressCallback progress, intptr_t data) {
  const int now = __atomic_add_fetch(&Running, 1, __ATOMIC_SEQ_CST);
  int most = __atomic_load_n(&MostRunning, __ATOMIC_SEQ_CST);
  while (now > most && !__atomic_compare_exchange_n(&MostRunning, &most, now, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  usleep(20000);
  const int result = Decode(fileName, offset, flags, info, bits, progress, data);
  __atomic_sub_fetch(&Running, 1, __ATOMIC_SEQ_CST);
  return result;
}
#else
int GetPicture(const char* fileName, intptr_t offset, unsigned int flags, void** info, void** bits,
               SpiProgressCallback progress, intptr_t data) {
  return Decode(fileName, offset, flags, info, bits, progress, data);
}
#endif
#endif
