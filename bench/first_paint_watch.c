/* Watches an X display for top-level windows and reports, for each, when it was mapped and when
   its client first drew into it, for bench/app_footprint.py's first-paint figure.

       first_paint_watch DISPLAY [--all]

   Selects SubstructureNotify on the root window; every window created there gets a DAMAGE object
   (raw rectangles) at once, before its client can map it, let alone draw. Prints one line per
   event, times in seconds of CLOCK_MONOTONIC (the clock of Python's time.monotonic):

       ready
       map WINDOW PID TIME        the window was mapped; PID from its _NET_WM_PID (0 if none)
       paint WINDOW PID TIME X Y W H   the first drawing into the window after it was mapped
                                       (with --all: every drawing, one line each)

   A window created with a background pixmap of None (as the framework's windows are) is not
   painted by the server when it is mapped, so the first damage after the map is the client's own
   drawing. The watcher only listens: its one request per window is the DAMAGE object and the
   PID property read at the map. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_WINDOWS 256

typedef struct
{
    Window window;
    Damage damage;
    long pid;
    int mapped;
    int painted;
} Watched;

static Watched watched[MAX_WINDOWS];

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

static Watched* find (Window window)
{
    for (int i = 0; i < MAX_WINDOWS; ++i)
        if (watched[i].window == window)
            return &watched[i];
    return NULL;
}

static long windowPid (Display* display, Window window, Atom pidAtom)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    long pid = 0;

    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data != NULL && count == 1 && format == 32)
        pid = (long) *(unsigned long*) data;

    if (data != NULL)
        XFree (data);
    return pid;
}

static int ignoreErrors (Display* display, XErrorEvent* error)
{
    (void) display;
    (void) error;
    return 0; /* a window destroyed before its DAMAGE object or property request reached the server */
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: %s DISPLAY [--all]\n", argv[0]);
        return 2;
    }

    const int reportAll = argc > 2 && strcmp (argv[2], "--all") == 0;
    Display* display = XOpenDisplay (argv[1]);

    if (display == NULL)
    {
        fprintf (stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }

    int damageEvent, damageError;

    if (! XDamageQueryExtension (display, &damageEvent, &damageError))
    {
        fprintf (stderr, "the display has no DAMAGE extension\n");
        return 1;
    }

    XSetErrorHandler (ignoreErrors);
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow (display);
    XSelectInput (display, root, SubstructureNotifyMask);
    XSync (display, False);
    printf ("ready\n");
    fflush (stdout);

    for (;;)
    {
        XEvent event;
        XNextEvent (display, &event);
        const double time = now();

        if (event.type == CreateNotify && event.xcreatewindow.parent == root)
        {
            Watched* slot = find (0);

            if (slot != NULL)
            {
                slot->window = event.xcreatewindow.window;
                slot->damage = XDamageCreate (display, slot->window, XDamageReportRawRectangles);
                slot->pid = 0;
                slot->mapped = 0;
                slot->painted = 0;
                XFlush (display);
            }
        }
        else if (event.type == MapNotify && event.xmap.event == root)
        {
            Watched* slot = find (event.xmap.window);

            if (slot != NULL && ! slot->mapped)
            {
                slot->mapped = 1;
                slot->pid = windowPid (display, slot->window, pidAtom);
                printf ("map %lu %ld %.6f\n", slot->window, slot->pid, time);
                fflush (stdout);
            }
        }
        else if (event.type == DestroyNotify && event.xdestroywindow.event == root)
        {
            Watched* slot = find (event.xdestroywindow.window);

            if (slot != NULL)
                memset (slot, 0, sizeof (*slot));
        }
        else if (event.type == damageEvent + XDamageNotify)
        {
            const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*) &event;
            Watched* slot = find (damage->drawable);

            if (slot != NULL && slot->mapped && (reportAll || ! slot->painted))
            {
                slot->painted = 1;
                printf ("paint %lu %ld %.6f %d %d %d %d\n", slot->window, slot->pid, time, damage->area.x, damage->area.y, damage->area.width, damage->area.height);
                fflush (stdout);
            }
        }
    }
}
