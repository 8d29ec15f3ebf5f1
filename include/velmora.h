/* Velmora host interface: records, services and status codes a frame-grabber plug-in uses. */
#ifndef VELMORA_H
#define VELMORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The parallel host (parvelmora) is selected at build time with FG_PARALLEL; it lays out a
 * version-3 class record, the standard host a version-4 one. */
#ifdef FG_PARALLEL
#define FG_INTERFACE_VERSION 3
#else
#define FG_INTERFACE_VERSION 4
#endif

typedef void *Vproc; /* opaque handle of the current operator call */
typedef void *Vkey;

#define FG_OK 1 /* the host's success status */

/* Statuses a frame-grabber plug-in returns; kStatusMeanings (host/StatusCodes.h) gives what each
 * means. */
#define FG_ERR_BIT_DEPTH 5301
#define FG_ERR_ACQUISITION 5306
#define FG_ERR_RESOLUTION 5307
#define FG_ERR_IMAGE_PART 5308
#define FG_ERR_SETUP 5312
#define FG_ERR_COLOR_SPACE 5315
#define FG_ERR_DEVICE_USED 5319
#define FG_ERR_PARAM_NAME 5321
#define FG_ERR_TIMEOUT 5322
#define FG_ERR_PARAM_TYPE 5325
#define FG_ERR_PARAM_VALUE 5326
#define FG_ERR_NOT_SUPPORTED 5327
#define FG_ERR_SET_PARAM 5329
#define FG_ERR_GET_PARAM 5330
#define FG_ERR_NOT_AVAILABLE 5331

/* Type codes of a Vcpar. */
#define VPAR_INT 1
#define VPAR_REAL 2
#define VPAR_STRING 4

/* Pixel type of unsigned 16-bit images. */
#define VIMAGE_UINT16 1024

/* Modes of VAccessGlVar. Macros, not enumerators: call traces spell them as numbers. */
#define GV_WRITE_INFO 0
#define GV_READ_INFO 1

/* Room of the value array the host passes to FGGetParam. */
#define FG_MAX_PARAM_VALUES 1024

#define FG_MAX_INSTANCES 64
#define FG_TEXT_LEN 1024

/* One host control value; arrays of them have a stride of 16 bytes. */
typedef struct Vcpar {
  union {
    int32_t i;
    double d;
    const char *s;
  } value;
  uint8_t type; /* VPAR_INT, VPAR_REAL or VPAR_STRING */
  uint8_t unused[7];
} Vcpar;

/* Host image record; VNewImage sets pixels, the plug-in writes through it. */
typedef struct Vimage {
  int32_t type;
  void *pixels;
  int32_t width;
  int32_t height;
  uint8_t host_data[24];
} Vimage;

/* The open parameters, as the host keeps them in FGInstance and as the class record's defaults. */
typedef struct FGOpenParams {
  int32_t horizontal_resolution;
  int32_t vertical_resolution;
  int32_t image_width;
  int32_t image_height;
  int32_t start_row;
  int32_t start_column;
  int32_t field;
  int32_t bits_per_channel;
  char color_space[FG_TEXT_LEN];
  float real_param;
  uint8_t external_trigger;
  char camera_type[FG_TEXT_LEN];
  char device[FG_TEXT_LEN];
  uint8_t unused[3];
  int32_t port;
  int32_t int_param;
} FGOpenParams;

/* The host's per-instance record. */
typedef struct FGInstance {
  uint32_t host_data0;
  FGOpenParams params;
  uint8_t host_data1[12];
  int32_t width_max;
  int32_t height_max;
  int32_t num_channels;
  uint8_t async_grab;
  uint8_t host_data2[7];
  void *gen_pointer; /* the plug-in's slot for this instance */
} FGInstance;

typedef struct FGClass FGClass;

/* The thirteen callbacks, in class-record slot order. */
typedef FGInstance **(*FGOpenRequestFunc)(Vproc, FGInstance *);
typedef int32_t (*FGOpenFunc)(Vproc, FGInstance *);
typedef int32_t (*FGCloseFunc)(Vproc, FGInstance *);
typedef int32_t (*FGGrabFunc)(Vproc, FGInstance *, Vimage *image, int32_t *num_image);
typedef int32_t (*FGGrabStartAsyncFunc)(Vproc, FGInstance *, double max_delay);
typedef int32_t (*FGGrabAsyncFunc)(Vproc, FGInstance *, double max_delay, Vimage *image,
                                   int32_t *num_image);
typedef int32_t (*FGGrabExtendedFunc)(Vproc, FGInstance *, void *, void *, void *, void *,
                                      int32_t *);
typedef int32_t (*FGGrabExtendedAsyncFunc)(Vproc, FGInstance *, double max_delay, void *, void *,
                                           void *, void *, int32_t *);
typedef int32_t (*FGInfoFunc)(Vproc, int32_t query, const char **info, Vcpar **values,
                              int32_t *num_values);
typedef int32_t (*FGSetParamFunc)(Vproc, FGInstance *, const char *name, Vcpar *value);
typedef int32_t (*FGGetParamFunc)(Vproc, FGInstance *, const char *name, Vcpar *values,
                                  int32_t *num_values);
typedef int32_t (*FGNoOpFunc)(Vproc, FGInstance *, void *, void *, void *, int32_t);
typedef int32_t (*FGZeroCountFunc)(Vproc, FGInstance *, void *, void *, void *, int32_t *count);

/* The host's interface-class record, filled by the plug-in's FGInit. */
struct FGClass {
  uint8_t host_data0[1028];
  int32_t interface_version;
  uint8_t host_flag;
  uint8_t host_data1[3];
  int32_t host_int;
  int32_t max_instances;
  FGInstance *instance[FG_MAX_INSTANCES];
  FGOpenRequestFunc open_request;
  FGOpenFunc open;
  FGCloseFunc close;
  FGGrabFunc grab;
  FGGrabStartAsyncFunc grab_start_async;
  FGGrabAsyncFunc grab_async;
  FGGrabExtendedFunc grab_extended;
  FGGrabExtendedAsyncFunc grab_extended_async;
  FGInfoFunc info;
  FGSetParamFunc set_param;
  FGGetParamFunc get_param;
  FGNoOpFunc no_op;
  FGZeroCountFunc zero_count;
#if FG_INTERFACE_VERSION == 4
  uint32_t host_data2[2];
#endif
  FGOpenParams defaults;
};

/* The plug-in's one export. */
typedef int32_t (*FGInitFunc)(Vproc, FGClass *);

/* The host's read-only information record; spy tracing needs both spy bytes set. */
typedef struct VROInfoRecord {
  uint8_t host_data0[21];
  uint8_t spy_on;
  uint8_t host_data1[3];
  uint8_t spy_proc;
  uint8_t host_data2[6];
} VROInfoRecord;

/* Host data. */
extern uint8_t VTraceMemory;
extern int32_t VDoLowError;
extern VROInfoRecord VROInfo;

/* Host services; each returns a status, FG_OK on success. */
int32_t VXAlloc(Vproc proc_id, size_t size, void **ptr);
int32_t VXAllocMemCheck(Vproc proc_id, size_t size, const char *file, int32_t line, int32_t id,
                        void **ptr);
int32_t VXFree(Vproc proc_id, void *ptr);
int32_t VXFreeMemCheck(Vproc proc_id, void *ptr, const char *file, int32_t line);
int32_t IOSpyProcCall(const char *text, int32_t line, const char *file);
int32_t VProcessErr(const char *text, int32_t status, int32_t line, const char *file);
int32_t IOPrintErrorMessage(const char *text);
int32_t VAccessGlVar(Vproc proc_id, int32_t var, int32_t mode, int32_t *value, double real,
                     char *str, Vkey key, int32_t index);
int32_t VNewImage(Vproc proc_id, Vimage *image, int32_t type, int32_t width, int32_t height);
int32_t VFgGetDefaults(Vproc proc_id, FGClass *cls, Vcpar **values, int32_t *count);

#ifdef __cplusplus
}
#endif

/* The host interface is 32-bit: where pointers are 4 bytes, the records have the host's offsets. */
#if UINTPTR_MAX == 0xffffffffu
#ifdef __cplusplus
#define VELMORA_STATIC_ASSERT static_assert
#else
#define VELMORA_STATIC_ASSERT _Static_assert
#endif
VELMORA_STATIC_ASSERT(sizeof(Vcpar) == 16, "Vcpar is 16 bytes");
VELMORA_STATIC_ASSERT(offsetof(Vcpar, type) == 8, "Vcpar type at 8");
VELMORA_STATIC_ASSERT(sizeof(Vimage) == 40, "Vimage is 40 bytes");
VELMORA_STATIC_ASSERT(offsetof(Vimage, pixels) == 4, "pixel pointer at 4");
VELMORA_STATIC_ASSERT(sizeof(FGOpenParams) == 3120, "open parameters are 3120 bytes");
VELMORA_STATIC_ASSERT(offsetof(FGOpenParams, color_space) == 32, "color_space at 32");
VELMORA_STATIC_ASSERT(offsetof(FGOpenParams, real_param) == 1056, "real_param at 1056");
VELMORA_STATIC_ASSERT(offsetof(FGOpenParams, external_trigger) == 1060, "external_trigger");
VELMORA_STATIC_ASSERT(offsetof(FGOpenParams, camera_type) == 1061, "camera_type at 1061");
VELMORA_STATIC_ASSERT(offsetof(FGOpenParams, device) == 2085, "device at 2085");
VELMORA_STATIC_ASSERT(offsetof(FGOpenParams, port) == 3112, "port at 3112");
VELMORA_STATIC_ASSERT(offsetof(FGOpenParams, int_param) == 3116, "int_param at 3116");
VELMORA_STATIC_ASSERT(offsetof(FGInstance, params) == 4, "open parameters at 4");
VELMORA_STATIC_ASSERT(offsetof(FGInstance, width_max) == 3136, "width_max at 3136");
VELMORA_STATIC_ASSERT(offsetof(FGInstance, height_max) == 3140, "height_max at 3140");
VELMORA_STATIC_ASSERT(offsetof(FGInstance, num_channels) == 3144, "num_channels at 3144");
VELMORA_STATIC_ASSERT(offsetof(FGInstance, async_grab) == 3148, "async_grab at 3148");
VELMORA_STATIC_ASSERT(offsetof(FGInstance, gen_pointer) == 3156, "gen_pointer at 3156");
VELMORA_STATIC_ASSERT(offsetof(FGClass, interface_version) == 1028, "version at 1028");
VELMORA_STATIC_ASSERT(offsetof(FGClass, host_flag) == 1032, "flag at 1032");
VELMORA_STATIC_ASSERT(offsetof(FGClass, host_int) == 1036, "integer at 1036");
VELMORA_STATIC_ASSERT(offsetof(FGClass, max_instances) == 1040, "max_instances at 1040");
VELMORA_STATIC_ASSERT(offsetof(FGClass, instance) == 1044, "instance cells at 1044");
VELMORA_STATIC_ASSERT(offsetof(FGClass, open_request) == 1300, "callbacks at 1300");
VELMORA_STATIC_ASSERT(offsetof(FGClass, zero_count) == 1348, "last callback at 1348");
#if FG_INTERFACE_VERSION == 4
VELMORA_STATIC_ASSERT(offsetof(FGClass, defaults) == 1360, "defaults at 1360");
#else
VELMORA_STATIC_ASSERT(offsetof(FGClass, defaults) == 1352, "defaults at 1352");
#endif
VELMORA_STATIC_ASSERT(sizeof(VROInfoRecord) >= 26, "VROInfo spans the spy bytes");
VELMORA_STATIC_ASSERT(offsetof(VROInfoRecord, spy_on) == 21, "spy byte at 21");
VELMORA_STATIC_ASSERT(offsetof(VROInfoRecord, spy_proc) == 25, "spy byte at 25");
#undef VELMORA_STATIC_ASSERT
#endif

#endif /* VELMORA_H */
