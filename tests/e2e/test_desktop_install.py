"""Desktop integration: "cmake --install" into a temporary prefix gives a binary, a valid menu
entry, its icon, the AppStream metadata, the licence and the changelog, and the app starts from
that menu entry; cpack makes a Debian package with those files and its runtime dependencies.
(packaging/check-package.sh runs Debian's own checks on the package: lintian, appstreamcli.)"""

import configparser
import os
import shlex
import subprocess
import tempfile
import xml.etree.ElementTree as ET

from zentrel_e2e import Session, check, run_tests

INSTALLED = ["bin/zentrel", "share/applications/zentrel.desktop", "share/icons/hicolor/scalable/apps/zentrel.svg",
             "share/metainfo/invalid.brivane.Zentrel.metainfo.xml", "share/man/man1/zentrel.1.gz",
             "share/doc/zentrel/copyright", "share/doc/zentrel/changelog.gz", "share/doc/zentrel/changelog.Debian.gz",
             "lib/lv2/Zentrel.lv2/libZentrel.so", "lib/lv2/Zentrel.lv2/manifest.ttl", "lib/lv2/Zentrel.lv2/dsp.ttl",
             "lib/lv2/Zentrel.lv2/presets.ttl",
             "lib/vst3/Zentrel.vst3/Contents/x86_64-linux/Zentrel.so", "lib/vst3/Zentrel.vst3/Contents/x86_64-linux/ZentrelPanel.so"]


def build_folder (app_path):
    folder = os.path.dirname (os.path.abspath (app_path))
    while not os.path.exists (os.path.join (folder, "CMakeCache.txt")):
        check (folder != os.path.dirname (folder), "no CMake build folder above %s" % app_path)
        folder = os.path.dirname (folder)
    return folder


def run (*args, **kwargs):
    result = subprocess.run (args, capture_output=True, text=True, timeout=120, **kwargs)
    check (result.returncode == 0, "%s failed (%d):\n%s%s" % (" ".join (args), result.returncode, result.stdout, result.stderr))
    return result.stdout


def library_packages (library):
    """The names of the installed packages of this machine's architecture that hold a library."""
    architecture = run ("dpkg", "--print-architecture").strip()
    names = set()
    for line in run ("dpkg-query", "-S", "*/" + library).splitlines():
        package = line.split (":")[0:2]
        if len (package) == 2 and package[1] == architecture:
            names.add (package[0])
    return names


def desktop_entry (path):
    parser = configparser.ConfigParser (interpolation=None)
    parser.optionxform = str
    parser.read (path)
    return parser["Desktop Entry"]


def test_install_gives_menu_entry_that_starts_the_app (app_path):
    with tempfile.TemporaryDirectory (prefix="zentrel-install-") as prefix:
        run ("cmake", "--install", build_folder (app_path), "--prefix", prefix)
        for name in INSTALLED:
            check (os.path.isfile (os.path.join (prefix, name)), "not installed: %s" % name)
        check (os.access (os.path.join (prefix, "bin/zentrel"), os.X_OK), "bin/zentrel is not executable")

        desktop = os.path.join (prefix, "share/applications/zentrel.desktop")
        run ("desktop-file-validate", desktop)
        entry = desktop_entry (desktop)
        check (entry["Categories"] == "AudioVideo;Audio;Midi;", "Categories=%s" % entry["Categories"])
        check (entry["StartupWMClass"] == "Zentrel", "StartupWMClass=%s" % entry["StartupWMClass"])
        check (os.path.isfile (os.path.join (prefix, "share/icons/hicolor/scalable/apps", entry["Icon"] + ".svg")),
               "no icon file for Icon=%s" % entry["Icon"])

        # Software centres find the app through its metadata: the file is named after the
        # component id, and the launchable names the installed menu entry.
        metainfo = [name for name in INSTALLED if name.startswith ("share/metainfo/")][0]
        component = ET.parse (os.path.join (prefix, metainfo)).getroot()
        check (metainfo.endswith ("/" + component.findtext ("id") + ".metainfo.xml"), "metainfo id %s" % component.findtext ("id"))
        launchable = component.find ("launchable[@type='desktop-id']")
        check (launchable is not None and launchable.text == os.path.basename (desktop),
               "the metainfo launches %s, not the installed menu entry" % (launchable.text if launchable is not None else None))

        # Start it as a menu would: the Exec line, looked up on a PATH holding the prefix.
        with Session (os.path.join (prefix, "bin/zentrel")) as session:
            env = session.environment()
            env["PATH"] = os.path.join (prefix, "bin") + os.pathsep + env["PATH"]
            app = session.launch (env=env, command=shlex.split (entry["Exec"]))
            app.wait_window()
            wm_class = run ("xprop", "-display", session.display, "-id", app.window, "WM_CLASS")
            check ('"%s"' % entry["StartupWMClass"] in wm_class, "window class %s does not match the menu entry" % wm_class.strip())
            app.click_close_button()
            check (app.wait_exit() == 0, "exit status %s" % app.process.returncode)
            check ("filterState" in session.settings(), "the installed app stored no state")


def test_debian_package (app_path):
    with tempfile.TemporaryDirectory (prefix="zentrel-deb-") as out:
        run ("cpack", "-G", "DEB", "-B", out, cwd=build_folder (app_path))
        packages = [name for name in os.listdir (out) if name.endswith (".deb")]
        check (len (packages) == 1, "cpack made %s" % packages)
        package = os.path.join (out, packages[0])

        fields = {name: run ("dpkg-deb", "-f", package, name).strip() for name in ("Package", "Version", "Depends")}
        check (fields["Package"] == "zentrel" and fields["Version"] == "1.0.2-1", "package %s" % fields)
        depends = {item.split()[0] for item in fields["Depends"].split (",")}
        # The linked libraries' packages are named by the release (libasound2 on Debian 12,
        # libasound2t64 on 13): ask which installed package holds each.
        for library in ("libasound.so.2", "libfreetype.so.6", "libstdc++.so.6"):
            holders = library_packages (library)
            check (holders & depends, "Depends names none of %s, which hold %s: %s" % (sorted (holders), library, fields["Depends"]))
        # The libraries the framework loads at run time, and what the window's text needs.
        for needed in ("libx11-6", "libxext6", "libxrandr2", "fonts-dejavu-core", "fontconfig-config"):
            check (needed in depends, "Depends lacks %s: %s" % (needed, fields["Depends"]))

        contents = run ("dpkg-deb", "-c", package)
        for name in INSTALLED:
            check ("./usr/" + name in contents, "the package lacks /usr/%s" % name)
        root = os.path.join (out, "root")
        run ("dpkg-deb", "-x", package, root)
        run ("desktop-file-validate", os.path.join (root, "usr/share/applications/zentrel.desktop"))


if __name__ == "__main__":
    run_tests ([test_install_gives_menu_entry_that_starts_the_app, test_debian_package])
