/* Design runtime (libhwdrt.so): loads a design container and answers its
 * register-table queries. Register handles are register indexes (1..count). */
#ifndef VELMORA_HWDRT_H
#define VELMORA_HWDRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HWDRT_API __attribute__((visibility("default")))

/* Loads a container file. A name without a directory is looked up in the
 * installation's design folder (<install>/designs/). Returns the design handle,
 * 0 when the file is missing, malformed or of another board type. */
HWDRT_API uint32_t HwdLoadHwdFileWithType(const char* fileName, int boardType, int flags);
/* Loads a container from memory (copied). 0 when malformed. */
HWDRT_API uint32_t HwdLoadDesignFromBuffer(const void* buffer, uint32_t length, int flags);
HWDRT_API void HwdUnloadHwdFile(uint32_t designHandle);

/* 0 when the design has no register of that name (or the handle is unknown). */
HWDRT_API uint32_t HwdGetRegisterByName(uint32_t designHandle, const char* name);
/* Width in bits of a register given by handle or index (they coincide); 0 when unknown. */
HWDRT_API int HwdGetRegisterBitRange(uint32_t designHandle, uint32_t registerHandle);
HWDRT_API int HwdGetNrOfRegister(uint32_t designHandle);
/* index from 1 to HwdGetNrOfRegister; null outside. Owned by the runtime. */
HWDRT_API const char* HwdGetRegisterName(uint32_t designHandle, int index);
/* 1 = write register (the host writes it), 0 = read register, -1 unknown. */
HWDRT_API int HwdGetRegisterDirection(uint32_t designHandle, int index);

/* Beyond what the applet calls: what the simulated board needs to build its register file. */
HWDRT_API int HwdGetRegisterPowerUp(uint32_t designHandle, int index, uint64_t* value);
HWDRT_API int HwdGetRegisterAddress(uint32_t designHandle, int index, uint32_t* address);
HWDRT_API const char* HwdGetDesignName(uint32_t designHandle);
HWDRT_API int HwdGetDesignType(uint32_t designHandle);

#ifdef __cplusplus
}
#endif
#endif
