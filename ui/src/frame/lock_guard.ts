// While the lock screen is up, the keyboard belongs to it alone. The page behind is inert (no
// focus, no clicks), but keys still reach the window's own listeners (shortcuts, Escape of an open
// dialog) and focus could be put back behind the veil by a script; this guard stops both.

const KEY_EVENTS = ["keydown", "keypress", "keyup", "beforeinput", "input", "paste", "cut", "copy"] as const;

function focusable(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>("button, input, [href], [tabindex]")].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0,
  );
}

// Tab walks the lock's own controls in a ring; with none enabled (an attempt running), focus
// rests on the layer itself.
function moveFocus(layer: HTMLElement, backwards: boolean): void {
  const items = focusable(layer);
  if (items.length === 0) {
    layer.focus();
    return;
  }
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (backwards ? items.length - 1 : 0) : (at + (backwards ? items.length - 1 : 1)) % items.length;
  items[next].focus();
}

export function holdKeyboard(layer: HTMLElement): () => void {
  const onKeyEvent = (e: Event) => {
    const inside = e.target instanceof Node && layer.contains(e.target);
    // Nothing else in the window hears a key while locked, inside the lock layer or not.
    e.stopPropagation();
    if (e instanceof KeyboardEvent && e.type === "keydown" && e.key === "Tab") {
      e.preventDefault();
      moveFocus(layer, e.shiftKey);
      return;
    }
    if (!inside || (e instanceof KeyboardEvent && e.key === "Escape")) e.preventDefault();
  };
  const onFocusIn = (e: FocusEvent) => {
    if (!(e.target instanceof Node && layer.contains(e.target))) moveFocus(layer, false);
  };
  for (const type of KEY_EVENTS) window.addEventListener(type, onKeyEvent, true);
  window.addEventListener("focusin", onFocusIn, true);
  return () => {
    for (const type of KEY_EVENTS) window.removeEventListener(type, onKeyEvent, true);
    window.removeEventListener("focusin", onFocusIn, true);
  };
}
