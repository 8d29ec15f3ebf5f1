// The rules for calling the host: wrapped calls, memory calls, low-level messages and the
// statuses SDK codes give.
#ifndef EMCCDGRAB_WRAPPED_CALLS_H
#define EMCCDGRAB_WRAPPED_CALLS_H

#include <cstddef>
#include <cstdint>

#include "velmora.h"

// Source name the host's tracing and memory checker receive for every call of the plug-in.
#define FG_SOURCE_NAME ".\\CIOAndor"

// Low-level messages reach the host's printer only while VDoLowError is set; a text with a
// "%d" is formatted with code first.
void PrintLowLevelMessage(const char *text);
void PrintLowLevelCode(const char *format, int32_t code);

// SDK ATM_SUCCESS gives FG_OK, "not supported" or "not available" FG_ERR_NOT_AVAILABLE, any other
// code FG_ERR_SET_PARAM.
int32_t StatusFromSdk(uint32_t code);

// Steps of the wrapped-call pattern; the macros below supply text and line.
void SpyProcCall(const char *text, int32_t line);
int32_t ProcessCallError(const char *text, int32_t status, int32_t line);
// FG_OK when the call succeeded, else what the error processor makes of its status.
inline int32_t FinishWrappedCall(const char *text, int32_t status, int32_t line) {
  return status == FG_OK ? FG_OK : ProcessCallError(text, status, line);
}

// The host's memory calls take void**; the plug-in passes typed pointer cells.
template <typename T>
inline int32_t VXAlloc(Vproc proc_id, size_t size, T **ptr) {
  void *block = nullptr;
  const int32_t status = VXAlloc(proc_id, size, &block);
  if (status == FG_OK) *ptr = static_cast<T *>(block);
  return status;
}
template <typename T>
inline int32_t VXAllocMemCheck(Vproc proc_id, size_t size, const char *file, int32_t line,
                               int32_t id, T **ptr) {
  void *block = nullptr;
  const int32_t status = VXAllocMemCheck(proc_id, size, file, line, id, &block);
  if (status == FG_OK) *ptr = static_cast<T *>(block);
  return status;
}
// Writing variable 64 passes a null value address, which the traces spell ((void *)0).
inline int32_t VAccessGlVar(Vproc proc_id, int32_t var, int32_t mode, void *value, double real,
                            char *str, Vkey key, int32_t index) {
  return VAccessGlVar(proc_id, var, mode, static_cast<int32_t *>(value), real, str, key, index);
}

// Memory calls as the host spells them: the tracking variant while memory tracing is on. The
// standard build traces the expansion, so a continued line starts in the first column: no space
// enters the text where the line breaks.
// clang-format off
#define VAlloc(PROC, SIZE, PTR) (VTraceMemory?VXAllocMemCheck(PROC,SIZE,FG_SOURCE_NAME,\
(long)__LINE__,-112,PTR):VXAlloc(PROC,SIZE,PTR))
#define VFree(PROC, PTR) (VTraceMemory?VXFreeMemCheck(PROC,PTR,FG_SOURCE_NAME,(long)__LINE__):\
VXFree(PROC,PTR))
// clang-format on

// Wrapped call: spy hook, call, error processor. The parallel build traces the call as
// written, the standard build as expanded. Write each wrapped call on one source line: the
// traced line is the line of the call.
#define FG_STRINGIZE_(X) #X
#define FG_STRINGIZE(X) FG_STRINGIZE_(X)
#ifdef FG_PARALLEL
#define FG_WRAPPED(CALL) FG_WRAPPED_AS(#CALL, CALL)
#define FG_WRAPPED_RESULT(CALL) FG_WRAPPED_RESULT_AS(#CALL, CALL)
#else
#define FG_WRAPPED(CALL) FG_WRAPPED_AS(FG_STRINGIZE(CALL), CALL)
#define FG_WRAPPED_RESULT(CALL) FG_WRAPPED_RESULT_AS(FG_STRINGIZE(CALL), CALL)
#endif
// An expression: FG_OK, or the status the wrapped-call rule gives for the failure.
#define FG_WRAPPED_RESULT_AS(TEXT, CALL) \
  (SpyProcCall(TEXT, __LINE__), FinishWrappedCall(TEXT, (CALL), __LINE__))
// A statement: a failure returns that status from the enclosing function.
#define FG_WRAPPED_AS(TEXT, CALL)                                              \
  do {                                                                         \
    const int32_t fg_call_status_ = FG_WRAPPED_RESULT_AS(TEXT, CALL);          \
    if (fg_call_status_ != FG_OK) return fg_call_status_;                      \
  } while (0)

#endif  // EMCCDGRAB_WRAPPED_CALLS_H
