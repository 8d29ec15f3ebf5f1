/* The SDK and simulator headers compile as C: a C application can drive the simulated camera. */
#include "ATMCD32D.h"
#include "atmcd_sim.h"

int SimDriveFromC(void);

/* Initialises the camera from C and returns its sensor width, or -1. */
int SimDriveFromC(void) {
  char dir[1] = {0};
  int width = 0;
  int height = 0;
  if (Initialize(dir) != ATM_SUCCESS) return -1;
  if (GetDetector(&width, &height) != ATM_SUCCESS) return -1;
  return width;
}
