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

typedef float (*XPLMFlightLoop_f)(float elapsed_since_last_call, float elapsed_since_last_flight_loop, int counter,
                                  void *refcon);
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
// The bit-wise OR of every type (the codes above) the dataref can be read and
// written as; 0 for a type the host does not know.
int XPLMGetDataRefTypes(XPLMDataRef ref);

XPLMCommandRef XPLMFindCommand(const char *name);
void XPLMCommandOnce(XPLMCommandRef cmd);
void XPLMCommandBegin(XPLMCommandRef cmd);
void XPLMCommandEnd(XPLMCommandRef cmd);

void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f callback, float interval, void *refcon);
void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f callback, void *refcon);

XPLMMenuID XPLMFindPluginsMenu(void);
int XPLMAppendMenuItem(XPLMMenuID menu, const char *text, void *item_ref, int force_english);
XPLMMenuID XPLMCreateMenu(const char *title, XPLMMenuID parent, int parent_item, XPLMMenuHandler_f handler,
                          void *menu_ref);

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
// Menu marks: CHECK 0 no mark, 1 unlit, 2 lit; ITEM is what XPLMAppendMenuItem returned.
void XPLMCheckMenuItem(XPLMMenuID menu, int item, int check);

// Windows in global desktop units ("boxels"), y growing upwards (top > bottom).
typedef void *XPLMWindowID;
typedef void (*XPLMDrawWindow_f)(XPLMWindowID window, void *refcon);
// STATUS 1 down, 2 drag, 3 up; returns 1 when the click was taken.
typedef int (*XPLMHandleMouseClick_f)(XPLMWindowID window, int x, int y, int status, void *refcon);
typedef void (*XPLMHandleKey_f)(XPLMWindowID window, char key, int flags, char virtual_key, void *refcon,
                                int losing_focus);
typedef int (*XPLMHandleCursor_f)(XPLMWindowID window, int x, int y, void *refcon);
typedef int (*XPLMHandleMouseWheel_f)(XPLMWindowID window, int x, int y, int wheel, int clicks, void *refcon);

enum { xplmFont_Basic = 0 };
enum { xplm_WindowDecorationRoundRectangle = 1 };
enum { xplm_WindowLayerFloatingWindows = 1 };
enum { xplm_WindowPositionFree = 0 };

// The creation record; every callback must be given. structSize is its size.
struct XPLMCreateWindow_t {
    int structSize;
    int left;
    int top;
    int right;
    int bottom;
    int visible;
    XPLMDrawWindow_f drawWindowFunc;
    XPLMHandleMouseClick_f handleMouseClickFunc;
    XPLMHandleKey_f handleKeyFunc;
    XPLMHandleCursor_f handleCursorFunc;
    XPLMHandleMouseWheel_f handleMouseWheelFunc;
    void *refcon;
    int decorateAsFloatingWindow;
    int layer;
    XPLMHandleMouseClick_f handleRightClickFunc;
};

XPLMWindowID XPLMCreateWindowEx(XPLMCreateWindow_t *params);
void XPLMDestroyWindow(XPLMWindowID window);
void XPLMGetWindowGeometry(XPLMWindowID window, int *left, int *top, int *right, int *bottom);
void XPLMSetWindowGeometry(XPLMWindowID window, int left, int top, int right, int bottom);
int XPLMGetWindowIsVisible(XPLMWindowID window);
void XPLMSetWindowIsVisible(XPLMWindowID window, int visible);
void XPLMSetWindowTitle(XPLMWindowID window, const char *title);
void XPLMSetWindowResizingLimits(XPLMWindowID window, int min_width, int min_height, int max_width, int max_height);
void XPLMSetWindowPositioningMode(XPLMWindowID window, int mode, int monitor);
void XPLMGetScreenBoundsGlobal(int *left, int *top, int *right, int *bottom);

// Drawing, inside a draw callback only. RGB: three floats 0 to 1; (X, Y) the
// baseline's start in the window's coordinates; WRAP null for no wrapping.
void XPLMDrawString(float *rgb, int x, int y, const char *text, int *wrap_width, int font);
void XPLMGetFontDimensions(int font, int *char_width, int *char_height, int *digits_only);
void XPLMDrawTranslucentDarkBox(int left, int top, int right, int bottom);

}  // extern "C"

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(XPLMCreateWindow_t) == 88, "the creation record as the simulator reads it");
#endif
