/* A host written in C from payhost_api.h alone: it creates the application
 * object, opens and seeds a SQLite database, fills the record and runs both
 * plug-ins through their exports, closing each window from the scripted mode.
 * Usage: c_host PLUGIN_DIR WORK_DIR. Exit status 0 when every check held. */
#define _POSIX_C_SOURCE 200809L /* setenv, unsetenv */
#include "payhost_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives two plug-ins through a plain C interface and counts broken expectations instead of
   stopping at the first. main provokes the refusal without a display, then creates the
   application, opens and seeds the database and fills one record that carries both handles.
   run_plugin loads a library and queues on_window before each entry call; on_window stores what it
   sees in a struct on run_plugin's stack, which is checked once the call has returned. The shared
   failure counter decides the exit status, and only wrong usage or a failed application or server
   setup ends the run early. */
static int failures = 0;

/* The condition is evaluated once, so calls with side effects such as dlclose may stand in it. The
   message arguments are evaluated only after a failure, which lets dlerror report the call that
   has just failed. */
#define CHECK(cond, ...)                                   \
    do {                                                   \
        if (!(cond)) {                                     \
            fprintf(stderr, "c_host: check failed: " #cond ": "); \
            fprintf(stderr, __VA_ARGS__);                  \
            fputc('\n', stderr);                           \
            ++failures;                                    \
        }                                                  \
    } while (0)

struct seen {
    int calls;
    char title[256];
    int mainRows;
    int closed;
};

/* Runs inside DLLMainProc while the window is open, so title and rows are read before the close is
   requested. The counter is incremented rather than set, so a second showing would be noticed. */
static void on_window(payhost_window* w, void* user)
{
    struct seen* s = (struct seen*)user;
    ++s->calls;
    payhost_window_title(w, s->title, sizeof s->title);
    s->mainRows = payhost_window_grid_rows(w, 0);
    s->closed = payhost_window_close(w);
}

static void run_plugin(const char* dir, const char* name, payhost_record record, uint32_t app,
                       const char* expectedTitle, int minRows)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    /* Plain flags: the library is really unloaded by dlclose. */
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        /* The condition is already known to be false here; the macro is used to print the loader's
           message and count the failure. */
        CHECK(lib != NULL, "%s", dlerror());
        return;
    }
    /* POSIX's way of turning dlsym's object pointer into a function pointer in ISO C. */
    payhost_main_proc mainProc;
    payhost_release_resource release;
    payhost_can_unload_now canUnload;
    *(void**)&mainProc = dlsym(lib, "DLLMainProc");
    *(void**)&release = dlsym(lib, "ReleaseResource");
    *(void**)&canUnload = dlsym(lib, "DLLCanUnloadNow");
    CHECK(mainProc && release && canUnload, "%s lacks an export", name);
    /* A missing export has been counted above. The calls are skipped, but the library is still
       closed below. */
    if (mainProc && release && canUnload) {
        CHECK(canUnload() == 1, "%s holds a window before its first call", name);
        /* The second round shows that the first one left the plug-in ready for another call. */
        for (int call = 0; call < 2; ++call) {
            struct seen s;
            /* If the window never appears, the zeroes make the checks below fail cleanly instead
               of reading indeterminate values. */
            memset(&s, 0, sizeof s);
            /* Messages accumulate in the application across calls. With 2 before the call and 3
               after it, the loop below looks at index 2 alone. */
            const int shownBefore = payhost_application_shown_count(app);
            /* Must come before the entry call, which does not return until the window is closed.
               The pointer to s is good only for this round of the loop. */
            payhost_application_queue_modal(app, on_window, &s);
            /* A ShortString begins with its length byte, so a single zero is a complete empty
               string. */
            const unsigned char empty[1] = {0};
            CHECK(mainProc(record, empty) == 1, "%s: DLLMainProc did not return true", name);
            CHECK(s.calls == 1, "%s: the window was shown %d times", name, s.calls);
            CHECK(strcmp(s.title, expectedTitle) == 0, "%s: caption \"%s\"", name, s.title);
            CHECK(s.mainRows >= minRows, "%s: main grid shows %d rows, expected at least %d", name, s.mainRows, minRows);
            CHECK(s.closed == 1, "%s: the window refused to close", name);
            for (int i = shownBefore; i < payhost_application_shown_count(app); ++i) {
                int isError = 0;
                char text[1024];
                payhost_application_shown_text(app, i, &isError, text, sizeof text);
                CHECK(!isError, "%s: error shown: %s", name, text);
            }
            CHECK(canUnload() == 1, "%s still holds its window after the call", name);
        }
        release();
        CHECK(canUnload() == 1, "%s holds a window after ReleaseResource", name);
    }
    CHECK(dlclose(lib) == 0, "%s: %s", name, dlerror());
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: c_host PLUGIN_DIR WORK_DIR\n");
        return 2;
    }
    char error[512] = "";
    uint32_t app = 0, server = 0;

    /* Without any display the interface refuses instead of ending the process. */
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    char* saved[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        /* The text is copied because getenv's pointer need not survive unsetenv. NULL records that
           the variable was not set, so it is not brought back as an empty one. */
        saved[i] = v ? strdup(v) : NULL;
        unsetenv(names[i]);
    }
    CHECK(payhost_application_create("C 主程序", &app, error, sizeof error) == 4 && app == 0, "created without a display");
    CHECK(strstr(error, "display") != NULL, "no word on the display: %s", error);
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], saved[i], 1);
        free(saved[i]);
    }
    if (payhost_application_create("C 主程序", &app, error, sizeof error) != 0) {
        fprintf(stderr, "c_host: application: %s\n", error);
        return 1;
    }
    CHECK(app != 0, "no application handle");

    char db[4096];
    snprintf(db, sizeof db, "%s/c_host.sqlite", argv[2]);
    /* A file left by an earlier run would already be seeded, and the first seeding below has to
       return 1. A missing file is no error here. */
    remove(db);
    /* Large enough for the longest db: 4095 characters, the 7 of the scheme prefix and the
       terminator make 4103 bytes. */
    char url[4200];
    snprintf(url, sizeof url, "sqlite:%s", db);
    if (payhost_server_open(url, &server, error, sizeof error) != 0) {
        fprintf(stderr, "c_host: server: %s\n", error);
        return 1;
    }
    CHECK(payhost_server_seed_demo(server, error, sizeof error) == 1, "seeding: %s", error);
    CHECK(payhost_server_seed_demo(server, error, sizeof error) == 0, "a seeded database seeds again");
    uint32_t bad = 0;
    /* Cleared so that any text found afterwards comes from the refused URL. */
    error[0] = '\0';
    CHECK(payhost_server_open("nosuch:thing", &bad, error, sizeof error) != 0 && bad == 0, "an unknown URL scheme opened");
    CHECK(strlen(error) > 0, "an unknown URL scheme gave no message");

    payhost_record record;
    memset(&record, 0, sizeof record);
    payhost_record_set_text(record.CompanyName, PAYHOST_COMPANY_NAME, "演示公司");
    payhost_record_set_text(record.UserName, PAYHOST_USER_NAME, "张三");
    payhost_record_set_text(record.ModuleCaption, PAYHOST_MODULE_CAPTION, "工资结构设置");
    payhost_record_set_text(record.BaseDir, PAYHOST_BASE_DIR, "/tmp/");
    payhost_record_set_text(record.SubDir, PAYHOST_SUB_DIR, "payroll/");
    record.FullAccess = '1';
    payhost_record_set_handles(&record, app, server);
    /* Byte 0 is the length and counts bytes: four characters of two bytes each give 8. */
    CHECK(record.CompanyName[0] == 8, "GBK text of four characters is 8 bytes, got %d", record.CompanyName[0]);

    payhost_application_set_scripted(app, 1);
    /* The workspace opens on the first department in the current month, which the
     * demo company fills; the editor shows the thirty structure rows. */
    run_plugin(argv[1], "libwq.so", record, app, "编辑工资", 1);
    /* This title comes from ModuleCaption in the record, while the one expected above differs from
       every text set there. */
    run_plugin(argv[1], "libVarnel.so", record, app, "工资结构设置", 30);

    /* Handles of the other kind, or unknown ones, are ignored. */
    payhost_server_release(app);
    /* Both handles must survive these calls, since app and server are still used and released
       below. */
    payhost_application_release(server);
    payhost_application_release(12345);
    /* With n messages the valid indexes are 0 to n - 1, so -1 and n are the nearest ones outside. */
    CHECK(payhost_application_shown_text(app, -1, NULL, NULL, 0) != 0, "a message before the first");
    CHECK(payhost_application_shown_text(app, payhost_application_shown_count(app), NULL, NULL, 0) != 0,
          "a message after the last");

    payhost_server_release(server);
    payhost_application_release(app);
    if (failures)
        fprintf(stderr, "c_host: %d checks failed\n", failures);
    else
        printf("c_host: both plug-ins ran end to end\n");
    /* The count itself is not returned, because an exit status keeps only 8 bits and 256 failures
       would look like success. */
    return failures ? 1 : 0;
}
