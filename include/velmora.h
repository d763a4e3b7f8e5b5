/* The applet's exported C interface (libVelmora.so).
 *
 * A host opens the applet with Std_entry, keeps the returned applet handle as the first
 * word of its own grabber structure (Fg_Struct) and passes a pointer to that structure
 * to every Fg_ and Shad_ call. Results are 0 or non-negative on success and a negative
 * code from velmora_errors.h on failure. Cells that hold addresses are pointer-sized. */
#ifndef VELMORA_H
#define VELMORA_H

#include <stdint.h>

#include "velmora_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VELMORA_EXPORT __attribute__((visibility("default")))

/* The host's grabber structure; the applet reads only the first word. */
typedef struct Fg_Struct {
  void* appletHandle;
} Fg_Struct;

/* Shading coefficient manager handed out by Fg_AllocShading; opaque to the host. */
#ifdef __cplusplus
}
class ShadingMaster;
extern "C" {
#else
typedef struct ShadingMaster ShadingMaster;
#endif

/* DMA memory handle issued by the host (the board's host API). */
typedef void* VelmoraMemHandle;

/* Value type codes of Fg_setParameterWithType / Fg_getParameterWithType. */
enum {
  FG_PARAM_TYPE_AUTO = -1, /* no type given: the parameter's own */
  FG_PARAM_TYPE_INT32_T = 1,
  FG_PARAM_TYPE_UINT32_T = 2,
  FG_PARAM_TYPE_INT64_T = 3,
  FG_PARAM_TYPE_UINT64_T = 4,
  FG_PARAM_TYPE_DOUBLE = 5,
  FG_PARAM_TYPE_CHAR_PTR = 6
};

/* OR-ed into a parameter id on a get: the access bits, the minimum or the maximum. */
#define FG_PARAMETER_QUERY_ACCESS 0x80000000u
#define FG_PARAMETER_QUERY_MIN 0xC0000000u
#define FG_PARAMETER_QUERY_MAX 0x40000000u
#define FG_PARAMETER_ID_MASK 0x3FFFFFFFu

/* Access bits answered by the access query. */
#define FG_PARAMETER_ACCESS_READ 1
#define FG_PARAMETER_ACCESS_WRITE 2
#define FG_PARAMETER_ACCESS_WRITE_WHILE_ACQUIRING 4

/* Acquisition modes of Fg_AcquireEx. */
#define ACQ_STANDARD 1
#define ACQ_BLOCK 2

/* The only status query of Fg_getStatusEx: 1 while the channel is not started, 0 once started. */
#define FG_STATUS_QUERY_IDLE 100

/* ---- Entry and identification ---- */
VELMORA_EXPORT void* Std_entry(uint32_t boardHandle, int* err, int slaveMode);
/* out1/out2: pointer-sized cells (integers or addresses), either may be null. */
VELMORA_EXPORT int Info(int query, int arg1, int arg2, intptr_t* out1, intptr_t* out2);

/* ---- Fg_ family ---- */
VELMORA_EXPORT int Fg_getAppletId(Fg_Struct* fg);
VELMORA_EXPORT int Fg_setParameterWithType(Fg_Struct* fg, int paramId, const void* value,
                                           unsigned int port, int type);
VELMORA_EXPORT int Fg_getParameterWithType(Fg_Struct* fg, int paramId, void* value,
                                           unsigned int port, int type);
VELMORA_EXPORT int Fg_getParameterInfoXML(Fg_Struct* fg, int port, char* buffer,
                                          unsigned int* size);
VELMORA_EXPORT int Fg_getNrOfParameter(Fg_Struct* fg);
VELMORA_EXPORT int Fg_getParameterId(Fg_Struct* fg, int index);
VELMORA_EXPORT const char* Fg_getParameterName(Fg_Struct* fg, int index);
VELMORA_EXPORT int Fg_getParameterIdByName(Fg_Struct* fg, const char* name);
/* Address of the port's root category record of the description tree. */
VELMORA_EXPORT intptr_t Fg_getParameterInfo(Fg_Struct* fg, int port);
VELMORA_EXPORT int Fg_getStatusEx(Fg_Struct* fg, int param, int data, unsigned int dmaIndex,
                                  VelmoraMemHandle memHandle);
VELMORA_EXPORT int Fg_saveConfig(Fg_Struct* fg, const char* fileName);
VELMORA_EXPORT int Fg_loadConfig(Fg_Struct* fg, const char* fileName);
/* What the last Fg_loadConfig refused to apply (a value the parameter would refuse from a
 * host), one "Port A KEY=value" line each (a custom parameter: "Port A KEY"); the size
 * protocol of Fg_getParameterInfoXML. After a load that returned ERR_ACQUISITION_ACTIVE
 * (nothing applied), the lines are the values that held it back: values of a port whose DMA
 * runs that the file would change and that may not change during acquisition.
 * Not in VELMORA_EXPORT_LIST: a host resolves it when it wants the report. */
VELMORA_EXPORT int Fg_getLoadConfigRefused(Fg_Struct* fg, char* buffer, unsigned int* size);
VELMORA_EXPORT int Fg_AcquireEx(Fg_Struct* fg, unsigned int dmaIndex, int picCount, int mode,
                                VelmoraMemHandle memHandle);
VELMORA_EXPORT int Fg_stopAcquireEx(Fg_Struct* fg, unsigned int dmaIndex,
                                    VelmoraMemHandle memHandle);
VELMORA_EXPORT int Fg_getLastPicNumberEx(Fg_Struct* fg, unsigned int dmaIndex,
                                         VelmoraMemHandle memHandle);
VELMORA_EXPORT int Fg_getLastPicNumberBlockingEx(Fg_Struct* fg, int picNr, unsigned int dmaIndex,
                                                 int timeout, VelmoraMemHandle memHandle);
VELMORA_EXPORT int Fg_FreeGrabber(Fg_Struct* fg);
VELMORA_EXPORT int Fg_getLastErrorNumber(Fg_Struct* fg);
VELMORA_EXPORT ShadingMaster* Fg_AllocShading(Fg_Struct* fg, int value, int port);
VELMORA_EXPORT int Fg_FreeShading(Fg_Struct* fg, ShadingMaster* manager);

/* ---- Shad_ family (fg is not used) ---- */
VELMORA_EXPORT int Shad_GetAccess(Fg_Struct* fg, ShadingMaster* m);
VELMORA_EXPORT int Shad_FreeAccess(Fg_Struct* fg, ShadingMaster* m);
VELMORA_EXPORT int Shad_SetSubValueLine(Fg_Struct* fg, ShadingMaster* m, int x, int channel,
                                        float value);
VELMORA_EXPORT int Shad_SetMultValueLine(Fg_Struct* fg, ShadingMaster* m, int x, int channel,
                                         float value);
VELMORA_EXPORT int Shad_SetFixedPatternNoiseLine(Fg_Struct* fg, ShadingMaster* m, int x,
                                                 int channel, int on);
VELMORA_EXPORT int Shad_GetMaxLine(Fg_Struct* fg, ShadingMaster* m);
VELMORA_EXPORT int Shad_WriteActLine(Fg_Struct* fg, ShadingMaster* m, int line);

/* ---- Function-pointer types, for resolving the exports with dlsym ---- */
typedef void* (*Std_entry_t)(uint32_t, int*, int);
typedef int (*Info_t)(int, int, int, intptr_t*, intptr_t*);
typedef int (*Fg_getAppletId_t)(Fg_Struct*);
typedef int (*Fg_setParameterWithType_t)(Fg_Struct*, int, const void*, unsigned int, int);
typedef int (*Fg_getParameterWithType_t)(Fg_Struct*, int, void*, unsigned int, int);
typedef int (*Fg_getParameterInfoXML_t)(Fg_Struct*, int, char*, unsigned int*);
typedef int (*Fg_getNrOfParameter_t)(Fg_Struct*);
typedef int (*Fg_getParameterId_t)(Fg_Struct*, int);
typedef const char* (*Fg_getParameterName_t)(Fg_Struct*, int);
typedef int (*Fg_getParameterIdByName_t)(Fg_Struct*, const char*);
typedef intptr_t (*Fg_getParameterInfo_t)(Fg_Struct*, int);
typedef int (*Fg_getStatusEx_t)(Fg_Struct*, int, int, unsigned int, VelmoraMemHandle);
typedef int (*Fg_saveConfig_t)(Fg_Struct*, const char*);
typedef int (*Fg_loadConfig_t)(Fg_Struct*, const char*);
typedef int (*Fg_getLoadConfigRefused_t)(Fg_Struct*, char*, unsigned int*);
typedef int (*Fg_AcquireEx_t)(Fg_Struct*, unsigned int, int, int, VelmoraMemHandle);
typedef int (*Fg_stopAcquireEx_t)(Fg_Struct*, unsigned int, VelmoraMemHandle);
typedef int (*Fg_getLastPicNumberEx_t)(Fg_Struct*, unsigned int, VelmoraMemHandle);
typedef int (*Fg_getLastPicNumberBlockingEx_t)(Fg_Struct*, int, unsigned int, int,
                                               VelmoraMemHandle);
typedef int (*Fg_FreeGrabber_t)(Fg_Struct*);
typedef int (*Fg_getLastErrorNumber_t)(Fg_Struct*);
typedef ShadingMaster* (*Fg_AllocShading_t)(Fg_Struct*, int, int);
typedef int (*Fg_FreeShading_t)(Fg_Struct*, ShadingMaster*);
typedef int (*Shad_GetAccess_t)(Fg_Struct*, ShadingMaster*);
typedef int (*Shad_FreeAccess_t)(Fg_Struct*, ShadingMaster*);
typedef int (*Shad_SetSubValueLine_t)(Fg_Struct*, ShadingMaster*, int, int, float);
typedef int (*Shad_SetMultValueLine_t)(Fg_Struct*, ShadingMaster*, int, int, float);
typedef int (*Shad_SetFixedPatternNoiseLine_t)(Fg_Struct*, ShadingMaster*, int, int, int);
typedef int (*Shad_GetMaxLine_t)(Fg_Struct*, ShadingMaster*);
typedef int (*Shad_WriteActLine_t)(Fg_Struct*, ShadingMaster*, int);

/* Every export by name, in one list: X(name). */
#define VELMORA_EXPORT_LIST(X)                                                        \
  X(Std_entry)                                                                        \
  X(Info)                                                                             \
  X(Fg_getAppletId)                                                                   \
  X(Fg_setParameterWithType)                                                          \
  X(Fg_getParameterWithType)                                                          \
  X(Fg_getParameterInfoXML)                                                           \
  X(Fg_getNrOfParameter)                                                              \
  X(Fg_getParameterId)                                                                \
  X(Fg_getParameterName)                                                              \
  X(Fg_getParameterIdByName)                                                          \
  X(Fg_getParameterInfo)                                                              \
  X(Fg_getStatusEx)                                                                   \
  X(Fg_saveConfig)                                                                    \
  X(Fg_loadConfig)                                                                    \
  X(Fg_AcquireEx)                                                                     \
  X(Fg_stopAcquireEx)                                                                 \
  X(Fg_getLastPicNumberEx)                                                            \
  X(Fg_getLastPicNumberBlockingEx)                                                    \
  X(Fg_FreeGrabber)                                                                   \
  X(Fg_getLastErrorNumber)                                                            \
  X(Fg_AllocShading)                                                                  \
  X(Fg_FreeShading)                                                                   \
  X(Shad_GetAccess)                                                                   \
  X(Shad_FreeAccess)                                                                  \
  X(Shad_SetSubValueLine)                                                             \
  X(Shad_SetMultValueLine)                                                            \
  X(Shad_SetFixedPatternNoiseLine)                                                    \
  X(Shad_GetMaxLine)                                                                  \
  X(Shad_WriteActLine)

#ifdef __cplusplus
}
#endif
#endif
