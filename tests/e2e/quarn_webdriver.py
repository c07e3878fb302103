"""Drives the real Quarn window through WebKitWebDriver (plain WebDriver over HTTP).

The driver starts the program with --automation; the program then hands its main web view to
the automation session. Used by the end-to-end test and by `make screenshot`.
"""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Waits poll and end as soon as what they wait for happens, so a generous limit costs a passing
# test nothing; the limits in the tests are what a quiet machine needs, and a machine busy with a
# build or the rest of the suite (the first minute of `make test`) can be several times slower.
WAIT_SLACK = float(os.environ.get("QUARN_E2E_WAIT_SLACK", "3"))


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout * WAIT_SLACK
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


class Session:
    def __init__(self, binary, output=None, trace=None, args=()):
        """`output`: a file for the driver's and the program's own output (the driver starts the
        program with its own standard streams); `trace`: a file that gets one line per request;
        `args`: the program's command line after --automation."""
        self.port = free_port()
        self.trace = open(trace, "a", buffering=1) if trace else None
        sink = open(output, "ab") if output else subprocess.DEVNULL
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            stdout=sink,
            stderr=subprocess.STDOUT if output else subprocess.DEVNULL,
        )
        if output:
            sink.close()
        wait_until(self._driver_ready, 20, "WebKitWebDriver")
        caps = {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]}}
        # The program starts inside this request: slow on a busy machine as well.
        reply = self.request("POST", "/session", {"capabilities": {"alwaysMatch": caps}},
                             timeout=30 * WAIT_SLACK)
        self.id = reply["sessionId"]
        # The program the driver started: its data folder is held until it has exited, so a
        # close waits for that before the next program (a window or quarn-ipc) starts on it.
        self.programs = self._driver_children()

    def _driver_ready(self):
        try:
            return self.request("GET", "/status", timeout=1) is not None
        except (OSError, urllib.error.URLError):
            return False

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json"},
        )
        started = time.monotonic()
        outcome = "?"
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                value = json.load(response)["value"]
                outcome = json.dumps(value)[:160]
                return value
        except urllib.error.HTTPError as error:
            outcome = error.read().decode()
            raise AssertionError(f"{method} {path}: {outcome}") from None
        except Exception as error:
            outcome = repr(error)
            raise
        finally:
            if self.trace:
                sent = "" if body is None else " " + json.dumps(body)[:200]
                self.trace.write(f"{time.strftime('%H:%M:%S')} {time.monotonic() - started:6.3f}s {method} {path}{sent} -> {outcome[:300]}\n")

    def script(self, source, *args):
        return self.request(
            "POST", f"/session/{self.id}/execute/sync", {"script": source, "args": list(args)}
        )

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def find(self, selector, timeout=15):
        """The first element that matches a CSS selector, or an XPath when it starts with "/" or "("."""
        using = "xpath" if selector.startswith(("/", "(")) else "css selector"
        body = {"using": using, "value": selector}

        def found():
            try:
                return self.request("POST", f"/session/{self.id}/element", body)[self.ELEMENT]
            except AssertionError:
                return None

        return wait_until(found, timeout, selector)

    def click(self, selector, timeout=15):
        element = self.find(selector, timeout)
        self.request("POST", f"/session/{self.id}/element/{element}/click", {})

    def type(self, selector, text, clear=True, shows=None):
        """Types into a field with real key events, as a user does (React sees each key).

        With `clear`, the field's text is selected first, so the typing replaces it as it does
        for a user who selects it all; the field must then show `shows` (the typed text unless
        told otherwise). WebDriver's own clear empties the field behind React's back, and a render
        could put the old text back before the keys arrived."""
        element = self.find(selector)
        ref = {self.ELEMENT: element}
        if clear:
            # A focused field keeps its selection when the keys arrive.
            self.script("arguments[0].focus(); arguments[0].select(); return null", ref)
        self.request("POST", f"/session/{self.id}/element/{element}/value", {"text": text})
        if clear:
            expected = text if shows is None else shows
            seen = []

            def shows_expected():
                seen[:] = [self.script("return arguments[0].value", ref)]
                return seen[0] == expected

            try:
                wait_until(shows_expected, 10, f"{expected!r} in {selector}")
            except AssertionError as failure:
                raise AssertionError(f"{failure} (it shows {seen[0]!r})") from None

    def shown(self, selector):
        return self.script(
            "const x = arguments[0];"
            " return (/^[/(]/.test(x) ? document.evaluate(x, document, null, 9, null).singleNodeValue"
            " : document.querySelector(x)) !== null", selector)

    def wait_shown(self, selector, timeout=15):
        wait_until(lambda: self.shown(selector), timeout, selector)

    def wait_gone(self, selector, timeout=15):
        wait_until(lambda: not self.shown(selector), timeout, f"{selector} to go")

    def wait_for_page(self):
        """Waits until the app's page has loaded and its bridge took over the page function."""
        ready = (
            "return location.href.startsWith('quarn://app/') && document.readyState === 'complete'"
            " && typeof window.__quarn_dispatch === 'function' && Array.isArray(window.__quarn_pending)"
            " && document.getElementById('root').childElementCount > 0"
        )
        wait_until(lambda: self.script(ready), 30, "the page")

    def screenshot(self, path):
        """The whole X screen (the window fills it) as a PNG. The window runs without accelerated
        compositing, so the web view has no picture of its own to give WebDriver (the request
        times out), but the X screen holds what it drew."""
        subprocess.run(["import", "-window", "root", f"png:{path}"], check=True, timeout=30,
                       capture_output=True)

    def note(self, text):
        """A line of the test's own in the trace (the step it is at)."""
        if self.trace:
            self.trace.write(f"{time.strftime('%H:%M:%S')} -- {text}\n")

    def _driver_children(self):
        children = []
        for task in os.listdir(f"/proc/{self.driver.pid}/task"):
            try:
                with open(f"/proc/{self.driver.pid}/task/{task}/children") as f:
                    children += [int(pid) for pid in f.read().split()]
            except OSError:
                pass
        return children

    def _program_running(self):
        for pid in self.programs:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    # The state follows the parenthesised name; an exited child ("Z") holds no files.
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        return True
            except (OSError, IndexError):
                pass
        return False

    def close(self):
        try:
            self.request("DELETE", f"/session/{self.id}", timeout=10)
        except (AssertionError, OSError, urllib.error.URLError):
            pass
        try:
            wait_until(lambda: not self._program_running(), 10, "the program's exit")
        except AssertionError:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
