"""Whether a page fits a small window: what of it lies past the window's right edge or scrolls
sideways. Shared by the window tests that set the window to a small screen's size."""

from quarn_webdriver import wait_until

# The elements that reach past the window's right edge (those inside a box that scrolls or clips
# them sideways are judged by that box, save text that the box cuts short with an ellipsis), and
# every box that scrolls sideways. Each is named by its tag, classes and text.
OVERFLOW = """
const page = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '')
  + (e.textContent ? ' "' + e.textContent.trim().slice(0, 30) + '"' : '') + (e.ariaLabel ? ' [' + e.ariaLabel + ']' : '');
const clipped = (e) => {
  for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
    const o = getComputedStyle(p).overflowX;
    if (o !== 'visible') return p;
  }
  return null;
};
// A name cut short with an ellipsis by its box (its whole text in a tooltip) is meant to run on
// past that box; a control pushed out of its box is not.
const control = 'button, a, input, select, textarea';
const cutText = (e, box) => box && getComputedStyle(box).textOverflow === 'ellipsis' && !e.matches(control) && !e.querySelector(control);
const found = [];
for (let p = page; p && p !== document.documentElement; p = p.parentElement) {
  if (p.scrollWidth > p.clientWidth + 1 && getComputedStyle(p).overflowX !== 'hidden') found.push('scrolls sideways: ' + name(p).slice(0, 60));
}
if (document.documentElement.scrollWidth > innerWidth + 1) found.push('the document scrolls sideways');
for (const e of page.querySelectorAll('*')) {
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  const box = clipped(e);
  if (cutText(e, box)) continue;
  const edge = box ? Math.min(innerWidth, box.getBoundingClientRect().right) : innerWidth;
  if (r.right > edge + 1) found.push(name(e) + ' ends at ' + Math.round(r.right) + ' past ' + Math.round(edge));
  if (e.matches('.table-card, .card') && e.scrollWidth > e.clientWidth + 1) found.push('scrolls sideways: ' + name(e).slice(0, 60));
}
return found.slice(0, 12);
"""


def resize(session, width, height):
    """The window as the desktop gives it on a screen of this size: the whole screen, no more. The
    page's own size follows the window's a moment later."""
    session.request("POST", f"/session/{session.id}/window/rect", {"x": 0, "y": 0, "width": width, "height": height})
    wait_until(lambda: session.script(f"return innerWidth === {width} && innerHeight === {height}"), 15,
               f"the window at {width}x{height}")


def fits(session, page, what):
    """Fails naming what of the page (an XPath) lies outside the window or scrolls sideways."""
    left = session.script(OVERFLOW, page)
    size = session.script("return innerWidth + 'x' + innerHeight")
    assert not left, f"{what} at {size}: {left}"
