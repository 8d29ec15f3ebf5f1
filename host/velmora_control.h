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

/* Captures keep the most recent VTEST_CAPTURE_LIMIT entries of each kind. */
#define VTEST_CAPTURE_LIMIT 65536

/* The kinds of capture and what their entries hold. */
#define VTEST_PROCESS_ERRORS 0 /* VProcessErr calls: text, status, line, source file */
#define VTEST_MESSAGES 1       /* texts given to IOPrintErrorMessage: text only */
#define VTEST_SPIES 2          /* IOSpyProcCall calls: text, line, source file */

/* One captured entry; what its kind does not hold is empty or 0. */
typedef struct VTestCapture {
  const char *text;
  const char *file;
  int32_t status;
  int32_t line;
} VTestCapture;

/* The one reader of the captures. Returns the number of entries of kind retained; index i runs
 * over them from the oldest (0) to the newest. *entry, when given, receives entry i (null texts
 * and zeros when i is out of range); *total, when given, the count of every entry of the kind
 * since the reset. A text stays valid until its entry is dropped or the next VTestReset. An
 * unknown kind has no entries. */
int32_t VTestCaptured(int32_t kind, int32_t i, VTestCapture *entry, int64_t *total);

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
