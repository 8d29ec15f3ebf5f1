// Geometry: the image part and binning rules, from the open's request to the camera's region.
#ifndef EMCCDGRAB_GEOMETRY_H
#define EMCCDGRAB_GEOMETRY_H

#include <cstddef>
#include <cstdint>

#include "SlotRecords.h"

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
// With crop mode on, sends the crop and sets the region's start to the sensor's corner; otherwise
// changes nothing (AcquisitionModes.cpp).
uint32_t PrepareCrop(const FGInstance *fginst, const InstanceInfo *currInst, int32_t *first_column,
                     int32_t *first_row);

#endif  // EMCCDGRAB_GEOMETRY_H
