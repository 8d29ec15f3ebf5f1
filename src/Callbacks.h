// The callbacks of the class record, by unit.
#ifndef EMCCDGRAB_CALLBACKS_H
#define EMCCDGRAB_CALLBACKS_H

#include <cstdint>

#include "velmora.h"

// Declares the calls that drive a camera through its slot: FGOpenRequest reserves the slot, and
// FGOpen must follow before FGClose has anything to release.
FGInstance **FGOpenRequest(Vproc proc_id, FGInstance *fginst);
int32_t FGNoOp(Vproc proc_id, FGInstance *fginst, void *, void *, void *, int32_t);
int32_t FGZeroCount(Vproc proc_id, FGInstance *fginst, void *, void *, void *, int32_t *count);

// Sizes the frame buffers for the whole sensor, so a smaller image part or binning set later still
// fits; 14 bits per channel take (14 + 7) / 8 = 2 bytes.
int32_t FGOpen(Vproc proc_id, FGInstance *fginst);
// Returns FG_OK at once when the slot has no board, so closing twice is harmless. Each freed
// buffer is nulled, so a retry after a failed release skips it.
int32_t FGClose(Vproc proc_id, FGInstance *fginst);

int32_t FGGrab(Vproc proc_id, FGInstance *fginst, Vimage *image, int32_t *num_image);
int32_t FGGrabStartAsync(Vproc proc_id, FGInstance *fginst, double max_delay);
int32_t FGGrabAsync(Vproc proc_id, FGInstance *fginst, double max_delay, Vimage *image,
                    int32_t *num_image);
int32_t FGGrabExtended(Vproc proc_id, FGInstance *fginst, void *, void *, void *, void *,
                       int32_t *);
int32_t FGGrabExtendedAsync(Vproc proc_id, FGInstance *fginst, double max_delay, void *, void *,
                            void *, void *, int32_t *);

int32_t FGSetParam(Vproc proc_id, FGInstance *fginst, const char *name, Vcpar *value);
int32_t FGGetParam(Vproc proc_id, FGInstance *fginst, const char *name, Vcpar *values,
                   int32_t *num_values);
int32_t FGInfo(Vproc proc_id, int32_t query, const char **info, Vcpar **values,
               int32_t *num_values);

#endif  // EMCCDGRAB_CALLBACKS_H
