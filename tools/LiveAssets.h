// The files of web/, embedded in the tool at build time (the table is generated).
#ifndef EMCCD_ACQ_LIVE_ASSETS_H
#define EMCCD_ACQ_LIVE_ASSETS_H

#include <cstddef>

namespace acq {

struct LiveAsset {
  const char *path;  // "/index.html"
  const unsigned char *data;
  size_t size;
};
extern const LiveAsset kLiveAssets[];
extern const size_t kLiveAssetCount;

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_ASSETS_H
