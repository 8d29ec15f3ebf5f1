/* Test controls of the stand-in host library: allocation tracking, fault injection, captures. */
#ifndef VELMORA_CONTROL_H
#define VELMORA_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "velmora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of the stand-in host's own failures; kHostCheckMeanings (StatusCodes.h) gives what
 * each means. */
#define VHOST_ERR_ARGUMENT 5397
#define VHOST_ERR_BAD_FREE 5398
#define VHOST_ERR_NO_MEMORY 5399

/* Largest block the allocator and VNewImage hand out, in bytes. */
#define VHOST_MAX_BLOCK (1u << 30)

/* Captures keep the most recent VTEST_CAPTURE_LIMIT entries of each kind. The ...Count
 * functions give the number retained and index i runs over them from the oldest (0) to the
 * newest; the ...Total functions count every entry since the reset. A returned text stays valid
 * until its entry is dropped or the next VTestReset. Out-of-range indices give null or 0. */
#define VTEST_CAPTURE_LIMIT 65536

/* Clears captures, counters and faults; VProcessErr returns 1 again, variable 64 is 0,
 * VDoLowError, VTraceMemory and the spy bytes of VROInfo are 0. Live blocks and host images
 * stay live and counted; the echo setting stays. */
void VTestReset(void);

/* Class-record version this host library was built for: 4 (velmora) or 3 (parvelmora). */
int32_t VTestInterfaceVersion(void);

/* Allocation tracking of VXAlloc/VXAllocMemCheck against VXFree/VXFreeMemCheck. The list of
 * VFgGetDefaults is a tracked block too. Fresh blocks are filled with 0xCD, released ones with
 * 0xDD before they go back, so reliance on zeroed or released memory shows. */
int64_t VTestLiveBlocks(void);   /* blocks handed out and not yet released */
int64_t VTestLiveBytes(void);
int64_t VTestAllocCount(void);   /* successful allocations since the last reset */
int64_t VTestFreeCount(void);    /* successful releases since the last reset */
int64_t VTestBadFrees(void);     /* releases of a pointer that is not live (unknown or twice) */
/* Source, line and id of the last VXAllocMemCheck; file null when none was made. */
const char *VTestLastCheckFile(void);
int32_t VTestLastCheckLine(void);
int32_t VTestLastCheckId(void);

/* Fault injection, counted from the call of the control. Calls of service (its name) return
 * status without effect: after `skip` further calls that behave normally, the next `count` calls
 * (count -1: every later call). One rule per service: a new one replaces it, count 0 removes it;
 * an unknown name matches no call. "VXAlloc" covers VXAllocMemCheck too, "VXFree" VXFreeMemCheck;
 * the others are "VAccessGlVar", "VNewImage" and "VFgGetDefaults" (whose list allocation is
 * not a call of "VXAlloc"). */
void VTestFail(const char *service, int32_t status, int32_t skip, int32_t count);
int64_t VTestFaultsInjected(void);                   /* failures injected since the reset */
/* proc_id of the last service call that takes one (allocator, VAccessGlVar, VNewImage,
 * VFgGetDefaults); null after the reset. */
Vproc VTestLastProcId(void);

/* What VProcessErr returns (1 by default: the failed status is reported unchanged). */
void VTestSetProcessErrResult(int32_t status);
int32_t VTestProcessErrCount(void);
/* The ith VProcessErr call since the reset: its text, status and line. */
const char *VTestProcessErrText(int32_t i);
int32_t VTestProcessErrStatus(int32_t i);
int32_t VTestProcessErrLine(int32_t i);
const char *VTestProcessErrFile(int32_t i);
int64_t VTestProcessErrTotal(void);

/* Texts given to IOPrintErrorMessage since the reset, in order. */
int32_t VTestMessageCount(void);
const char *VTestMessage(int32_t i);
int64_t VTestMessageTotal(void);

/* IOSpyProcCall calls since the reset: text, line and source name. */
int32_t VTestSpyCount(void);
const char *VTestSpyText(int32_t i);
int32_t VTestSpyLine(int32_t i);
const char *VTestSpyFile(int32_t i);
int64_t VTestSpyTotal(void);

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
int64_t VTestLiveImages(void);  /* pixel blocks handed out and not released */
/* Returns the element's pixel block, when this host made it, and clears the pointer. */
void VReleaseImage(Vimage *image);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_CONTROL_H */
