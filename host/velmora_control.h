/* Test controls of the stand-in host library: allocation tracking, fault injection, captures. */
#ifndef VELMORA_CONTROL_H
#define VELMORA_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "velmora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clears captures, counters and faults; VProcessErr returns 1 again, variable 64 is 0,
 * VDoLowError, VTraceMemory and the spy bytes of VROInfo are 0. Live blocks stay live and
 * counted. */
void VTestReset(void);

/* Allocation tracking of VXAlloc/VXAllocMemCheck against VXFree/VXFreeMemCheck. */
int64_t VTestLiveBlocks(void);   /* blocks handed out and not yet released */
int64_t VTestLiveBytes(void);
int64_t VTestAllocCount(void);   /* successful allocations since the last reset */
int64_t VTestFreeCount(void);    /* successful releases since the last reset */
int64_t VTestBadFrees(void);     /* releases of a pointer that is not live (unknown or twice) */
/* Source, line and id of the last VXAllocMemCheck; file null when none was made. */
const char *VTestLastCheckFile(void);
int32_t VTestLastCheckLine(void);
int32_t VTestLastCheckId(void);

/* Fault injection, counted from the call of the control: the nth next call (1 = the very next)
 * fails with status, without effect; n = 0 switches the fault off. */
void VTestFailAlloc(int64_t nth, int32_t status);
void VTestFailFree(int64_t nth, int32_t status);
void VTestFailGlVar(int64_t nth, int32_t status);
void VTestFailNewImage(int64_t nth, int32_t status);

/* What VProcessErr returns (1 by default: the failed status is reported unchanged). */
void VTestSetProcessErrResult(int32_t status);
int32_t VTestProcessErrCount(void);
/* The ith VProcessErr call since the reset: its text, status and line. */
const char *VTestProcessErrText(int32_t i);
int32_t VTestProcessErrStatus(int32_t i);
int32_t VTestProcessErrLine(int32_t i);

/* Texts given to IOPrintErrorMessage since the reset, in order. */
int32_t VTestMessageCount(void);
const char *VTestMessage(int32_t i);

/* IOSpyProcCall calls since the reset: text, line and source name. */
int32_t VTestSpyCount(void);
const char *VTestSpyText(int32_t i);
int32_t VTestSpyLine(int32_t i);
const char *VTestSpyFile(int32_t i);

/* Echo to stderr as they arrive, for tools: spy texts, printed messages. */
void VTestSetEcho(int spy, int messages);

/* Host global variable 64 and the count of VAccessGlVar calls since the reset. */
int32_t VTestGlobalVar64(void);
void VTestSetGlobalVar64(int32_t value);
int32_t VTestGlVarCount(void);

/* Host images: VNewImage gives each Vimage element a pixel block and reuses that block for the
 * next image of the same element when it is large enough, as a host recycles image memory.
 * Image memory is not part of the allocation tracking above. */
int64_t VTestImageAllocs(void); /* fresh pixel blocks since the reset */
void VReleaseImage(Vimage *image);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_CONTROL_H */
