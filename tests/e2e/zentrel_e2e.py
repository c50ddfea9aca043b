"""Shared helpers for the end-to-end tests of the built Zentrel app.

Each test runs the real binary under its own Xvfb (a free display found with -displayfd), with a
temporary HOME, drives it with xdotool and reads back the settings file it writes. Every wait is
bounded: a test fails, it never hangs. Standard library plus the X tools only.
"""

import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ET

WAIT_SECONDS = 20          # upper bound for any single wait (window, exit, file, dialog)
TOOL_SECONDS = 60          # upper bound for one run of an X tool, which a loaded machine can starve
SCREEN = (1280, 1024)      # Xvfb screen size

# The window the framework draws: 1 px border (not resizable), 26 px title bar, close button
# 31 px wide at the right, "Options" button at (8, 6) sized 60 x 18.
BORDER = 1
TITLE_BAR = 26
EDITOR = (500, 400)
BAR_HEIGHT = 30                     # the framework's "input is muted" notification, which the app never shows
CONTENT = EDITOR
WINDOW = (CONTENT[0] + 2 * BORDER, CONTENT[1] + TITLE_BAR + 2 * BORDER)

# The editor's top-left corner in the window, right under the title bar.
EDITOR_ORIGIN = (BORDER, BORDER + TITLE_BAR)

# Editor rectangles (x, y, width, height) that show the settings and the device status: the
# bounds of the two channel boxes, the base-controller box and the status line.
EDITOR_REGIONS = {
    "input channel box": (355, 81, 60, 30),
    "output channel box": (355, 121, 60, 30),
    "base CC box": (115, 161, 100, 30),
    "status line": (20, 357, 460, 23),
}

BAR_FILL = (0xFA, 0xFA, 0xD2)       # lightgoldenrodyellow
BAR_EDGE = (0xB8, 0x86, 0x0B)       # darkgoldenrod, the bar's bottom row

STATE_MAGIC = bytes ([0x56, 0x43, 0x32, 0x21])
DEFAULT_STATE = {"midiInput": "", "midiOutput": "", "inputChannel": "7", "outputChannel": "8", "baseCC": "20"}
EXAMPLE_STATE = {"midiInput": "", "midiOutput": "", "inputChannel": "3", "outputChannel": "12", "baseCC": "40"}


class TestFailure (Exception):
    pass


def check (condition, message):
    if not condition:
        raise TestFailure (message)


def wait_for (predicate, what, timeout=WAIT_SECONDS, interval=0.05):
    """Polls predicate until it returns something truthy, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure ("timed out after %gs waiting for %s" % (timeout, what))
        time.sleep (interval)


# ---------------------------------------------------------------------------------------------
# The framework's base-64 form of a memory block: "<byte count>.<chars>", six bits per char taken
# least significant first from a little-endian bit stream, with its own alphabet. Decoding
# mirrors MemoryBlock::fromBase64Encoding, including the characters it maps to zero or skips.

_B64_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
_B64_DECODING = [63, 0, 0, 0, 0, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 0, 0, 0, 0, 0, 0, 0,
                 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                 0, 0, 0, 0, 0, 0, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                 47, 48, 49, 50, 51, 52]


def juce_base64_encode (data):
    bits = int.from_bytes (data, "little")
    chars = (len (data) * 8 + 5) // 6
    return "%d.%s" % (len (data), "".join (_B64_ALPHABET[(bits >> (6 * i)) & 63] for i in range (chars)))


def juce_base64_decode (text):
    """Returns the bytes, or None where the framework reports failure (no dot)."""
    count_text, dot, encoded = text.partition (".")
    if not dot:
        return None
    match = re.match (r"\s*([+-]?\d+)", count_text)
    size = int (match.group (1)) if match else 0
    bits, position = 0, 0
    for ch in encoded:
        index = ord (ch) - 43
        if 0 <= index < len (_B64_DECODING):
            bits |= _B64_DECODING[index] << position
            position += 6
    return (bits & ((1 << (8 * size)) - 1)).to_bytes (size, "little") if size > 0 else b""


# ---------------------------------------------------------------------------------------------
# The processor's state block: magic, little-endian text length, one-line XML, a zero byte.

def make_state_block (midi_input="", midi_output="", input_channel=7, output_channel=8, base_cc=20):
    text = ('<?xml version="1.0" encoding="UTF-8"?> <ZentrelState midiInput="%s" midiOutput="%s" '
            'inputChannel="%d" outputChannel="%d" baseCC="%d"/>'
            % (midi_input, midi_output, input_channel, output_channel, base_cc)).encode ("utf-8")
    return STATE_MAGIC + struct.pack ("<I", len (text)) + text + b"\0"


def make_raw_state_block (xml):
    """A state block around any one-line XML text, such as another program's state."""
    text = ('<?xml version="1.0" encoding="UTF-8"?> ' + xml).encode ("utf-8")
    return STATE_MAGIC + struct.pack ("<I", len (text)) + text + b"\0"


def parse_state_block (block):
    """Checks the envelope and returns the ZentrelState attributes."""
    check (block is not None and len (block) > 9, "state block too short: %r" % (block,))
    check (block[:4] == STATE_MAGIC, "state block magic is %s" % block[:4].hex (" "))
    length = struct.unpack ("<I", block[4:8])[0]
    check (length == len (block) - 9, "state block length field %d, block is %d bytes" % (length, len (block)))
    check (block[-1] == 0, "state block does not end in a zero byte")
    root = ET.fromstring (block[8:-1])
    check (root.tag == "ZentrelState", "state root is <%s>" % root.tag)
    return dict (root.attrib)


# ---------------------------------------------------------------------------------------------
# The settings file the framework writes: <PROPERTIES><VALUE name=".." val=".."/>...</PROPERTIES>

def read_settings (path):
    root = ET.parse (path).getroot()
    check (root.tag == "PROPERTIES", "settings root is <%s>" % root.tag)
    values = {}
    for element in root.findall ("VALUE"):
        children = list (element)
        values[element.get ("name")] = ET.tostring (children[0], encoding="unicode") if children else element.get ("val")
    return values


def write_settings (path, values):
    root = ET.Element ("PROPERTIES")
    for name, value in values.items():
        ET.SubElement (root, "VALUE", name=name, val=str (value))
    os.makedirs (os.path.dirname (path), exist_ok=True)
    ET.ElementTree (root).write (path, encoding="UTF-8", xml_declaration=True)


def marked_state_setting (block):
    """The settings text for a state block plus a character the framework's decoder skips: the
    app restores the same block from it, but only storing the state afresh drops the mark."""
    return juce_base64_encode (block) + "~"


def stored_state (settings):
    """The attributes of the state block in the settings, which the app must have stored itself."""
    check ("filterState" in settings, "no filterState in settings: %s" % sorted (settings))
    check (not settings["filterState"].endswith ("~"), "the state was not stored afresh: the settings still hold the mark")
    return parse_state_block (juce_base64_decode (settings["filterState"]))


# ---------------------------------------------------------------------------------------------

def x_tool (display, *args, timeout=TOOL_SECONDS, check_rc=True):
    result = subprocess.run (args, env=dict (os.environ, DISPLAY=display), capture_output=True,
                             text=True, timeout=timeout)
    if check_rc and result.returncode != 0:
        raise TestFailure ("%s failed (%d): %s" % (" ".join (args), result.returncode, result.stderr.strip()))
    return result.stdout


class Image:
    """A screenshot as RGB rows, read from the binary PPM that ImageMagick writes."""

    def __init__ (self, ppm):
        header = re.match (rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        check (header is not None, "not an 8-bit binary PPM: %r" % ppm[:20])
        self.width, self.height = int (header.group (1)), int (header.group (2))
        self.pixels = ppm[header.end():]

    def at (self, x, y):
        offset = (y * self.width + x) * 3
        return tuple (self.pixels[offset:offset + 3])

    def row_count (self, y, x0, x1, colour, tolerance=8):
        return sum (1 for x in range (x0, x1) if close_colour (self.at (x, y), colour, tolerance))


def differing_pixels (window_image, reference, region):
    """Pixels of an editor region that differ between a window screenshot and an editor rendering."""
    x, y, width, height = region
    dx, dy = EDITOR_ORIGIN
    return sum (1 for py in range (y, y + height) for px in range (x, x + width)
                if window_image.at (dx + px, dy + py) != reference.at (px, py))


def has_midi_system():
    """True where the app can open the ALSA sequencer, as it tries to."""
    try:
        os.close (os.open ("/dev/snd/seq", os.O_RDWR | os.O_NONBLOCK))
        return True
    except OSError:
        return False


def render_editor (session, name, input_channel=7, output_channel=8, base_cc=20, input_device=None, midi_system=None):
    """The editor as ZentrelRenderEditor draws it for these settings after its first tick. CTest
    passes the tool's path in ZENTREL_RENDER_EDITOR."""
    tool = os.environ.get ("ZENTREL_RENDER_EDITOR", "")
    check (os.path.isfile (tool), "ZENTREL_RENDER_EDITOR is %r, not the built ZentrelRenderEditor" % tool)
    path = os.path.join (session.root, name + ".ppm")
    command = [tool, path, "--input-channel", str (input_channel), "--output-channel", str (output_channel),
               "--base-cc", str (base_cc)]
    if input_device is not None:
        command += ["--input-device", input_device]
    # The app draws its device pickers as this machine has it: with a MIDI system or without one.
    command += ["--midi-system", "yes" if (has_midi_system() if midi_system is None else midi_system) else "no"]
    # The framework connects to a display when there is one, and to ":0" when DISPLAY is unset,
    # which may be another test's Xvfb that goes away: give it this session's own.
    env = dict (os.environ, DISPLAY=session.display) if session.display else None
    result = subprocess.run (command, capture_output=True, text=True, timeout=TOOL_SECONDS, env=env)
    check (result.returncode == 0, "%s failed (%d): %s" % (" ".join (command), result.returncode, result.stderr.strip()))
    with open (path, "rb") as f:
        rendering = Image (f.read())
    rendering.texts = {}
    for line in result.stdout.splitlines():
        bounds, _, text = line.partition ("\t")
        rendering.texts[tuple (int (n) for n in bounds.split())] = text
    return rendering


def shown_texts (rendering):
    """What a rendering shows in each editor region: the text of the box or label with exactly
    that region's bounds (None if there is none)."""
    return {name: rendering.texts.get (region) for name, region in EDITOR_REGIONS.items()}


def highlighted_rows (menu):
    """Rows of a pop-up menu capture whose left margin differs from the menu's background."""
    column = [menu.at (4, y) for y in range (1, menu.height - 1)]
    background = max (set (column), key=column.count)
    return [y for y, colour in enumerate (column, 1) if colour != background]


def close_colour (a, b, tolerance=8):
    return all (abs (p - q) <= tolerance for p, q in zip (a, b))


class App:
    """One running Zentrel process."""

    def __init__ (self, session, process, output_path):
        self.session, self.process, self.output_path = session, process, output_path
        self.display = session.display
        self.window = None

    @property
    def pid (self):
        return self.process.pid

    def is_running (self):
        return self.process.poll() is None

    def wait_window (self, title="Zentrel"):
        def find():
            if not self.is_running():
                raise TestFailure ("app exited with %s before showing its window\n%s"
                                   % (self.process.returncode, self.session.app_output (self)))
            out = x_tool (self.display, "xdotool", "search", "--all", "--onlyvisible", "--pid", str (self.pid),
                          "--name", "^%s$" % re.escape (title), check_rc=False)
            ids = out.split()
            return ids[0] if ids else None
        self.window = wait_for (find, "a visible window titled %r" % title)
        # Mapped is not yet ready: input sent before the first paint can be lost.
        wait_for (lambda: self.screenshot().at (BORDER + TITLE_BAR * 4, BORDER + 2) != (0, 0, 0),
                  "the window's title bar to be painted")
        return self.window

    def wait_editor_showing (self, texts, expected, other):
        """Waits until the editor's settings and status regions are pixel for pixel those of the
        expected rendering (the status line is written by the editor's first tick), which shows
        the given texts there; then checks that each region differs from a rendering for other
        settings and another status, so that a match is not one any settings would give."""
        check (shown_texts (expected) == texts, "the reference rendering shows %s, expected %s" % (shown_texts (expected), texts))
        counts = {}
        def matches():
            image = self.screenshot()
            counts.update ((name, differing_pixels (image, expected, region)) for name, region in EDITOR_REGIONS.items())
            return image if not any (counts.values()) else None
        try:
            image = wait_for (matches, "the editor to show the expected settings")
        except TestFailure as failure:
            raise TestFailure ("%s; differing pixels per region: %s" % (failure, counts)) from None
        for name, region in EDITOR_REGIONS.items():
            check (differing_pixels (image, other, region) > 0,
                   "the %s looks the same for other settings: the comparison cannot tell them apart" % name)

    def alert_image (self, alert):
        """The alert as it shows once painted, with the pointer away from its button."""
        x_tool (self.display, "xdotool", "mousemove", "0", str (SCREEN[1] - 1))
        wait_for (lambda: self.is_painted (alert), "the alert to be painted")
        last = [None]
        def steady():
            pixels = self.screenshot (alert).pixels
            same, last[0] = pixels == last[0], pixels
            return same
        wait_for (steady, "the alert to show the same twice in a row", interval=0.2)
        return self.screenshot (alert)

    def dismiss_alert (self, alert):
        """Presses Return in an alert once it has the input focus and waits for it to go."""
        self.send_keys (alert, "Return")
        wait_for (lambda: alert not in self.visible_windows(), "the alert to close")

    def geometry (self, window=None):
        out = x_tool (self.display, "xwininfo", "-id", window or self.window)
        value = lambda label: int (re.search (label + r":\s+(-?\d+)", out).group (1))
        return (value ("Absolute upper-left X"), value ("Absolute upper-left Y"), value ("Width"), value ("Height"))

    def screenshot (self, window=None):
        ppm = subprocess.run (["import", "-display", self.display, "-window", window or self.window, "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=TOOL_SECONDS, check=True).stdout
        return Image (ppm)

    def click (self, x, y, window=None):
        """Clicks at a point given relative to the window's top-left corner."""
        wx, wy, _, _ = self.geometry (window)
        # Not "mousemove --sync": that waits for the pointer to move, which never happens when it
        # is already there. Wait for the pointer to land instead, then press.
        target = "x:%d y:%d " % (wx + x, wy + y)
        # Arrive from outside the window, as a hand would: a pointer that was already resting on
        # the spot when the window appeared gives the window no motion or enter event first.
        x_tool (self.display, "xdotool", "mousemove", "0", str (SCREEN[1] - 1))
        x_tool (self.display, "xdotool", "mousemove", str (wx + x), str (wy + y))
        wait_for (lambda: x_tool (self.display, "xdotool", "getmouselocation").startswith (target), "the pointer at " + target)
        x_tool (self.display, "xdotool", "click", "1")

    def click_close_button (self):
        width = self.geometry()[2]
        button_width = int (TITLE_BAR * 1.2)
        self.click (width - BORDER - button_width // 2, BORDER + TITLE_BAR // 2)

    def click_options_button (self):
        self.click (8 + 30, 6 + 9)

    def choose_menu_item (self, position):
        """Opens the Options menu and picks its item at a position (1 = first) with the keyboard.

        Every step waits for the app to show the effect of the one before: keys go to the window
        that has the input focus when the X server handles them, and an app under load handles
        its events late. So the menu must be the window that appeared after the click and be
        painted, each Down must have moved the highlight before the next key, and the menu must
        be gone before this returns (a menu still closing would otherwise be taken for the next
        one)."""
        before = set (self.visible_windows())
        self.click_options_button()

        def new_menu():
            fresh = [w for w in self.visible_windows() if w not in before and w != self.window]
            return fresh[0] if len (fresh) == 1 and self.is_painted (fresh[0]) else None
        menu = wait_for (new_menu, "the Options menu to open")
        self.wait_focus_in_app ("the menu")
        # The menu opens under the pointer, which highlights an item; keys would then start from
        # there. Move the pointer away and wait until the menu shows no highlighted row.
        x_tool (self.display, "xdotool", "mousemove", "0", str (SCREEN[1] - 1))
        wait_for (lambda: not highlighted_rows (self.screenshot (menu)), "the menu to show no highlighted item")
        highlighted = []
        for step in range (position):
            x_tool (self.display, "xdotool", "key", "Down")
            previous = highlighted
            highlighted = wait_for (lambda: (lambda rows: rows if rows and rows != previous else None) (highlighted_rows (self.screenshot (menu))),
                                    "the highlight to move to item %d" % (step + 1))
        x_tool (self.display, "xdotool", "key", "Return")
        wait_for (lambda: menu not in self.visible_windows(), "the menu to close on Return")

    def is_painted (self, window):
        """True once a window shows something other than the black of a fresh X window."""
        try:
            image = self.screenshot (window)
        except subprocess.CalledProcessError:
            return False          # gone again, or not yet viewable
        return any (image.at (x, y) != (0, 0, 0) for x, y in ((1, 1), (image.width // 2, image.height // 2)))

    def focused_window (self):
        out = x_tool (self.display, "xdotool", "getwindowfocus", "-f", check_rc=False).strip()
        return out if out.isdigit() else None

    def wait_focus_in_app (self, what, window=None):
        """Waits until the X input focus is on the window (by default, any window of the app):
        key events go where the focus is when the server handles them, not where the app will
        move it once it has read its queue."""
        def focused():
            focus = self.focused_window()
            if window is not None:
                return focus == window
            return focus is not None and focus in self.visible_windows()
        wait_for (focused, "the input focus to be on %s" % what)

    def send_keys (self, window, *keys):
        """Presses keys once the window has the input focus (see wait_focus_in_app)."""
        self.wait_focus_in_app ("the window %s" % window, window)
        x_tool (self.display, "xdotool", "key", *keys)

    def visible_windows (self):
        out = x_tool (self.display, "xdotool", "search", "--all", "--onlyvisible", "--pid", str (self.pid),
                      "--name", ".*", check_rc=False)
        return out.split()

    def choose_file (self, title, path):
        """Types a full path into the framework's own file chooser titled so, and confirms it."""
        dialog = self.session.wait_window_titled (title)
        wait_for (lambda: self.is_painted (dialog), "the %r dialog to be painted" % title)
        _, _, width, height = self.geometry (dialog)
        self.click (width // 2, height - 63, dialog)       # the "file:" box, which then has the focus
        self.send_keys (dialog, "ctrl+a")
        x_tool (self.display, "xdotool", "type", "--delay", "10", path)
        # One Return chooses the typed path, as it chooses a typed name.
        x_tool (self.display, "xdotool", "key", "Return")
        wait_for (lambda: not self.session.find_windows ("^%s$" % re.escape (title)), "the %r dialog to close" % title)

    def wait_exit (self, timeout=WAIT_SECONDS):
        try:
            return self.process.wait (timeout=timeout)
        except subprocess.TimeoutExpired:
            windows = x_tool (self.display, "xdotool", "search", "--all", "--onlyvisible", "--pid", str (self.pid),
                              "--name", ".", check_rc=False).split()
            raise TestFailure ("app still running %gs after it was asked to quit (%s)"
                               % (timeout, "its window is still shown" if windows else "its window is gone"))

    def send_signal (self, number):
        self.process.send_signal (number)


class Session:
    """A temporary HOME and, unless told otherwise, a private Xvfb. Use as a context manager."""

    def __init__ (self, app_path, with_display=True):
        self.app_path = os.path.abspath (app_path)
        self.root = tempfile.mkdtemp (prefix="zentrel-e2e-")
        self.home = os.path.join (self.root, "home")
        self.logs = os.path.join (self.root, "logs")
        self.bin = os.path.join (self.root, "bin")
        for folder in (self.home, self.logs, self.bin):
            os.mkdir (folder)
        # The app finds the desktop's dialog tools with "which": offer it nothing else, so the
        # framework's own file chooser appears whatever this machine has installed.
        os.symlink (shutil.which ("which"), os.path.join (self.bin, "which"))
        self.settings_path = os.path.join (self.home, ".config", "Zentrel.settings")
        self.apps, self.xvfb, self.display = [], None, None
        if with_display:
            self._start_xvfb()

    def _start_xvfb (self):
        read_end, write_end = os.pipe()
        # -noreset: by default Xvfb resets when its last client leaves, and a client that connects
        # meanwhile is refused (a test that closes its display and opens it again, or a program
        # started right after another ended, then finds no display now and then).
        self.xvfb = subprocess.Popen (["Xvfb", "-displayfd", str (write_end), "-nolisten", "tcp", "-noreset",
                                       "-screen", "0", "%dx%dx24" % SCREEN],
                                      pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close (write_end)
        number = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while not number.endswith (b"\n"):
            ready, _, _ = select.select ([read_end], [], [], max (0.0, deadline - time.monotonic()))
            chunk = os.read (read_end, 32) if ready else b""
            if not chunk:
                os.close (read_end)
                raise TestFailure ("Xvfb did not report a display number")
            number += chunk
        os.close (read_end)
        self.display = ":" + number.decode().strip()

    def environment (self, display=True, extra=None):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        env["HOME"] = self.home
        env["PATH"] = self.bin
        env.pop ("XDG_CONFIG_HOME", None)
        if display and self.display:
            env["DISPLAY"] = self.display
        env.update (extra or {})
        return env

    def launch (self, display=True, env=None, command=None):
        """Starts the app (or a command that starts it); env replaces the environment."""
        index = len (self.apps)
        out = open (os.path.join (self.logs, "app-%d.out" % index), "wb")
        process = subprocess.Popen (command or [self.app_path], env=env or self.environment (display),
                                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    cwd=self.home)
        out.close()
        app = App (self, process, out.name)
        self.apps.append (app)
        return app

    def app_output (self, app):
        try:
            with open (app.output_path, "rb") as f:
                return f.read().decode ("utf-8", "replace")[-4000:]
        except OSError:
            return ""

    def settings (self):
        check (os.path.exists (self.settings_path), "no settings file at %s" % self.settings_path)
        return read_settings (self.settings_path)

    def write_settings (self, values):
        write_settings (self.settings_path, values)

    def store_example_state (self):
        """A settings file holding only EXAMPLE_STATE, marked (see marked_state_setting)."""
        self.write_settings ({"filterState": marked_state_setting (make_state_block (input_channel=3, output_channel=12, base_cc=40))})

    def find_windows (self, title):
        out = x_tool (self.display, "xdotool", "search", "--onlyvisible", "--name", title, check_rc=False)
        return out.split()

    def wait_window_titled (self, title):
        return wait_for (lambda: (self.find_windows ("^%s$" % re.escape (title)) or [None])[0],
                         "a window titled %r" % title)

    def key (self, *keys):
        x_tool (self.display, "xdotool", "key", *keys)

    def close (self):
        for app in self.apps:
            if app.is_running():
                app.process.kill()
                try:
                    app.process.wait (timeout=5)
                except subprocess.TimeoutExpired:
                    pass
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait (timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree (self.root, ignore_errors=True)

    def __enter__ (self):
        return self

    def __exit__ (self, kind, value, tb):
        if kind is not None:
            for app in self.apps:
                sys.stderr.write ("--- output of app pid %d ---\n%s\n" % (app.pid, self.app_output (app)))
        self.close()
        return False


def run_tests (tests):
    """Runs named test functions taking the app path (all of them, or those named after it); prints
    one line each; exits 1 on any failure."""
    if len (sys.argv) < 2:
        sys.exit ("usage: %s <path to the built Zentrel app> [test name]..." % sys.argv[0])
    app_path = sys.argv[1]
    unknown = set (sys.argv[2:]) - {test.__name__ for test in tests}
    if unknown:
        sys.exit ("no such test: %s" % ", ".join (sorted (unknown)))
    tests = [test for test in tests if len (sys.argv) == 2 or test.__name__ in sys.argv[2:]]
    failed = 0
    for test in tests:
        started = time.monotonic()
        try:
            test (app_path)
            print ("PASS %s (%.1fs)" % (test.__name__, time.monotonic() - started), flush=True)
        except Exception:
            failed += 1
            print ("FAIL %s (%.1fs)" % (test.__name__, time.monotonic() - started), flush=True)
            traceback.print_exc()
    print ("%d of %d passed" % (len (tests) - failed, len (tests)))
    sys.exit (1 if failed else 0)
