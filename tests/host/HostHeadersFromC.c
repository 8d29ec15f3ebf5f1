/* The host headers as a C application sees them: they compile as C and the services link. */
#include "velmora.h"
#include "velmora_control.h"

int HostHeadersFromC(void);

/* 0 when allocation, release and the controls work from C; otherwise the failing step. */
int HostHeadersFromC(void) {
  void *block = NULL;
  const int64_t live = VTestLiveBlocks();
  if (VXAlloc(NULL, 8, &block) != FG_OK || block == NULL) return 1;
  if (VTestLiveBlocks() != live + 1) return 2;
  if (VXFree(NULL, block) != FG_OK) return 3;
  if (VXFree(NULL, block) != VHOST_ERR_BAD_FREE) return 4;
  if (sizeof(Vcpar) != 16) return 5;
  return 0;
}
