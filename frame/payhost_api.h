/* payhost_api.h: what a host written in C (or any language with a C foreign
 * function interface) needs to drive the plug-ins libwq.so and libVarnel.so.
 *
 * Calling convention
 *   Plain x86-64 System V, as every C compiler on Linux emits it. The plug-ins'
 *   three exports are ordinary C functions found with dlsym by these names:
 *
 *     unsigned char DLLMainProc(payhost_record record, const unsigned char* shortString);
 *     void          ReleaseResource(void);
 *     unsigned char DLLCanUnloadNow(void);
 *
 *   The record is passed by value: at 1072 bytes it is of class MEMORY, so the
 *   caller copies it onto the stack and the callee reads it from there; the
 *   short string's address goes in the first integer register (rdi, as the
 *   record takes none). The result is one byte in al (1 = true). The short
 *   string may be NULL and is not used. Nothing is removed by the callee.
 *
 * Calling order
 *   payhost_application_create, then payhost_server_open, write both handles
 *   into the record (payhost_record_set_handles), fill the texts
 *   (payhost_record_set_text), dlopen a plug-in, any number of DLLMainProc calls
 *   (each shows the window modally and returns when it is closed), ReleaseResource,
 *   DLLCanUnloadNow, dlclose; then payhost_server_release and
 *   payhost_application_release. Everything runs on one thread, the one that
 *   created the application object.
 *
 * Where the functions live
 *   payhost_application_*, payhost_record_* and payhost_window_* are exported by
 *   libpayplatform.so, the runtime the plug-ins link. payhost_server_* are exported
 *   by libpayserver.so: opening a connection from a URL means choosing a database
 *   backend, which is the server's business; the platform and the plug-ins only
 *   know the abstract connection behind the handle, so they never link the
 *   server and another server library could offer the same entry points.
 *   A host links both (-lpayserver -lpayplatform).
 *
 * Texts are UTF-8 on this interface; the record's own texts are GBK ShortStrings,
 * which payhost_record_set_text writes. Functions that can fail return 0 on
 * success and a nonzero code otherwise, with a readable UTF-8 message in the
 * caller's buffer (cut to its size, always terminated) when one is given.
 */
#ifndef PAYHOST_API_H
#define PAYHOST_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define PAYHOST_EXTERN extern "C"
#else
#define PAYHOST_EXTERN extern
#endif
#define PAYHOST_API PAYHOST_EXTERN __attribute__((visibility("default")))

/* The host record, 1072 bytes, packed, little-endian. Offsets are exact. */
#pragma pack(push, 1)
typedef struct payhost_record {
    unsigned char Reserved0[122];     /* 0x000  host data, never read */
    unsigned char CompanyName[101];   /* 0x07A  ShortString, capacity 100 */
    unsigned char Reserved1[145];     /* 0x0DF */
    unsigned char UserName[31];       /* 0x170  ShortString, capacity 30 */
    unsigned char Reserved2[44];      /* 0x18F */
    char FullAccess;                  /* 0x1BB  '1': every department */
    unsigned char Reserved3[15];      /* 0x1BC */
    unsigned char DeptScope[67];      /* 0x1CB  ShortString, at most 66 */
    unsigned char ModuleCaption[409]; /* 0x20E  ShortString, at most 255; then host data */
    unsigned char BaseDir[73];        /* 0x3A7  ShortString, capacity 72, ends with "/" */
    uint32_t HostApplication;         /* 0x3F0  handle from payhost_application_create */
    unsigned char SubDir[49];         /* 0x3F4  ShortString, capacity 48, relative, ends with "/" */
    unsigned char Reserved4[3];       /* 0x425 */
    uint32_t ServerConnection;        /* 0x428  handle from payhost_server_open */
    unsigned char Reserved5[4];       /* 0x42C */
} payhost_record;
#pragma pack(pop)

#if defined(__cplusplus)
static_assert(sizeof(payhost_record) == 1072, "host record size");
static_assert(offsetof(payhost_record, HostApplication) == 0x3F0, "application slot");
static_assert(offsetof(payhost_record, ServerConnection) == 0x428, "connection slot");
#else
_Static_assert(sizeof(payhost_record) == 1072, "host record size");
_Static_assert(offsetof(payhost_record, HostApplication) == 0x3F0, "application slot");
_Static_assert(offsetof(payhost_record, ServerConnection) == 0x428, "connection slot");
#endif

/* Capacities of the record's text fields, for payhost_record_set_text. */
enum {
    PAYHOST_COMPANY_NAME = 100,
    PAYHOST_USER_NAME = 30,
    PAYHOST_DEPT_SCOPE = 66,
    PAYHOST_MODULE_CAPTION = 255,
    PAYHOST_BASE_DIR = 72,
    PAYHOST_SUB_DIR = 48
};

/* The plug-ins' exports, for dlsym. */
typedef unsigned char (*payhost_main_proc)(payhost_record record, const unsigned char* shortString);
typedef void (*payhost_release_resource)(void);
typedef unsigned char (*payhost_can_unload_now)(void);

/* ---- libpayplatform.so ------------------------------------------------- */

/* Creates the host's application object, and the process's QApplication when
 * there is none yet (on the platform QT_QPA_PLATFORM names, or the default).
 * `title` (UTF-8, may be NULL) is the caption of message boxes without one.
 * Writes the handle for the record's HostApplication slot. Fails (4) without
 * a display to show windows on: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM. */
PAYHOST_API int payhost_application_create(const char* title, uint32_t* handle, char* error, size_t errorSize);
/* Destroys the application object; the QApplication too when this interface
 * created it and no other application object of this interface is left.
 * Call after ReleaseResource of every plug-in that used it. Unknown handles are ignored. */
PAYHOST_API void payhost_application_release(uint32_t handle);

/* Writes the two handles into the record. */
PAYHOST_API void payhost_record_set_handles(payhost_record* record, uint32_t application, uint32_t connection);
/* Writes UTF-8 text as a GBK ShortString into a field of the record whose
 * capacity is one of the PAYHOST_* values above, cut at that capacity without
 * splitting a character. */
PAYHOST_API void payhost_record_set_text(unsigned char* field, int capacity, const char* utf8);

/* Scripted mode, for automated hosts and tests: message boxes take their
 * default answer without waiting (and are recorded), and each modal window the
 * plug-ins show is handed to the next queued callback while it is shown; the
 * window is closed when the callback returns, if it has not closed it itself. */
typedef struct payhost_window payhost_window;
typedef void (*payhost_modal_callback)(payhost_window* window, void* user);
PAYHOST_API void payhost_application_set_scripted(uint32_t application, int on);
PAYHOST_API void payhost_application_queue_modal(uint32_t application, payhost_modal_callback callback, void* user);
/* How many message boxes and error displays were shown in scripted mode, and
 * the text of one of them (UTF-8, into the caller's buffer; 0 when it exists). */
PAYHOST_API int payhost_application_shown_count(uint32_t application);
PAYHOST_API int payhost_application_shown_text(uint32_t application, int index, int* isError, char* text, size_t textSize);

/* The window handed to a modal callback; valid during the callback only. */
PAYHOST_API void payhost_window_title(payhost_window* window, char* text, size_t textSize);
/* The number of rows in the window's grids, largest first: index 0 is the
 * main grid. -1 when the window has fewer grids. */
PAYHOST_API int payhost_window_grid_rows(payhost_window* window, int index);
/* Closes the window through its close query; nonzero when it closed. */
PAYHOST_API int payhost_window_close(payhost_window* window);

/* ---- libpayserver.so --------------------------------------------------- */

/* Opens the application server on a database URL ("sqlite:PATH" or
 * "postgresql://user@host:port/db"), applying the schema migrations, and
 * writes the handle for the record's ServerConnection slot. An error message
 * never holds the URL's password. */
PAYHOST_API int payhost_server_open(const char* url, uint32_t* handle, char* error, size_t errorSize);
/* The same for the signed-in user: the server itself refuses changes and
 * procedure calls outside the rights of `record` (FullAccess '1', DeptScope),
 * with the windows' messages. Fill those two fields first and pass the record
 * that the plug-ins will receive. A connection from payhost_server_open has
 * full access (for administration tools). */
PAYHOST_API int payhost_server_open_for_record(const char* url, const payhost_record* record, uint32_t* handle,
                                               char* error, size_t errorSize);
/* Seeds the demo company into the connection's database when it is empty;
 * 1 when it seeded, 0 when the database already held data, -1 on failure. */
PAYHOST_API int payhost_server_seed_demo(uint32_t connection, char* error, size_t errorSize);
/* Closes the connection. Call after the plug-ins' calls that used it have returned. */
PAYHOST_API void payhost_server_release(uint32_t handle);

#endif /* PAYHOST_API_H */
