// Geometry: the image part and binning rules, from the open's request to the camera's region.
#ifndef EMCCDGRAB_GEOMETRY_H
#define EMCCDGRAB_GEOMETRY_H

#include <cstddef>
#include <cstdint>

#include "HostBinding.h"

// Reads the sensor size and turns the open's resolution and image part into binning factors and
// a part on the binned sensor; FG_OK or the status the open fails with.
int32_t OpenGeometry(FGInstance *fginst, InstanceInfo *currInst);

// Bytes of one full-sensor frame buffer; false when the size does not fit in size_t.
bool FrameBufferBytes(const FGInstance *fginst, size_t *bytes);

// Pixels of one delivered image.
uint64_t ImagePixels(const FGOpenParams &params);

// Programs the region, binning, read mode and acquisition mode, then prepares the acquisition.
// Returns an SDK code: ATM_SUCCESS, or the code of the first step that failed.
uint32_t PrepareAcqParam(FGInstance *fginst);

#endif  // EMCCDGRAB_GEOMETRY_H
