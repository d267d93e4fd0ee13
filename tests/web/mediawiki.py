#!/usr/bin/env python3
"""A real MediaWiki (Debian's package, SQLite, PHP's built-in server) for the
picture library's tests, with every state file in a folder of the test's own.

  mediawiki.py up [--foreground] DIR PICTURES_DIR "Category title"
      Installs a wiki into DIR (made when missing; it must not hold a wiki
      yet), uploads every picture of PICTURES_DIR (.jpg, .jpeg, .png, .gif, .webp)
      into the category, starts the server and prints, one a line: the
      category page's URL as a browser shows it, the API's URL and the
      server's PID. Without --foreground the server keeps running after the
      script ends; with it the script stays, ends the server on SIGTERM or
      SIGINT, and the server dies with the script (for test harnesses).
  mediawiki.py down DIR
      Stops DIR's server.

Debian's code in /usr/share/mediawiki is only read: the settings file is
named through MW_CONFIG_FILE, and uploads, database and caches live in DIR.
"""

import ctypes
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

MEDIAWIKI = "/usr/share/mediawiki"
ROUTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mediawiki_router.php")
PICTURE_TYPES = "jpg,jpeg,png,gif,webp"
START_ATTEMPTS = 5
START_SECONDS = 30
STOP_SECONDS = 5


def fail(message):
    print(f"mediawiki.py: {message}", file=sys.stderr)
    sys.exit(1)


def php(dir_, script, *args, text=""):
    """Runs a maintenance script against DIR's wiki, text on its stdin; its
    output goes to DIR/setup.log."""
    env = dict(os.environ, MW_CONFIG_FILE=os.path.join(dir_, "LocalSettings.php"))
    with open(os.path.join(dir_, "setup.log"), "ab") as log:
        began = time.monotonic()
        done = subprocess.run(["php", os.path.join(MEDIAWIKI, "maintenance", script), *args],
                              input=text.encode(), stdout=log, stderr=log, env=env, timeout=300)
        log.write(f"mediawiki.py: {script} took {time.monotonic() - began:.1f} s\n".encode())
    if done.returncode != 0:
        fail(f"{script} failed with code {done.returncode}; see {dir_}/setup.log")


def install(dir_, pictures, category):
    for sub in ("data", "www/images", "cache"):
        os.makedirs(os.path.join(dir_, sub), exist_ok=True)
    os.symlink(MEDIAWIKI, os.path.join(dir_, "www", "w"))
    write_server(dir_, "//127.0.0.1")
    php(dir_, "install.php", "--dbtype", "sqlite", "--dbpath", os.path.join(dir_, "data"), "--dbname", "wiki",
        "--confpath", dir_, "--server", "//127.0.0.1", "--scriptpath", "/w", "--skins", "Vector",
        "--pass", secrets.token_urlsafe(18), "--quiet", "Test wiki", "Admin")
    images = os.path.join(dir_, "www", "images")
    with open(os.path.join(dir_, "LocalSettings.php"), "a", encoding="utf-8") as settings:
        settings.write(f"""
# Wikimedia's layout: pages under /wiki/, uploads under /images/, thumbnails
# made on their first request rather than when a page or the API names them.
$wgArticlePath = "/wiki/$1";
$wgEnableUploads = true;
$wgUploadDirectory = {php_string(images)};
$wgUploadPath = "/images";
$wgGenerateThumbnailOnParse = false;
$wgCacheDirectory = {php_string(os.path.join(dir_, "cache"))};
$wgShowExceptionDetails = true;
require __DIR__ . "/server.php";
""")
    title = "Category:" + category
    php(dir_, "edit.php", "--quiet", title, text="Pictures for the picture library's tests.")
    php(dir_, "importImages.php", "--extensions", PICTURE_TYPES, "--comment",
        f"A test picture.\n\n[[{title}]]", "--quiet", pictures)


def php_string(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def write_server(dir_, server):
    # Protocol-relative as on Wikimedia, so that pages carry
    # <link rel="EditURI" href="//host/w/api.php?action=rsd">.
    path = os.path.join(dir_, "server.php")
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(f"<?php\n$wgServer = {php_string(server)};\n")
    os.replace(path + ".new", path)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    # The server must not outlive a test harness that was killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def answers(port):
    url = f"http://127.0.0.1:{port}/w/api.php?action=query&meta=siteinfo&format=json"
    try:
        probe = urllib.request.Request(url, headers={"X-Readiness-Probe": "1"})
        # Straight to the server, whatever proxy the environment names.
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with direct.open(probe, timeout=5) as reply:
            return "query" in json.load(reply)
    except (OSError, ValueError):
        return False


def start(dir_, foreground):
    """Starts the server on a free port; another process may take the port
    between the probe and PHP's bind, so a server that fails to come up is
    tried again on another."""
    www = os.path.join(dir_, "www")
    for _ in range(START_ATTEMPTS):
        port = free_port()
        write_server(dir_, f"//127.0.0.1:{port}")
        with open(os.path.join(dir_, "server.log"), "ab") as log:
            server = subprocess.Popen(["php", "-S", f"127.0.0.1:{port}", "-t", www, ROUTER],
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=www,
                                      start_new_session=not foreground,
                                      preexec_fn=die_with_parent if foreground else None)
        began = time.monotonic()
        deadline = began + START_SECONDS
        while server.poll() is None and time.monotonic() < deadline:
            if answers(port):
                with open(os.path.join(dir_, "setup.log"), "a", encoding="utf-8") as log:
                    log.write(f"mediawiki.py: the server answered after {time.monotonic() - began:.1f} s\n")
                with open(os.path.join(dir_, "server.pid"), "w", encoding="utf-8") as f:
                    f.write(f"{server.pid}\n")
                return server, port
            time.sleep(0.1)
        if server.poll() is None:
            server.kill()
            server.wait()
    fail(f"the server did not come up; see {dir_}/server.log")


def up(argv):
    foreground = bool(argv) and argv[0] == "--foreground"
    if foreground:
        argv = argv[1:]
    if len(argv) != 3:
        fail("usage: mediawiki.py up [--foreground] DIR PICTURES_DIR 'Category title'")
    dir_, pictures, category = os.path.abspath(argv[0]), os.path.abspath(argv[1]), argv[2]
    if os.path.exists(os.path.join(dir_, "LocalSettings.php")):
        fail(f"{dir_} already holds a wiki")
    if not os.path.isdir(pictures):
        fail(f"no folder {pictures}")
    if foreground:
        # A SIGTERM while setting up ends the script at once; the server is
        # started later, into this process group, and dies with it.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    install(dir_, pictures, category)
    server, port = start(dir_, foreground)
    page = urllib.parse.quote("Category:" + category.replace(" ", "_"), safe=";@$!*(),/~:")
    print(f"http://127.0.0.1:{port}/wiki/{page}")
    print(f"http://127.0.0.1:{port}/w/api.php")
    print(server.pid, flush=True)
    if not foreground:
        return 0

    def stop(*_):
        server.terminate()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.wait(timeout=None)
    except KeyboardInterrupt:
        server.terminate()
    try:
        server.wait(timeout=STOP_SECONDS)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()
    return 0


def running(pid, www):
    """The process is still DIR's server (not ended, not a zombie, not a
    recycled PID)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                return False
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return www.encode() in f.read().split(b"\0")
    except (OSError, IndexError):
        return False


def down(argv):
    if len(argv) != 1:
        fail("usage: mediawiki.py down DIR")
    dir_ = os.path.abspath(argv[0])
    try:
        with open(os.path.join(dir_, "server.pid"), encoding="utf-8") as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return 0
    www = os.path.join(dir_, "www")
    for sig, seconds in ((signal.SIGTERM, STOP_SECONDS), (signal.SIGKILL, STOP_SECONDS)):
        if not running(pid, www):
            break
        os.kill(pid, sig)
        deadline = time.monotonic() + seconds
        while running(pid, www) and time.monotonic() < deadline:
            time.sleep(0.05)
    if running(pid, www):
        fail(f"server {pid} did not stop")
    os.remove(os.path.join(dir_, "server.pid"))
    return 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "up":
        return up(sys.argv[2:])
    if len(sys.argv) >= 2 and sys.argv[1] == "down":
        return down(sys.argv[2:])
    fail("usage: mediawiki.py up [--foreground] DIR PICTURES_DIR 'Category title' | down DIR")


if __name__ == "__main__":
    sys.exit(main())
