// Our own declarations of the few simulator host functions the plugin calls.
// They must be ABI-identical to what the simulator exports from its plugin
// interface library (XPLM_64): C linkage, opaque pointer handles, int plugin
// ids and message numbers (never long, which is 64 bits on Linux).
// Every function here may be called on the simulator's main thread only.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TAVU_EXPORT extern "C" __declspec(dllexport)
#else
#define TAVU_EXPORT extern "C" __attribute__((visibility("default")))
#endif

extern "C" {

typedef void *XPLMDataRef;
typedef void *XPLMCommandRef;
typedef void *XPLMMenuID;
typedef int XPLMPluginID;

typedef float (*XPLMFlightLoop_f)(float elapsed_since_last_call,
                                  float elapsed_since_last_flight_loop,
                                  int counter, void *refcon);
typedef void (*XPLMMenuHandler_f)(void *menu_ref, void *item_ref);

// Data type codes (bit flags).
enum {
    xplmType_Int = 1,
    xplmType_Float = 2,
    xplmType_Double = 4,
    xplmType_FloatArray = 8,
    xplmType_IntArray = 16,
    xplmType_Data = 32,
};

// Message sent by the simulator (plugin id 0) when a plane has been loaded;
// the parameter carries the plane's index in the pointer value, 0 = user's.
enum { XPLM_MSG_PLANE_LOADED = 102 };

// Feature: every path the host hands over or takes is UTF-8 with '/' as the
// separator on every system (a Windows path keeps its drive letter, "C:/...").
// Without it, Windows paths use '\\' and the ANSI code page.
#define XPLM_FEATURE_NATIVE_PATHS "XPLM_USE_NATIVE_PATHS"

XPLMDataRef XPLMFindDataRef(const char *name);
int XPLMGetDatai(XPLMDataRef ref);
float XPLMGetDataf(XPLMDataRef ref);
void XPLMSetDatai(XPLMDataRef ref, int value);
void XPLMSetDataf(XPLMDataRef ref, float value);
int XPLMGetDatavi(XPLMDataRef ref, int *out, int offset, int max);
int XPLMGetDatavf(XPLMDataRef ref, float *out, int offset, int max);
void XPLMSetDatavi(XPLMDataRef ref, int *values, int offset, int count);
void XPLMSetDatavf(XPLMDataRef ref, float *values, int offset, int count);

XPLMCommandRef XPLMFindCommand(const char *name);
void XPLMCommandOnce(XPLMCommandRef cmd);
void XPLMCommandBegin(XPLMCommandRef cmd);
void XPLMCommandEnd(XPLMCommandRef cmd);

void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f callback, float interval, void *refcon);
void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f callback, void *refcon);

XPLMMenuID XPLMFindPluginsMenu(void);
int XPLMAppendMenuItem(XPLMMenuID menu, const char *text, void *item_ref, int force_english);
XPLMMenuID XPLMCreateMenu(const char *title, XPLMMenuID parent, int parent_item,
                          XPLMMenuHandler_f handler, void *menu_ref);

// file_name: at least 256 bytes; path: at least 512 bytes, absolute, ending in the file name.
void XPLMGetNthAircraftModel(int index, char *file_name, char *path);

// Appends TEXT as it is to the simulator's own log (Log.txt); each line ends in "\n".
void XPLMDebugString(const char *text);

// Optional behaviours of the host, named by text. XPLMHasFeature gives 1 for
// a feature the host supports; XPLMIsFeatureEnabled is an error for one it
// does not (ask XPLMHasFeature first); XPLMEnableFeature switches one for this
// plugin only. An older host may lack all three functions: the plugin looks
// them up at run time instead of requiring them to load.
int XPLMHasFeature(const char *feature);
int XPLMIsFeatureEnabled(const char *feature);
void XPLMEnableFeature(const char *feature, int enable);

}  // extern "C"
